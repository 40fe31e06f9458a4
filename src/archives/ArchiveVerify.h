#pragma once
// Checks of a whole LOD or VID archive, for the archive tool: each problem found is one line of
// text; none means the archive is sound.
#include <string>
#include <vector>

#include "archives/ArchiveWork.h"

// Header and count sane, every record inside the file and clear of the directory, every compressed
// member inflating to its size, names unique (case ignored).
std::vector<std::string> VerifyLod(ArchiveWork& work, const std::string& path);
// Directory inside the file, offsets in order and inside the file, names usable and unique.
std::vector<std::string> VerifyVid(ArchiveWork& work, const std::string& path);
