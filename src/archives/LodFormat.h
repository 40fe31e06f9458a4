#pragma once
// The game's LOD archive layout: a 92-byte header, a directory of exactly 10,000 slots of 32 bytes,
// then member data. Integers are unsigned 32-bit little-endian.
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

constexpr std::size_t LodHeaderSize = 92;
constexpr std::size_t LodEntrySize = 32;
constexpr std::size_t LodSlots = 10'000;
constexpr std::size_t LodDirectorySize = LodSlots * LodEntrySize;    // 320,000
constexpr std::size_t LodDataStart = LodHeaderSize + LodDirectorySize;  // 320,092
constexpr std::size_t LodEntryCountOffset = 8;

// Field offsets inside one 32-byte slot.
constexpr std::size_t LodNameOffset = 0;
constexpr std::size_t LodNameSize = 16;
constexpr std::size_t LodOffsetOffset = 16;
constexpr std::size_t LodSizeOffset = 20;
constexpr std::size_t LodReservedOffset = 24;
constexpr std::size_t LodStoredSizeOffset = 28;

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

// Fixed buffers of the LOD writer, allocated once: the header, the directory as read and the
// rebuilt directory.
struct LodWorkBuffers {
  std::array<std::uint8_t, LodHeaderSize> header{};
  std::unique_ptr<std::uint8_t[]> directory{new std::uint8_t[LodDirectorySize]()};
  std::unique_ptr<std::uint8_t[]> rebuilt{new std::uint8_t[LodDirectorySize]()};
  std::uint32_t ArchiveEnd = 0;
  std::size_t currentSlot = 0;  // the slot Arch records its lengths in
};
