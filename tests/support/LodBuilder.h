#pragma once
// A tiny LOD writer and reader for tests, independent of the installer's writer: builds archives
// as fixtures and reads archives back to check them.
#include <cstdint>
#include <string>
#include <vector>

struct LodMember {
  std::string name;      // written as given (any case), zero-padded to 16 bytes
  std::string content;
  bool compressed = true;
  std::uint32_t reserved = 0;
};

// An archive holding the members in the given slot order, with header bytes other than
// EntryCount filled with a recognisable pattern (see LodHeaderPattern).
std::string BuildLod(const std::vector<LodMember>& members);
// The 92 header bytes BuildLod writes for an archive of entryCount records.
std::string LodHeaderPattern(std::uint32_t entryCount);

struct LodRecord {
  std::string name;  // up to the terminator
  std::uint32_t offset = 0;
  std::uint32_t size = 0;
  std::uint32_t reserved = 0;
  std::uint32_t storedSize = 0;
  std::string raw;   // the 32 bytes of the slot
};

struct LodImage {
  std::string header;                 // 92 bytes
  std::uint32_t entryCount = 0;
  std::vector<LodRecord> records;     // slots 0 to entryCount - 1
  std::string directory;              // all 320,000 bytes
};

// Reads header and directory; throws std::runtime_error for a file too short to hold them.
LodImage ReadLod(const std::string& archive);
// A member's content: inflated with zlib's uncompress (checking the length) or taken as stored.
// Throws std::runtime_error when the data is not a valid stream of exactly `size` bytes.
std::string LodMemberContent(const std::string& archive, const LodRecord& record);
// The raw stored bytes of a member.
std::string LodStoredBytes(const std::string& archive, const LodRecord& record);
