/*
 * Encodes and decodes the VID layout in little-endian form. BuildVid computes each member's offset
 * from the directory size, then appends the data in directory order. BuildVidRaw writes whatever
 * count and offsets it is given, so tests can build malformed archives. ReadVid parses the
 * directory, checks that the offsets rise and stay inside the bytes, and gives each record the
 * data that runs up to the next offset.
 */
#include "support/VidBuilder.h"

#include <stdexcept>

namespace {

void PutU32(std::string& out, std::uint32_t v) {
  // Least significant byte first: 0x01020304 is written as 04 03 02 01.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

std::uint32_t GetU32(const std::string& s, std::size_t at) {
  std::uint32_t v = 0;
  // Walks from the highest byte down, shifting left each time, which rebuilds the little-endian
  // value that PutU32 wrote.
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + static_cast<std::size_t>(i)]);
  return v;
}

void PutRecord(std::string& out, const std::string& name, std::uint32_t offset) {
  // Names longer than 40 bytes are cut, and shorter ones are padded with NULs, so every record is
  // exactly 44 bytes.
  std::string field = name.substr(0, 40);
  field.resize(40, '\0');
  out += field;
  PutU32(out, offset);
}

}  // namespace

std::string BuildVid(const std::vector<VidMember>& members) {
  std::string out;
  PutU32(out, static_cast<std::uint32_t>(members.size()));
  // The first data byte follows the count and the directory. For two members this is 4 + 88 = 92.
  std::uint32_t offset = static_cast<std::uint32_t>(4 + 44 * members.size());
  for (const auto& m : members) {
    PutRecord(out, m.name, offset);
    offset += static_cast<std::uint32_t>(m.data.size());
  }
  for (const auto& m : members) out += m.data;
  return out;
}

std::string BuildVidRaw(std::uint32_t count, const std::vector<VidRawRecord>& records, const std::string& tail) {
  std::string out;
  PutU32(out, count);
  for (const auto& r : records) PutRecord(out, r.name, r.offset);
  return out + tail;
}

std::vector<VidRecord> ReadVid(const std::string& bytes) {
  if (bytes.size() < 4) throw std::runtime_error("VID archive shorter than its count");
  // Holding n as 64 bits keeps 44 * n from overflowing when a damaged count is close to 2^32.
  const std::uint64_t n = GetU32(bytes, 0);
  if (4 + 44 * n > bytes.size()) throw std::runtime_error("VID directory runs past the end");
  std::vector<VidRecord> records(static_cast<std::size_t>(n));
  for (std::size_t i = 0; i < records.size(); ++i) {
    const std::size_t at = 4 + 44 * i;
    records[i].nameField = bytes.substr(at, 40);
    records[i].name = records[i].nameField.substr(0, records[i].nameField.find('\0'));
    records[i].offset = GetU32(bytes, at + 40);
  }
  for (std::size_t i = 0; i < records.size(); ++i) {
    // A member ends where the next one starts, and the last member ends at the end of the bytes.
    // With offsets 92 and 100 in a 110-byte file, the sizes are 8 and 10.
    const std::uint64_t end = i + 1 < records.size() ? records[i + 1].offset : bytes.size();
    // The check rejects an offset that points into the directory, and an offset larger than the
    // next one, since either would give a negative or overlapping size.
    if (records[i].offset < 4 + 44 * n || records[i].offset > end || end > bytes.size())
      throw std::runtime_error("VID offsets out of order: entry " + std::to_string(i));
    records[i].data = bytes.substr(records[i].offset, static_cast<std::size_t>(end - records[i].offset));
  }
  return records;
}
