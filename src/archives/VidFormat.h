#pragma once
// The game's VID archive layout: a 32-bit entry count, a directory of 44-byte records (a 40-byte
// name field and the data offset), then the entries' data back to back in directory order.
// There is no size field: an entry runs up to the next entry's offset, the last one to the end
// of the file. Integers are unsigned 32-bit little-endian.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "archives/LodFormat.h"  // GetLE32, PutLE32

constexpr std::size_t VidCountSize = 4;
constexpr std::size_t VidEntrySize = 44;
constexpr std::size_t VidNameFieldSize = 40;
constexpr std::size_t VidNameLength = 16;  // only these bytes of the name field are used
constexpr std::size_t VidOffsetOffset = 40;

// Unpacking copies in blocks of this size.
constexpr std::size_t VidUnpackBlock = 16'384;

// Where the data of an archive of n entries starts.
constexpr std::uint64_t VidDataStart(std::uint64_t n) { return VidCountSize + VidEntrySize * n; }

// The name of a record: its first 16 bytes up to the first NUL.
inline std::string VidRecordName(const std::uint8_t* record) {
  std::size_t length = 0;
  while (length < VidNameLength && record[length] != 0) ++length;
  return std::string(reinterpret_cast<const char*>(record), length);
}

inline std::uint32_t VidRecordOffset(const std::uint8_t* record) { return GetLE32(record + VidOffsetOffset); }

// Fills a 44-byte record: the first 16 characters of name, NUL padding, the offset.
inline void PutVidRecord(std::uint8_t* record, const std::string& name, std::uint32_t offset) {
  std::memset(record, 0, VidEntrySize);
  std::memcpy(record, name.data(), name.size() < VidNameLength ? name.size() : VidNameLength);
  PutLE32(record + VidOffsetOffset, offset);
}
