#pragma once
// A tiny writer and reader of the game's VID archives, independent of the installer's own code:
// a 32-bit count, 44-byte records (40-byte name field, 32-bit offset), then the data.
#include <cstdint>
#include <string>
#include <vector>

struct VidMember {
  std::string name;  // goes into the 40-byte name field as given (cut at 40 bytes)
  std::string data;
};

// An archive as the game keeps it: data back to back in directory order.
std::string BuildVid(const std::vector<VidMember>& members);

// A directory with the given names and offsets followed by raw bytes, for damaged archives.
struct VidRawRecord {
  std::string name;
  std::uint32_t offset = 0;
};
std::string BuildVidRaw(std::uint32_t count, const std::vector<VidRawRecord>& records, const std::string& tail);

struct VidRecord {
  std::string name;       // the name field up to its first NUL
  std::string nameField;  // all 40 bytes
  std::uint32_t offset = 0;
  std::string data;       // up to the next offset, the last one to the end
};

// Reads an archive; throws std::runtime_error when it is malformed (directory past the end,
// offsets out of order or outside the file).
std::vector<VidRecord> ReadVid(const std::string& bytes);
