#pragma once
// Layouts of the fuzz inputs that stand for larger files, shared by the targets (which expand
// them) and make_corpus (which makes the seeds from the tests' fixture builders).
#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

#include "archives/LodFormat.h"

// A LOD archive in a few bytes: the directory has 320,000 bytes whatever it holds, so the input
// gives only its first slots. Layout: the number of directory bytes given (16-bit little-endian),
// the 92 header bytes, those directory bytes, then the member data, which lands at 320,092.
// Missing bytes are zeros. A truncated archive ends after the bytes given, with no padding.
namespace LodInput {

inline std::string Expand(const std::string& in, bool truncated) {
  std::size_t dirBytes = 0;
  if (in.size() >= 2)
    dirBytes = static_cast<std::uint8_t>(in[0]) | static_cast<std::size_t>(static_cast<std::uint8_t>(in[1])) << 8;
  const std::string rest = in.size() >= 2 ? in.substr(2) : std::string();
  const std::string header = rest.substr(0, LodHeaderSize);
  const std::string directory = rest.substr(std::min(rest.size(), LodHeaderSize), dirBytes);
  const std::string data = rest.substr(std::min(rest.size(), LodHeaderSize + directory.size()));
  if (truncated) return header + directory;
  std::string out = header;
  out.resize(LodHeaderSize, '\0');
  out += directory;
  out.resize(LodDataStart, '\0');
  return out + data;
}

// The compact form of a whole archive image (as BuildLod makes it).
inline std::string Compact(const std::string& archive) {
  const std::uint32_t count = archive.size() >= LodHeaderSize ? GetLE32(reinterpret_cast<const std::uint8_t*>(archive.data()) + 8) : 0;
  const std::size_t dirBytes = std::min<std::size_t>(count * LodEntrySize, 0xFFFF);
  std::string out;
  out += static_cast<char>(dirBytes & 0xFF);
  out += static_cast<char>(dirBytes >> 8);
  out += archive.substr(0, LodHeaderSize);
  out += archive.substr(LodHeaderSize, dirBytes);
  if (archive.size() > LodDataStart) out += archive.substr(LodDataStart);
  return out;
}

}  // namespace LodInput

// Inputs made of several texts: each field but the last is a length byte and that many bytes;
// the last field is the rest of the input. A field cut short by the end of the input is what is
// left of it.
class FieldReader {
 public:
  explicit FieldReader(std::string input) : in_(std::move(input)) {}
  std::uint8_t Byte() { return at_ < in_.size() ? static_cast<std::uint8_t>(in_[at_++]) : 0; }
  std::string Field() {
    const std::size_t n = Byte();
    const std::string out = in_.substr(std::min(at_, in_.size()), n);
    at_ += out.size();
    return out;
  }
  std::string Rest() {
    const std::string out = in_.substr(std::min(at_, in_.size()));
    at_ = in_.size();
    return out;
  }

 private:
  std::string in_;
  std::size_t at_ = 0;
};

inline std::string Field(const std::string& text) {
  const std::string cut = text.substr(0, 255);
  return std::string(1, static_cast<char>(cut.size())) + cut;
}
