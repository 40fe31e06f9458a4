#pragma once
// Rewrites an archive without its dead space: the data of replaced members and of runs that
// stopped before their directory was written. The new archive is written beside the old one
// (`<archive>.new`) and renamed over it once complete, so a failure leaves the old one as it was.
#include <cstdint>
#include <string>

#include "archives/ArchiveWork.h"

// Members keep their slots, records and data; only offsets change. Finishes an interrupted
// directory write first. Returns the bytes saved (negative when the archive grew).
std::int64_t CompactLod(ArchiveWork& work, const std::string& path);
// Entries keep their order and names; the data runs on from the directory.
std::int64_t CompactVid(ArchiveWork& work, const std::string& path);
