/*
 * Writes RAR 4 archives by hand with every member stored uncompressed. Rar4Archive emits the fixed
 * marker, an archive header block, one file header block followed by its raw data per member, and
 * an end block. Each block goes through Block, which prefixes the common seven-byte head and its
 * CRC.
 */
#include "support/Rar4Writer.h"

#include <zlib.h>

#include <stdexcept>

#include "support/TempDir.h"

namespace {

constexpr std::uint8_t kArchiveHeader = 0x73;
constexpr std::uint8_t kFileHeader = 0x74;
constexpr std::uint8_t kEndBlock = 0x7B;

constexpr std::uint16_t kLongBlock = 0x8000;      // a data size follows the header
constexpr std::uint16_t kSkipIfUnknown = 0x4000;
constexpr std::uint16_t kDirectory = 0x00E0;      // the dictionary bits all set
constexpr std::uint8_t kStored = 0x30;
constexpr std::uint8_t kVersion20 = 20;
constexpr std::uint32_t kAttrFile = 0x20;
constexpr std::uint32_t kAttrDirectory = 0x10;
// 2024-01-01 12:00:00 in the DOS date and time layout.
constexpr std::uint32_t kDosTime = (44u << 25) | (1u << 21) | (1u << 16) | (12u << 11);

// The CRC starts from 0 and covers the whole string in one call.
std::uint32_t Crc32(const std::string& bytes) {
  return static_cast<std::uint32_t>(
      crc32(0L, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

void Put16(std::string& out, std::uint16_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8);
}

void Put32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// A block header: its CRC is the low half of the CRC32 of everything from the type on.
std::string Block(std::uint8_t type, std::uint16_t flags, const std::string& fields) {
  // The header-size field is 16 bits and counts the 7 head bytes (CRC 2, type 1, flags 2, size 2)
  // as well as the fields.
  if (fields.size() + 7 > 0xFFFF) throw std::length_error("RAR 4 header too long");
  std::string body;
  body += static_cast<char>(type);
  Put16(body, flags);
  Put16(body, static_cast<std::uint16_t>(7 + fields.size()));
  body += fields;
  std::string out;
  // Only the low 16 bits of the CRC32 go into the header; the CRC covers everything except itself.
  Put16(out, static_cast<std::uint16_t>(Crc32(body) & 0xFFFF));
  return out + body;
}

}  // namespace

std::string Rar4Archive(const std::vector<Rar4Member>& members) {
  std::string out("Rar!\x1A\x07\x00", 7);

  // The archive header carries six reserved zero bytes, making that block 13 bytes long.
  std::string reserved;
  Put16(reserved, 0);
  Put32(reserved, 0);
  out += Block(kArchiveHeader, 0, reserved);

  for (const auto& m : members) {
    // The name length goes into a 16-bit field.
    if (m.name.size() > 0xFFFF) throw std::length_error("RAR 4 name too long");
    // A folder carries no data, so both of its sizes are 0 and the CRC of its empty data is 0.
    const std::string data = m.directory ? std::string() : m.content;
    std::string fields;
    Put32(fields, static_cast<std::uint32_t>(data.size()));  // packed size
    // The packed and unpacked sizes match because the data is stored as is.
    Put32(fields, static_cast<std::uint32_t>(data.size()));  // unpacked size
    fields += static_cast<char>(m.hostOS);
    Put32(fields, Crc32(data));
    Put32(fields, kDosTime);
    fields += static_cast<char>(kVersion20);
    fields += static_cast<char>(kStored);
    Put16(fields, static_cast<std::uint16_t>(m.name.size()));
    Put32(fields, m.directory ? kAttrDirectory : kAttrFile);
    fields += m.name;
    // The long-block flag makes readers treat the packed size as the count of data bytes after the
    // header.
    const auto flags = static_cast<std::uint16_t>(kLongBlock | (m.directory ? kDirectory : 0));
    out += Block(kFileHeader, flags, fields);
    out += data;
  }

  // The end block has no fields, so it is 7 bytes long.
  out += Block(kEndBlock, kSkipIfUnknown, {});
  return out;
}

void WriteRar4(const std::filesystem::path& archive, const std::vector<Rar4Member>& members) {
  WriteHostFile(archive, Rar4Archive(members));
}
