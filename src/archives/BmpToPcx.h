#pragma once
// Converts an unpacked BMP picture in TempPath into the game's picture format: a 12-byte header
// (data size, width, height), the pixel rows top row first and, for 8-bit pictures, a palette of
// 256 red, green, blue entries.
#include <string>

struct Installer;

// name: the member name as the LOD writer holds it, upper case, ending in "BMP" (FOO.BMP).
// Reads TempPath + base + ".BMP", leaves TempPath + base + ".PCX" and deletes the BMP file.
// Uncompressed bottom-up pictures of 8 or 24 bits per pixel, at most 800 pixels wide and
// 800,000 (8-bit) or 2,400,000 (24-bit) bytes of pixel data; anything else raises InstallError.
void BmpToPcx(Installer& ctx, const std::string& name);
