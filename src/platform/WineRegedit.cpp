/*
 * Builds and reads .reg text for Wine's regedit, and runs regedit in a prefix to import and export
 * one key at a time. Values travel as TypedData: a registry type number plus raw bytes, with texts
 * in UTF-16LE. RegFileText turns a key's changes into an importable file, and ParseExport and
 * ShowsAs read the key back and compare it with what was written. DecodeFileData and
 * EncodeFileData convert the data form used in Wine's own registry files. A Regedit instance keeps
 * its .reg and output files in a private folder made on first use, maps their host paths to drive
 * paths through the prefix's dosdevices links, and runs wine under a time limit; a failure caused
 * by a client that does not match the running server is retried with the program OnMismatch gives.
 */
#include "platform/WineRegedit.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "platform/InstallError.h"
#include "platform/LinuxShell.h"
#include "platform/WineClient.h"
#include "platform/WineRegistryFile.h"

// The process environment, copied into the child's environment with WINEPREFIX replaced.
extern char** environ;

namespace winereg {
namespace {

// Writes each UTF-16 unit low byte first, so u'A' (0x0041) becomes the bytes 41 00.
void AppendUnits(std::string& bytes, std::u16string_view s) {
  for (const char16_t c : s) {
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>(c >> 8);
  }
}

// Reads the little-endian unit at bytes i and i+1; callers keep i+1 inside the string.
char16_t UnitAt(const std::string& bytes, std::size_t i) {
  return static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8));
}

// Widens each char to one unit; it is fed snprintf output and the digits after "dword:".
Name Ascii(std::string_view s) { return Name(s.begin(), s.end()); }

bool IsHexDigit(char16_t c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'); }

// Only called after IsHexDigit accepted c; any other unit would fall through to the last formula.
unsigned HexOf(char16_t c) {
  if (c >= u'0' && c <= u'9') return static_cast<unsigned>(c - u'0');
  if (c >= u'a' && c <= u'f') return static_cast<unsigned>(c - u'a' + 10);
  return static_cast<unsigned>(c - u'A' + 10);
}

// Compares each unit with the prefix's byte taken as unsigned, so one template serves byte text
// and UTF-16 text alike.
template <typename Text>
bool StartsWith(const Text& s, std::size_t pos, std::string_view prefix) {
  if (s.size() < pos + prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (s[pos + i] != static_cast<unsigned char>(prefix[i])) return false;
  return true;
}

// A type number in hex up to ')', then the text that must follow it; pos ends past that.
template <typename Text>
std::optional<std::uint32_t> ParseType(const Text& s, std::size_t& pos, std::string_view after) {
  // At most eight digits are taken, so the value fits 32 bits; "7):" with after "):" gives 7 and
  // leaves pos past the colon.
  std::uint32_t type = 0;
  const std::size_t first = pos;
  while (pos < s.size() && IsHexDigit(s[pos]) && pos - first < 8) type = type * 16 + HexOf(s[pos++]);
  if (pos == first || !StartsWith(s, pos, after)) return std::nullopt;
  pos += after.size();
  return type;
}

// Comma-separated hex bytes, continued over lines after a backslash, up to the end of s.
template <typename Text>
std::optional<std::string> ParseHexBytes(const Text& s, std::size_t pos) {
  std::string bytes;
  while (pos < s.size()) {
    const auto c = s[pos];
    if (IsHexDigit(c)) {
      unsigned v = 0;
      // Up to two digits make a byte, so "a,1f" gives 0a 1f; a lone digit before a separator is a
      // byte of its own.
      for (int k = 0; k < 2 && pos < s.size() && IsHexDigit(s[pos]); ++k) v = v * 16 + HexOf(s[pos++]);
      bytes += static_cast<char>(v);
    } else if (c == ',' || c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\\') {
      ++pos;
    } else {
      return std::nullopt;
    }
  }
  return bytes;
}

std::optional<std::uint32_t> ParseDword(std::u16string_view s, std::size_t pos) {
  std::uint32_t v = 0;
  const std::size_t first = pos;
  while (pos < s.size() && IsHexDigit(s[pos])) {
    // A ninth digit rejects the value instead of overflowing; the digits end at the first non-hex
    // unit, and whatever follows is ignored. "0000001f" gives 31.
    if (pos - first == 8) return std::nullopt;
    v = v * 16 + HexOf(s[pos++]);
  }
  if (pos == first) return std::nullopt;
  return v;
}

// Two lowercase digits per byte, comma-separated: bytes 01 AB give "01,ab". Four chars hold two
// digits and the NUL.
std::string HexList(const std::string& bytes) {
  std::string out;
  char b[4];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(b, sizeof b, "%02x", static_cast<unsigned>(static_cast<unsigned char>(bytes[i])));
    if (i > 0) out += ',';
    out += b;
  }
  return out;
}

// A string regedit writes between quotes: only the backslash, the quote and line breaks escaped.
Name RegEscape(std::u16string_view s) {
  Name out;
  for (const char16_t c : s) {
    // The backslash is added first and the character itself by the final else, so a"b becomes
    // a\"b.
    if (c == u'\\' || c == u'"') out += u'\\';
    if (c == u'\n') out += u"\\n";
    else if (c == u'\r') out += u"\\r";
    else out += c;
  }
  return out;
}

// Reads a quoted string of a .reg file from s[pos] (just past the opening quote) to its closing
// quote, pos ending past it.
bool RegUnescape(std::u16string_view s, std::size_t& pos, Name& out) {
  out.clear();
  while (pos < s.size()) {
    const char16_t c = s[pos++];
    if (c == u'"') return true;
    // A backslash as the very last unit is kept literally rather than escaping nothing.
    if (c != u'\\' || pos >= s.size()) {
      out += c;
      continue;
    }
    const char16_t e = s[pos++];
    out += e == u'n' ? u'\n' : e == u'r' ? u'\r' : e == u'0' ? u'\0' : e;
  }
  // No closing quote: false, with out holding what was read so far.
  return false;
}

// Written between quotes, a string comes back exactly: one NUL at its end, none inside, and no
// control characters, whose escapes regedit versions read differently.
bool IsPlainText(const TypedData& d) {
  // Every unit except the last must be 0x20 or above, which also rules out an inner NUL; "A" with
  // its end (41 00 00 00) passes.
  if (d.type != kRegSz || d.bytes.size() < 2 || d.bytes.size() % 2 != 0) return false;
  for (std::size_t i = 0; i + 2 < d.bytes.size(); i += 2)
    if (UnitAt(d.bytes, i) < 0x20) return false;
  return UnitAt(d.bytes, d.bytes.size() - 2) == 0;
}

Name DataText(const TypedData& d) {
  if (IsPlainText(d)) return u"\"" + RegEscape(*TextOf(d)) + u"\"";
  char head[32];
  // The DWORD is rebuilt from the low unit and the high unit shifted by 16, so bytes 78 56 34 12
  // give "dword:12345678".
  if (d.type == kRegDword && d.bytes.size() == 4) {
    std::snprintf(head, sizeof head, "dword:%08x",
                  static_cast<unsigned>(UnitAt(d.bytes, 0) | (static_cast<std::uint32_t>(UnitAt(d.bytes, 2)) << 16)));
    return Ascii(head);
  }
  // REG_BINARY takes the bare "hex:"; other types carry their number in hex, so type 7 gives
  // "hex(7):".
  if (d.type == kRegBinary) std::snprintf(head, sizeof head, "hex:");
  else std::snprintf(head, sizeof head, "hex(%x):", static_cast<unsigned>(d.type));
  // Long data continue on indented lines, as regedit writes them.
  std::string out = head;
  std::size_t lineLength = out.size();
  const std::string list = HexList(d.bytes);
  // Each 3-character piece is two digits and a comma; only the last piece lacks the comma.
  for (std::size_t i = 0; i < list.size(); i += 3) {
    const std::string piece = list.substr(i, 3);
    // A comma-ended piece that would pass column 76 is still written, then the line breaks after
    // it with a backslash, and the next line starts indented by two spaces.
    if (lineLength + piece.size() > 76 && piece.size() == 3) {
      out += piece + "\\\r\n  ";
      lineLength = 2;
    } else {
      out += piece;
      lineLength += piece.size();
    }
  }
  return Ascii(out);
}

// The locale's character set decides how Wine reads its arguments.
bool ArgumentsAreUtf8() {
  // Checked in POSIX precedence: the first variable that is set and non-empty decides. Nothing set
  // counts as not UTF-8.
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* v = std::getenv(name);
    if (v == nullptr || *v == '\0') continue;
    std::string s(v);
    // Lower-casing lets "en_US.UTF-8" and "en_US.utf8" both match.
    for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return s.find("utf-8") != std::string::npos || s.find("utf8") != std::string::npos;
  }
  return false;
}

bool IsAsciiName(std::u16string_view s) {
  for (const char16_t c : s)
    if (c >= 0x80) return false;
  return true;
}

}  // namespace

TypedData TextData(std::u16string_view text, std::uint32_t type) {
  TypedData d{type, {}};
  // Two bytes per unit plus the two-byte NUL that ends the text.
  d.bytes.reserve(text.size() * 2 + 2);
  AppendUnits(d.bytes, text);
  // The terminating NUL: "ab" becomes 61 00 62 00 00 00.
  d.bytes.append(2, '\0');
  return d;
}

TypedData NumberData(std::uint32_t value) {
  TypedData d{kRegDword, std::string(4, '\0')};
  // Little-endian: 0x12345678 becomes 78 56 34 12.
  for (int i = 0; i < 4; ++i) d.bytes[static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
  return d;
}

std::optional<Name> TextOf(const TypedData& data) {
  if (data.type != kRegSz && data.type != kRegExpandSz) return std::nullopt;
  Name text;
  // Stops at the first NUL unit or before an odd trailing byte; REG_MULTI_SZ and other types
  // already gave nullopt.
  for (std::size_t i = 0; i + 1 < data.bytes.size(); i += 2) {
    const char16_t c = UnitAt(data.bytes, i);
    if (c == 0) break;
    text += c;
  }
  return text;
}

std::optional<TypedData> DecodeFileData(std::string_view data) {
  std::size_t pos = 0;
  while (pos < data.size() && (data[pos] == ' ' || data[pos] == '\t')) ++pos;
  Name text;
  if (StartsWith(data, pos, "\"")) {
    ++pos;
    if (!ParseEscaped(data, pos, '"', text)) return std::nullopt;
    return TextData(text, kRegSz);
  }
  // The str(n): form keeps the text's own type, so "str(2):" gives REG_EXPAND_SZ.
  if (StartsWith(data, pos, "str(")) {
    pos += 4;
    const auto type = ParseType(data, pos, "):\"");
    if (!type || !ParseEscaped(data, pos, '"', text)) return std::nullopt;
    return TextData(text, *type);
  }
  if (StartsWith(data, pos, "dword:")) {
    // The digits are taken up to the end of the line.
    const auto value = ParseDword(Ascii(data.substr(pos + 6, data.find_first_of("\r\n", pos) - pos - 6)), 0);
    if (!value) return std::nullopt;
    return NumberData(*value);
  }
  std::optional<std::uint32_t> type;
  if (StartsWith(data, pos, "hex:")) {
    pos += 4;
    type = kRegBinary;
  } else if (StartsWith(data, pos, "hex(")) {
    pos += 4;
    type = ParseType(data, pos, "):");
  }
  // Anything that is not one of the recognised forms, or has a bad type number, is not understood.
  if (!type) return std::nullopt;
  auto bytes = ParseHexBytes(data, pos);
  if (!bytes) return std::nullopt;
  return TypedData{*type, std::move(*bytes)};
}

std::string EncodeFileData(const TypedData& d) {
  // The text form is used only for whole UTF-16 units ending in a NUL unit.
  const bool text = (d.type == kRegSz || d.type == kRegExpandSz || d.type == kRegMultiSz) && d.bytes.size() >= 2 &&
                    d.bytes.size() % 2 == 0 && UnitAt(d.bytes, d.bytes.size() - 2) == 0;
  if (text) {
    Name units;
    // All units but that final NUL are kept, including inner NULs, so multi-string data survive.
    for (std::size_t i = 0; i + 2 < d.bytes.size(); i += 2) units += UnitAt(d.bytes, i);
    const std::string quoted = StringData(units);
    if (d.type == kRegSz) return quoted;
    char head[32];
    std::snprintf(head, sizeof head, "str(%x):", static_cast<unsigned>(d.type));
    return head + quoted;
  }
  if (d.type == kRegDword && d.bytes.size() == 4)
    return DwordData(static_cast<std::uint32_t>(UnitAt(d.bytes, 0)) | (static_cast<std::uint32_t>(UnitAt(d.bytes, 2)) << 16));
  char head[32];
  if (d.type == kRegBinary) std::snprintf(head, sizeof head, "hex:");
  else std::snprintf(head, sizeof head, "hex(%x):", static_cast<unsigned>(d.type));
  // Hex data stay on one line here, unlike DataText, and end with a newline.
  return head + HexList(d.bytes) + "\n";
}

Name RegKeyName(RootKey root, const KeyPath& key) {
  // Any root other than LocalMachine is named as the current user's.
  Name name = root == RootKey::LocalMachine ? u"HKEY_LOCAL_MACHINE" : u"HKEY_CURRENT_USER";
  for (const Name& part : key) name += u"\\" + part;
  return name;
}

std::string RegFileText(const Name& key, const std::vector<RegChange>& changes, bool removeKey) {
  Name text = u"Windows Registry Editor Version 5.00\r\n\r\n";
  // "[-name]" makes the import remove the key; "[name]" creates it when missing.
  text += (removeKey ? u"[-" : u"[") + key + u"]\r\n";
  for (const RegChange& c : changes) {
    // An empty name stands for the key's default value, written "@".
    text += c.name.empty() ? Name(u"@") : u"\"" + RegEscape(c.name) + u"\"";
    // A change with no data is written as "-", which deletes that value.
    text += u"=" + (c.data ? DataText(*c.data) : Name(u"-")) + u"\r\n";
  }
  text += u"\r\n";
  // The FF FE byte-order mark, then the whole text as UTF-16LE.
  std::string bytes = "\xFF\xFE";
  AppendUnits(bytes, text);
  return bytes;
}

const TypedData* ExportedKey::Find(const Name& name) const {
  // Linear search; the first match wins, and the pointer stays valid while values is unchanged.
  for (const auto& [n, data] : values)
    if (SameName(n, name)) return &data;
  return nullptr;
}

std::optional<ExportedKey> ParseExport(std::string_view file, const Name& key) {
  Name text;
  // With a BOM the units are read little-endian and an odd trailing byte is dropped; without one,
  // the file is read as UTF-8.
  if (file.size() >= 2 && static_cast<unsigned char>(file[0]) == 0xFF && static_cast<unsigned char>(file[1]) == 0xFE) {
    text.reserve(file.size() / 2);
    for (std::size_t i = 2; i + 1 < file.size(); i += 2)
      text += static_cast<char16_t>(static_cast<unsigned char>(file[i]) | (static_cast<unsigned char>(file[i + 1]) << 8));
  } else {
    text = Utf8ToUtf16(file);
  }
  std::vector<std::u16string_view> lines;
  const std::u16string_view all(text);
  // Splits on LF and strips a trailing CR; a last line without a newline is kept.
  for (std::size_t start = 0; start < all.size();) {
    std::size_t end = all.find(u'\n', start);
    if (end == std::u16string_view::npos) end = all.size();
    std::u16string_view line = all.substr(start, end - start);
    if (!line.empty() && line.back() == u'\r') line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }

  ExportedKey out;
  bool found = false, inKey = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::u16string_view line = lines[i];
    if (line.empty()) continue;
    if (line[0] == u'[') {
      const std::size_t close = line.rfind(u']');
      // The name runs from after "[" to the last "]".
      const std::u16string_view name = line.substr(1, close == std::u16string_view::npos ? std::u16string_view::npos : close - 1);
      // Only the key's own section collects values; the sections of its subkeys do not.
      inKey = SameName(name, key);
      found = found || inKey;
      // A section named as the key followed by a backslash and more is a subkey.
      if (name.size() > key.size() && name[key.size()] == u'\\' && SameName(name.substr(0, key.size()), key))
        out.hasSubkeys = true;
      continue;
    }
    if (!inKey || (line[0] != u'@' && line[0] != u'"')) continue;
    // Long hex data continue on the next lines after a backslash.
    Name joined(line);
    while (!joined.empty() && joined.back() == u'\\' && i + 1 < lines.size()) joined += lines[++i];

    // Skips the opening quote of a name, or the "@", which leaves the name empty.
    std::size_t pos = 1;
    Name name;
    // A name without its closing quote is skipped.
    if (joined[0] == u'"' && !RegUnescape(joined, pos, name)) continue;
    if (pos >= joined.size() || joined[pos] != u'=') continue;
    ++pos;
    std::optional<TypedData> data;
    if (StartsWith(joined, pos, "\"")) {
      Name value;
      ++pos;
      if (RegUnescape(joined, pos, value)) data = TextData(value, kRegSz);
    } else if (StartsWith(joined, pos, "dword:")) {
      if (const auto v = ParseDword(joined, pos + 6)) data = NumberData(*v);
    } else {
      std::optional<std::uint32_t> type;
      if (StartsWith(joined, pos, "hex:")) {
        pos += 4;
        type = kRegBinary;
      } else if (StartsWith(joined, pos, "hex(")) {
        pos += 4;
        type = ParseType(joined, pos, "):");
      }
      if (type)
        if (auto bytes = ParseHexBytes(joined, pos)) data = TypedData{*type, std::move(*bytes)};
    }
    // A value whose data is not understood is left out rather than failing the whole export.
    if (data) out.values.emplace_back(std::move(name), std::move(*data));
  }
  // Values alone do not count: the key's section header must appear.
  if (!found) return std::nullopt;
  return out;
}

bool ShowsAs(const TypedData& written, const TypedData& shown) {
  if (written == shown) return true;
  if (written.type != shown.type) return false;
  if (written.type == kRegSz) return TextOf(written) == TextOf(shown);
  // A short DWORD counts as shown when its bytes begin the four shown, so 01 02 matches 01 02 00
  // 00.
  if (written.type == kRegDword && written.bytes.size() < 4)
    return shown.bytes.compare(0, written.bytes.size(), written.bytes) == 0;
  // A long DWORD counts as shown when the four bytes shown are its first four.
  if (written.type == kRegDword && written.bytes.size() > 4) return shown.bytes == written.bytes.substr(0, 4);
  return false;
}

// ---- Running Wine ------------------------------------------------------------------------------

Regedit::Regedit(std::string wine, std::string prefix, std::string workFolder)
    : wine_(std::move(wine)), prefix_(std::move(prefix)), workFolder_(std::move(workFolder)) {}

// Removes the folder and everything in it; errors go into ec and are not reported.
Regedit::~Regedit() {
  if (folder_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(folder_, ec);
}

Regedit::Regedit(Regedit&& other) noexcept
    : wine_(std::move(other.wine_)),
      prefix_(std::move(other.prefix_)),
      workFolder_(std::move(other.workFolder_)),
      folder_(std::move(other.folder_)),
      onMismatch_(std::move(other.onMismatch_)) {
  // Emptied so that the moved-from instance does not remove the folder the new one now owns.
  other.folder_.clear();
}

const std::string& Regedit::Folder() {
  if (!folder_.empty()) return folder_;
  std::string name = workFolder_;
  // An empty work folder means the current directory.
  if (name.empty()) name = ".";
  if (name.back() != '/') name += '/';
  name += "installbulwix-regedit.XXXXXX";
  // mkdtemp replaces the X's in place, so it needs a writable, NUL-terminated buffer.
  std::vector<char> buf(name.begin(), name.end());
  buf.push_back('\0');
  if (::mkdtemp(buf.data()) == nullptr)
    throw InstallError("Cannot make a folder in " + workFolder_ + " for Wine's regedit: " + std::strerror(errno));
  folder_ = buf.data();
  return folder_;
}

std::string Regedit::WindowsPath(const std::string& host) const {
  namespace fs = std::filesystem;
  std::error_code ec;
  // Resolves links in the part of the path that exists, so it compares with the canonical drive
  // roots below; a failure is ignored.
  const fs::path file = fs::weakly_canonical(host, ec);
  std::string best;
  fs::path bestRoot;
  std::size_t bestDepth = 0;
  for (const auto& entry : fs::directory_iterator(fs::path(prefix_) / "dosdevices", ec)) {
    const std::string drive = entry.path().filename().string();
    // Only entries named as a single letter from a to z followed by a colon count as drives.
    if (drive.size() != 2 || drive[1] != ':' || drive[0] < 'a' || drive[0] > 'z') continue;
    std::error_code e;
    const fs::path root = fs::canonical(entry.path(), e);
    if (e || !fs::is_directory(root, e)) continue;
    const auto [r, f] = std::mismatch(root.begin(), root.end(), file.begin(), file.end());
    const auto depth = static_cast<std::size_t>(std::distance(root.begin(), root.end()));
    // The root must match the file's leading path components. The deepest root wins: for a file
    // under drive_c, c: (/home/u/.wine/drive_c, five components) beats z: (/, one component).
    if (r != root.end() || (!best.empty() && depth <= bestDepth)) continue;
    best = drive;
    bestRoot = root;
    bestDepth = depth;
  }
  if (best.empty())
    throw InstallError("No drive of the prefix " + prefix_ + " reaches " + host + ", where Wine's regedit is to find its file");
  std::string windows(1, static_cast<char>(best[0] - 'a' + 'A'));
  windows += ':';
  auto it = file.begin();
  std::advance(it, static_cast<std::ptrdiff_t>(bestDepth));
  // The remaining components are joined with backslashes: /tmp/x/values.reg through z: gives
  // Z:\tmp\x\values.reg.
  for (; it != file.end(); ++it) windows += "\\" + it->string();
  // The drive root itself gives "C:\" rather than "C:".
  if (windows.size() == 2) windows += '\\';
  return windows;
}

void Regedit::RunWine(const std::vector<std::string>& args, const std::string& what) {
  for (;;) {
    const auto failure = RunOnce(args, what);
    if (!failure) return;
    if (!SaysServerDoesNotMatch(failure->second)) throw InstallError(failure->first);
    // Another build's server holds the prefix: its own client may talk to it.
    const std::string next = onMismatch_ ? onMismatch_(wine_, failure->second) : std::string();
    // Without a callback, with an empty answer, or with the program that just failed, the loop
    // ends with WineClientMismatch instead of repeating a run.
    if (next.empty() || next == wine_) throw WineClientMismatch(failure->first);
    wine_ = next;
  }
}

std::optional<std::pair<std::string, std::string>> Regedit::RunOnce(const std::vector<std::string>& args,
                                                                    const std::string& what) {
  const std::string outputFile = Folder() + "/output.txt";
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e)
    if (std::strncmp(*e, "WINEPREFIX=", 11) != 0) env.emplace_back(*e);
  env.push_back("WINEPREFIX=" + prefix_);
  // argv[0] is wine_ itself; execve searches no PATH, so it runs the path wine_ names.
  std::vector<std::string> all = {wine_};
  all.insert(all.end(), args.begin(), args.end());
  // Everything the child needs is made before the fork.
  std::vector<char*> argv, envp;
  // Pointers into all and env, which stay alive until execve.
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  const int out = ::open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int devnull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (out < 0 || devnull < 0) {
    // errno is saved before close can change it.
    const int error = errno;
    if (out >= 0) ::close(out);
    if (devnull >= 0) ::close(devnull);
    throw InstallError("Cannot start Wine's regedit to " + what + ": " + std::strerror(error));
  }
  const pid_t child = ::fork();
  if (child == 0) {
    // Output goes to a file, not a pipe: a Wine server it starts inherits the descriptors and
    // outlives it. No other descriptor of the installer (the game's lock) goes along.
    ::dup2(devnull, 0);
    ::dup2(out, 1);
    ::dup2(out, 2);
    ::close_range(3, ~0U, 0);
    // Called only after the descriptors are in place, just before execve; exit status 127 reports
    // that execve itself failed.
    RestoreDefaultSignals();
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  // errno of a failed fork is saved before the closes below.
  const int forkError = errno;
  ::close(out);
  ::close(devnull);
  if (child < 0) throw InstallError("Cannot start Wine's regedit to " + what + ": " + std::strerror(forkError));

  int status = 0;
  // Polls with waits of 5, 10, 20, 40, then 80 ms, doubling only while the wait is under 50 ms.
  const auto deadline = std::chrono::steady_clock::now() + kRunLimit;
  auto pause = std::chrono::milliseconds(5);
  for (;;) {
    const pid_t r = ::waitpid(child, &status, WNOHANG);
    if (r == child) break;
    if (r < 0 && errno != EINTR) break;
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(child, SIGKILL);
      while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
      }
      throw InstallError("Wine's regedit did not finish within " + std::to_string(kRunLimit.count()) +
                         " s when it was to " + what);
    }
    std::this_thread::sleep_for(pause);
    if (pause < std::chrono::milliseconds(50)) pause *= 2;
  }
  // Only exit status 0 is success.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return std::nullopt;
  const std::string whole = ReadHost(outputFile).value_or("");
  std::string output = whole;
  while (!output.empty() && (output.back() == '\n' || output.back() == '\r' || output.back() == ' ')) output.pop_back();
  // Keeps the last 400 characters: 1000 characters of output keep characters 600 to 999, after
  // "...".
  if (output.size() > 400) output = "..." + output.substr(output.size() - 400);
  const std::string how = WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                                            : "signal " + std::to_string(WTERMSIG(status));
  // The untrimmed output goes back too, so RunWine can tell a client-and-server mismatch.
  return std::make_pair("Wine's regedit (" + wine_ + ") failed to " + what + " (" + how + ")" +
                            (output.empty() ? "" : ": " + output),
                        whole);
}

void Regedit::Import(const std::string& regText) {
  const std::string file = Folder() + "/values.reg";
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  bool written = fd >= 0;
  // Writes until all bytes are out, retrying on EINTR; a write that returns 0 counts as a failure.
  for (std::size_t done = 0; written && done < regText.size();) {
    const ssize_t w = ::write(fd, regText.data() + done, regText.size() - done);
    if (w < 0 && errno == EINTR) continue;
    written = w > 0;
    if (written) done += static_cast<std::size_t>(w);
  }
  const int error = errno;
  if (fd >= 0 && ::close(fd) != 0) written = false;
  if (!written) throw InstallError("Cannot write " + file + " for Wine's regedit: " + std::strerror(error));
  // /S imports silently; regedit is given the file's drive path, not the host path.
  RunWine({"regedit", "/S", WindowsPath(file)}, "write the values");
  ::unlink(file.c_str());
}

std::optional<ExportedKey> Regedit::Export(const Name& key) {
  // Wine reads its arguments in the locale's character set: a name past ASCII goes as UTF-8 only
  // when that is the set, else the nearest key above it whose name is ASCII is exported.
  Name exported = key;
  // For HKEY_CURRENT_USER\Software\Café\X, the last backslash before "é" leaves
  // HKEY_CURRENT_USER\Software to export, and ParseExport still looks for the full key in it.
  if (!IsAsciiName(key) && !ArgumentsAreUtf8()) {
    const std::size_t bad = std::find_if(key.begin(), key.end(), [](char16_t c) { return c >= 0x80; }) - key.begin();
    const std::size_t slash = key.rfind(u'\\', bad);
    // A character past ASCII before the first backslash leaves no key to export.
    if (slash == Name::npos) return std::nullopt;
    exported = key.substr(0, slash);
  }
  const std::string file = Folder() + "/export.reg";
  ::unlink(file.c_str());
  RunWine({"regedit", "/E", WindowsPath(file), Utf16ToUtf8(exported)}, "read the key back");
  const auto content = ReadHost(file);
  ::unlink(file.c_str());
  if (!content) throw InstallError("Cannot read the file Wine's regedit exported: " + std::string(std::strerror(errno)));
  // A missing key gives no file at all.
  if (content->empty()) return std::nullopt;
  return ParseExport(*content, key);
}

}  // namespace winereg
