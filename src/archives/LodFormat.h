#pragma once
// The game's LOD archive layout: a 92-byte header, a directory of exactly 10,000 slots of 32 bytes,
// then member data. Integers are unsigned 32-bit little-endian.
#include <cstdint>
#include <cstring>
#include <string>

constexpr std::size_t LodHeaderSize = 92;
constexpr std::size_t LodEntrySize = 32;
constexpr std::size_t LodSlots = 10'000;
constexpr std::size_t LodDirectorySize = LodSlots * LodEntrySize;    // 320,000
constexpr std::size_t LodDataStart = LodHeaderSize + LodDirectorySize;  // 320,092
constexpr std::size_t LodEntryCountOffset = 8;
// Offsets and lengths are 32-bit: an archive never grows past this length.
constexpr std::uint64_t LodMaxArchiveSize = 0x1'0000'0000ULL;

// Field offsets inside one 32-byte slot.
constexpr std::size_t LodNameOffset = 0;
constexpr std::size_t LodNameSize = 16;
constexpr std::size_t LodNameMax = 12;  // names the installer writes; bytes 12 to 15 stay zero
constexpr std::size_t LodOffsetOffset = 16;
constexpr std::size_t LodSizeOffset = 20;
constexpr std::size_t LodReservedOffset = 24;
constexpr std::size_t LodStoredSizeOffset = 28;

// The directory as read holds the old records and, until the rebuild drops the replaced ones,
// one more record per added file; twice the slots leave room for replacing members of a full
// archive.
constexpr std::size_t LodWorkSlots = 2 * LodSlots;

inline std::uint32_t GetLE32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
inline void PutLE32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v >> 16);
  p[3] = static_cast<std::uint8_t>(v >> 24);
}

// The name part of a NameKey for a record's Name field: the bytes up to and including the first
// period and the three after it, never past the terminator or the field, folded to upper case.
std::string LodKeyName(const std::uint8_t* nameField);
// A NameKey: the upper-case name followed by the five digits of 10,001 + slot.
std::string LodNameKey(const std::string& upperName, std::size_t slot);
