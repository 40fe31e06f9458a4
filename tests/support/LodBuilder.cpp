/*
 * Builds LOD archives for test fixtures and reads them back so tests can check their bytes. An
 * archive is a 92-byte header, then a fixed directory of 32-byte slots, then each member's data
 * appended in slot order. BuildLod and ReadLod share the slot layout: name at 0, data offset at
 * 16, content size at 20, reserved at 24 and stored size at 28, all little-endian. A stored size
 * of 0 marks a member kept uncompressed, and LodStoredBytes and LodMemberContent rely on it.
 */
#include "support/LodBuilder.h"

#include <zlib.h>

#include <stdexcept>

namespace {

// The header always takes 92 bytes, and the directory takes 320,000 bytes, which is 10,000 slots
// of 32 bytes.
constexpr std::size_t HeaderSize = 92;
constexpr std::size_t DirectorySize = 320'000;

// Overwrites four bytes in place, low byte first, so `at + 4` must not exceed the string's size.
void Put32(std::string& s, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i));
}

std::uint32_t Get32(const std::string& s, std::size_t at) {
  std::uint32_t v = 0;
  // Reads from the highest byte down so that the byte at `at` ends up lowest, the inverse of
  // Put32.
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(s[at + static_cast<std::size_t>(i)]);
  return v;
}

}  // namespace

std::string LodHeaderPattern(std::uint32_t entryCount) {
  std::string h(HeaderSize, '\0');
  // Byte i gets 0xA0 + i, so a header byte a reader copies to the wrong place is easy to spot; for
  // example, byte 5 holds 0xA5.
  for (std::size_t i = 0; i < HeaderSize; ++i) h[i] = static_cast<char>(0xA0 + i);
  // Only the signature at 0 and the count at 8 replace the pattern, so bytes 4 to 7 keep it.
  h.replace(0, 4, "LOD\0", 4);
  Put32(h, 8, entryCount);
  return h;
}

std::string BuildLod(const std::vector<LodMember>& members) {
  std::string out = LodHeaderPattern(static_cast<std::uint32_t>(members.size()));
  // The directory is zero-filled, so a name shorter than 16 bytes ends in zeros and every unused
  // slot stays all zero.
  out.append(DirectorySize, '\0');
  for (std::size_t i = 0; i < members.size(); ++i) {
    const LodMember& m = members[i];
    std::string data = m.content;
    std::uint32_t stored = 0;
    if (m.compressed) {
      // Empty content still compresses to a short zlib stream, so a compressed member always gets
      // a non-zero stored size.
      uLongf len = compressBound(static_cast<uLong>(m.content.size()));
      std::string packed(len, '\0');
      if (compress2(reinterpret_cast<Bytef*>(packed.data()), &len, reinterpret_cast<const Bytef*>(m.content.data()),
                    static_cast<uLong>(m.content.size()), 6) != Z_OK)
        throw std::runtime_error("compress2 failed");
      packed.resize(len);
      data = packed;
      stored = static_cast<std::uint32_t>(len);
    }
    // Slot i starts right after the header; for example, slot 2 starts at 92 + 64 = 156.
    const std::size_t slot = HeaderSize + i * 32;
    out.replace(slot, std::min<std::size_t>(m.name.size(), 16), m.name.substr(0, 16));
    // Records the offset before the data is appended, so each member points at the end of
    // everything written so far.
    Put32(out, slot + 16, static_cast<std::uint32_t>(out.size()));
    Put32(out, slot + 20, static_cast<std::uint32_t>(m.content.size()));
    Put32(out, slot + 24, m.reserved);
    // Stays 0 for uncompressed members, which tells readers to take `size` bytes as stored.
    Put32(out, slot + 28, stored);
    out += data;
  }
  return out;
}

LodImage ReadLod(const std::string& archive) {
  if (archive.size() < HeaderSize + DirectorySize) throw std::runtime_error("archive shorter than its directory");
  LodImage img;
  img.header = archive.substr(0, HeaderSize);
  img.entryCount = Get32(archive, 8);
  img.directory = archive.substr(HeaderSize, DirectorySize);
  // 10,000 is the number of 32-byte slots that fit in the directory.
  if (img.entryCount > 10'000) throw std::runtime_error("entry count past the directory");
  for (std::size_t i = 0; i < img.entryCount; ++i) {
    const std::size_t at = HeaderSize + i * 32;
    LodRecord r;
    r.raw = archive.substr(at, 32);
    r.name = std::string(r.raw.c_str());
    r.offset = Get32(archive, at + 16);
    r.size = Get32(archive, at + 20);
    r.reserved = Get32(archive, at + 24);
    r.storedSize = Get32(archive, at + 28);
    img.records.push_back(r);
  }
  return img;
}

std::string LodStoredBytes(const std::string& archive, const LodRecord& r) {
  // Uses the stored size when it is non-zero and otherwise the content size, the same rule
  // BuildLod writes.
  const std::size_t length = r.storedSize != 0 ? r.storedSize : r.size;
  // The sum is done in size_t, so a large offset cannot wrap around 32 bits and slip past the
  // check.
  if (static_cast<std::size_t>(r.offset) + length > archive.size())
    throw std::runtime_error("member " + r.name + " runs past the end of the archive");
  return archive.substr(r.offset, length);
}

std::string LodMemberContent(const std::string& archive, const LodRecord& r) {
  const std::string stored = LodStoredBytes(archive, r);
  if (r.storedSize == 0) return stored;
  std::string out(r.size + 1, '\0');  // one spare byte shows a stream longer than Size
  uLongf len = static_cast<uLongf>(out.size());
  const int rc = uncompress(reinterpret_cast<Bytef*>(out.data()), &len, reinterpret_cast<const Bytef*>(stored.data()),
                            static_cast<uLong>(stored.size()));
  if (rc != Z_OK) throw std::runtime_error("member " + r.name + " does not inflate: " + std::to_string(rc));
  // Catches a stream that inflates to fewer bytes than `size`, which uncompress itself reports as
  // Z_OK.
  if (len != r.size) throw std::runtime_error("member " + r.name + " inflates to " + std::to_string(len) + " bytes");
  out.resize(len);
  return out;
}
