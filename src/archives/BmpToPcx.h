#pragma once
// Converts an unpacked BMP picture into the game's picture format: a 12-byte header (data size,
// width, height), the pixel rows top row first and, for 8-bit pictures, a palette of 256 red,
// green, blue entries.
#include <string>

#include "archives/ArchiveWork.h"

// name: the member name as the LOD writer holds it, upper case, ending in "BMP" (FOO.BMP).
// Reads folder + base + ".BMP", leaves folder + base + ".PCX" and deletes the BMP file; folder ends
// in a backslash. Uncompressed bottom-up pictures with a 40-byte header, of 8 or 24 bits per pixel,
// at most 800 pixels wide and 800,000 (8-bit) or 2,400,000 (24-bit) bytes of pixel data; anything
// else raises InstallError. Sets work.CurrentFile to name; the caller's step stays.
void BmpToPcx(ArchiveWork& work, const std::string& folder, const std::string& name);
