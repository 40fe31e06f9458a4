/*
 * Builds the bytes of a shell-link file from a ShellLinkData: a fixed header, then either a
 * LinkInfo block locating a drive-path target or a counted relative-path string for any other
 * target, then the working folder as a counted string, then an empty extra-data terminator. Bytes
 * is the little-endian writer every part appends to, and ToUtf16 turns the ANSI paths into UTF-16
 * through the given code page. The header always sets the Unicode flag, so every counted string is
 * UTF-16, while LinkInfo carries the ANSI path and adds a UTF-16 copy only for a non-ASCII target.
 */
#include "platform/ShellLink.h"

#include <string_view>

#include "platform/Codepage.h"
#include "platform/InstallError.h"

namespace {

// The header BuildShellLink writes adds up to this: 4 + 16 + 4 + 4 + 3×8 + 4 + 4 + 4 + 2 + 2 + 4 +
// 4 = 76 bytes.
constexpr std::uint32_t kHeaderSize = 0x4C;
// {00021401-0000-0000-C000-000000000046} as stored: the first three fields little-endian.
constexpr unsigned char kLinkClsid[16] = {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                          0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};

// LinkFlags
constexpr std::uint32_t kHasLinkInfo = 0x02;
constexpr std::uint32_t kHasRelativePath = 0x08;
constexpr std::uint32_t kHasWorkingDir = 0x10;
constexpr std::uint32_t kIsUnicode = 0x80;

constexpr std::uint32_t kVolumeIdAndLocalBasePath = 0x01;  // LinkInfoFlags
constexpr std::uint32_t kDriveFixed = 3;
constexpr std::uint32_t kShowNormal = 1;

// Appends fields least significant byte first. Patch32 overwrites four bytes already written, so
// at + 4 must not exceed Size().
class Bytes {
 public:
  void U16(std::uint32_t v) {
    for (int i = 0; i < 2; ++i) data_ += static_cast<char>((v >> (8 * i)) & 0xFF);
  }
  void U32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) data_ += static_cast<char>((v >> (8 * i)) & 0xFF);
  }
  void U64(std::uint64_t v) {
    for (int i = 0; i < 8; ++i) data_ += static_cast<char>((v >> (8 * i)) & 0xFF);
  }
  void Raw(std::string_view s) { data_ += s; }
  void Utf16(const std::u16string& s) {
    for (char16_t c : s) U16(c);
  }
  std::size_t Size() const { return data_.size(); }
  void Patch32(std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) data_[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
  }
  const std::string& Data() const { return data_; }

 private:
  std::string data_;
};

// Goes through UTF-8. The lead byte gives the sequence length, 1 to 4. A stray continuation byte,
// an invalid lead byte or a sequence cut off by the end is taken as one unit of its own byte
// value.
std::u16string ToUtf16(std::string_view ansi, int codePage) {
  const std::string utf8 = AnsiToUtf8(ansi, codePage);
  std::u16string out;
  for (std::size_t i = 0; i < utf8.size();) {
    const unsigned char lead = static_cast<unsigned char>(utf8[i]);
    std::size_t n = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 1;
    if (i + n > utf8.size()) n = 1;
    // lead & (0x7F >> n) keeps the payload bits of the lead byte. For n = 2 that is 0x1F (five
    // bits), for n = 3 it is 0x0F, and for n = 4 it is 0x07.
    char32_t c = n == 1 ? lead : static_cast<char32_t>(lead & (0x7F >> n));
    for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    i += n;
    // A code point above the 16-bit range becomes a surrogate pair. For example U+1F600: 0x1F600 −
    // 0x10000 = 0xF600, the high unit is 0xD800 + 0x3D = D83D and the low unit is 0xDC00 + 0x200 =
    // DE00.
    if (c >= 0x10000) {
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

bool IsAscii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// "X:\..." names a place on a drive, which the link information can locate.
bool IsDrivePath(std::string_view p) {
  return p.size() >= 3 && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')) && p[1] == ':' &&
         p[2] == '\\';
}

void StringData(Bytes& out, const std::u16string& s) {
  // The count is in UTF-16 units, not bytes, and must fit in the 16-bit field written before the
  // text.
  if (s.size() > 0xFFFF) throw InstallError("A path is too long for a shortcut");
  out.U16(static_cast<std::uint32_t>(s.size()));
  out.Utf16(s);
}

// LinkInfo with a VolumeID (fixed drive, no label) and the target as LocalBasePath. The
// Unicode copy of the path is added when the ANSI one is not plain ASCII.
void LinkInfo(Bytes& out, const std::string& target, int codePage) {
  const bool unicode = !IsAscii(target);
  // The header grows from seven to nine 32-bit fields when the two Unicode offsets are present:
  // 0x1C is 28 bytes and 0x24 is 36.
  const std::uint32_t headerSize = unicode ? 0x24 : 0x1C;
  const std::uint32_t volumeIdSize = 0x11;  // four fields and an empty label
  const std::uint32_t volumeIdOffset = headerSize;
  const std::uint32_t basePathOffset = volumeIdOffset + volumeIdSize;
  // The suffix follows the ANSI path and its NUL. The suffix itself is a single NUL, so the
  // Unicode path begins one byte after it.
  const std::uint32_t suffixOffset = basePathOffset + static_cast<std::uint32_t>(target.size()) + 1;
  const std::uint32_t basePathUnicodeOffset = suffixOffset + 1;
  const std::u16string wide = unicode ? ToUtf16(target, codePage) : std::u16string();
  const std::uint32_t suffixUnicodeOffset = basePathUnicodeOffset + 2 * static_cast<std::uint32_t>(wide.size() + 1);
  // Example target C:\A.exe (8 bytes, ASCII): the base path is at 28 + 17 = 45, the suffix at 45 +
  // 9 = 54, and the size is 55, which is basePathUnicodeOffset reused as the end.
  const std::uint32_t size = unicode ? suffixUnicodeOffset + 2 : basePathUnicodeOffset;

  const std::size_t start = out.Size();
  out.U32(size);
  out.U32(headerSize);
  out.U32(kVolumeIdAndLocalBasePath);
  out.U32(volumeIdOffset);
  out.U32(basePathOffset);
  out.U32(0);  // no network location
  out.U32(suffixOffset);
  if (unicode) {
    out.U32(basePathUnicodeOffset);
    out.U32(suffixUnicodeOffset);
  }
  out.U32(volumeIdSize);
  out.U32(kDriveFixed);
  out.U32(0);     // drive serial number: not known here
  out.U32(0x10);  // the label follows the four fields
  // The empty volume label: a single NUL.
  out.Raw(std::string_view("\0", 1));
  out.Raw(target);
  out.Raw(std::string_view("\0", 1));
  out.Raw(std::string_view("\0", 1));  // empty common path suffix
  if (unicode) {
    out.Utf16(wide);
    out.U16(0);
    out.U16(0);
  }
  // Checks the bytes actually written against the size computed in advance, so any disagreement
  // among the offsets throws instead of being returned.
  if (out.Size() - start != size) throw InstallError("Shortcut layout error");
}

}  // namespace

std::string BuildShellLink(const ShellLinkData& link, int codePage) {
  // Both paths are limited to 0x7FFF bytes. The message shows at most the first 260 bytes of the
  // target.
  if (link.target.size() > 0x7FFF || link.workingFolder.size() > 0x7FFF)
    throw InstallError("A path is too long for a shortcut: " + link.target.substr(0, 260));
  const bool onDrive = IsDrivePath(link.target);
  // A drive path is located through LinkInfo. Any other target is stored only as the relative-path
  // string.
  std::uint32_t flags = kIsUnicode | (onDrive ? kHasLinkInfo : kHasRelativePath);
  if (!link.workingFolder.empty()) flags |= kHasWorkingDir;

  Bytes out;
  out.U32(kHeaderSize);
  out.Raw(std::string_view(reinterpret_cast<const char*>(kLinkClsid), sizeof kLinkClsid));
  out.U32(flags);
  out.U32(link.fileAttributes);
  out.U64(link.creationTime);
  out.U64(link.accessTime);
  out.U64(link.writeTime);
  out.U32(link.fileSize);
  out.U32(0);  // icon index
  out.U32(kShowNormal);
  out.U16(0);  // no hot key
  // Reserved fields, all zero: one of 16 bits, then two of 32 bits.
  out.U16(0);
  out.U32(0);
  out.U32(0);

  if (onDrive) LinkInfo(out, link.target, codePage);
  // The order of the counted strings follows the flags: the relative path comes before the working
  // folder.
  if (!onDrive) StringData(out, ToUtf16(link.target, codePage));
  if (!link.workingFolder.empty()) StringData(out, ToUtf16(link.workingFolder, codePage));
  out.U32(0);  // terminal block: no extra data
  return out.Data();
}
