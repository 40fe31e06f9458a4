/*
 * Builds small uncompressed BMP files in memory for tests, and reads and patches little-endian
 * header fields so a test can spoil a finished picture. MakeBmp lays out 54 header bytes, then the
 * palette (8-bit only), then the pixel rows bottom row first. Each row is padded to a multiple of
 * 4 bytes. It writes every header field through PatchLE32 or PatchLE16, the same helpers a test
 * uses afterwards to damage one.
 */
#include "support/BmpBuilder.h"

#include <stdexcept>

void PatchLE32(std::string& bytes, std::size_t offset, std::uint32_t value) {
  // Writes the least significant byte first; at() throws std::out_of_range when the four bytes run
  // past the end instead of growing the string.
  for (std::size_t i = 0; i < 4; ++i) bytes.at(offset + i) = static_cast<char>(value >> (8 * i));
}

void PatchLE16(std::string& bytes, std::size_t offset, std::uint16_t value) {
  bytes.at(offset) = static_cast<char>(value);
  bytes.at(offset + 1) = static_cast<char>(value >> 8);
}

std::uint32_t ReadLE32(const std::string& bytes, std::size_t offset) {
  std::uint32_t v = 0;
  // Counts i from 3 down to 0, so the byte at offset + 3 ends up most significant: bytes 36 04 00
  // 00 read as 0x436 = 1078, the data offset of an 8-bit picture (54 + 1024).
  for (std::size_t i = 4; i-- > 0;) v = v << 8 | static_cast<unsigned char>(bytes.at(offset + i));
  return v;
}

std::string MakeBmp(const BmpPicture& p) {
  // Any bits value other than 24 is taken as one byte per pixel, and only 8 gets a palette.
  const std::size_t bytesPerPixel = p.bits == 24 ? 3 : 1;
  // Rounds up to a multiple of 4: width 5 at 24 bits is 15 bytes, padded to 16; width 3 at 8 bits
  // is 3 bytes, padded to 4.
  const std::size_t rowBytes = (p.width * bytesPerPixel + 3) / 4 * 4;
  std::string palette;
  if (p.bits == 8) {
    palette = p.palette;
    if (palette.empty())
      for (int i = 0; i < 256; ++i) palette += std::string{static_cast<char>(i), static_cast<char>(i), static_cast<char>(i), 0};
    if (palette.size() != 1024) throw std::invalid_argument("an 8-bit palette has 1,024 bytes");
  }
  if (p.rows.size() != p.height) throw std::invalid_argument("one row per line of the picture");
  std::string pixels;
  for (std::size_t r = p.rows.size(); r-- > 0;) {  // bottom row first
    if (p.rows[r].size() != p.width * bytesPerPixel) throw std::invalid_argument("row of the wrong length");
    std::string row = p.rows[r];
    row.resize(rowBytes, '\0');
    pixels += row;
  }
  // Pixels start straight after the headers and palette: 54 for 24-bit, 1078 for 8-bit.
  const std::size_t dataOffset = 54 + palette.size();
  std::string out(54, '\0');
  out[0] = 'B';
  out[1] = 'M';
  PatchLE32(out, 2, static_cast<std::uint32_t>(dataOffset + pixels.size()));
  PatchLE32(out, BmpDataOffsetField, static_cast<std::uint32_t>(dataOffset));
  PatchLE32(out, BmpInfoSizeField, 40);
  PatchLE32(out, 18, p.width);
  // Height is written positive, which is what makes the rows bottom-up and matches the reversed
  // loop above.
  PatchLE32(out, BmpHeightField, p.height);
  PatchLE16(out, 26, 1);
  PatchLE16(out, BmpBitsField, p.bits);
  PatchLE32(out, BmpCompressionField, 0);
  PatchLE32(out, BmpImageSizeField, static_cast<std::uint32_t>(pixels.size()));
  PatchLE32(out, 38, 2835);
  PatchLE32(out, 42, 2835);
  return out + palette + pixels;
}
