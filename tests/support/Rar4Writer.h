#pragma once
// Writes stored (unpacked) archives in the RAR 4 layout, the format of older packages that `rar`
// no longer writes. Names are stored byte for byte, so a test can also craft names that `rar`
// itself never stores (backslashes, "..", drive letters, leading slashes).
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

struct Rar4Member {
  std::string name;  // stored as given
  std::string content;
  bool directory = false;
  std::uint8_t hostOS = 2;  // 2: Windows (backslash separators), 3: Unix
};

// The archive's bytes: marker block, archive header, one file header with its stored data per
// member, end block.
std::string Rar4Archive(const std::vector<Rar4Member>& members);

// Writes Rar4Archive(members) to a host path.
void WriteRar4(const std::filesystem::path& archive, const std::vector<Rar4Member>& members);
