#pragma once
// A tiny BMP writer for tests: plain uncompressed bottom-up pictures with a 40-byte header,
// rows padded to 4 bytes, and the byte patching needed to spoil one for error cases.
#include <cstdint>
#include <string>
#include <vector>

struct BmpPicture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint16_t bits = 8;          // 8 or 24 (anything else is written as given, for error cases)
  std::vector<std::string> rows;   // top row first; width (8-bit) or 3 * width (24-bit) bytes each
  std::string palette;             // 8-bit: 1,024 bytes blue, green, red, reserved; empty: a grey ramp
};

// File offsets of the header fields the converter reads.
constexpr std::size_t BmpDataOffsetField = 10;
constexpr std::size_t BmpInfoSizeField = 14;
constexpr std::size_t BmpHeightField = 22;
constexpr std::size_t BmpBitsField = 28;
constexpr std::size_t BmpCompressionField = 30;
constexpr std::size_t BmpImageSizeField = 34;
constexpr std::size_t BmpColoursUsedField = 46;

std::string MakeBmp(const BmpPicture& picture);
void PatchLE32(std::string& bytes, std::size_t offset, std::uint32_t value);
void PatchLE16(std::string& bytes, std::size_t offset, std::uint16_t value);
std::uint32_t ReadLE32(const std::string& bytes, std::size_t offset);
