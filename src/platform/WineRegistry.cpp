#include "platform/WineRegistry.h"

#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <wctype.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Codepage.h"
#include "platform/InstallError.h"

namespace {

using Name = std::u16string;
using KeyPath = std::vector<Name>;

constexpr std::string_view kSignature = "WINE REGISTRY Version 2";

// ---- Unicode -------------------------------------------------------------------------------

// One character of UTF-8; a byte that starts no valid sequence stands for itself (Latin-1).
char32_t DecodeUtf8(std::string_view s, std::size_t& i) {
  const unsigned char lead = static_cast<unsigned char>(s[i]);
  const std::size_t n = lead < 0x80            ? 1
                        : (lead & 0xE0) == 0xC0 ? 2
                        : (lead & 0xF0) == 0xE0 ? 3
                        : (lead & 0xF8) == 0xF0 ? 4
                                                : 0;
  if (n <= 1 || i + n > s.size()) {
    ++i;
    return lead;
  }
  char32_t c = lead & (0x7F >> n);
  for (std::size_t k = 1; k < n; ++k) {
    const unsigned char b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return lead;
    }
    c = (c << 6) | (b & 0x3F);
  }
  i += n;
  return c;
}

void AppendUtf16(Name& out, char32_t c) {
  if (c >= 0x10000 && c <= 0x10FFFF) {
    c -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (c >> 10));
    out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
  } else if (c < 0x10000) {
    out += static_cast<char16_t>(c);
  } else {
    out += u'\uFFFD';
  }
}

Name Utf8ToUtf16(std::string_view s) {
  Name out;
  for (std::size_t i = 0; i < s.size();) AppendUtf16(out, DecodeUtf8(s, i));
  return out;
}

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string Utf16ToUtf8(std::u16string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;  // a lone surrogate
    }
    AppendUtf8(out, c);
  }
  return out;
}

char16_t Upper(char16_t c) {
  if (c < 0x80) return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
  if (c >= 0xD800 && c <= 0xDFFF) return c;
  static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  if (loc == static_cast<locale_t>(0)) return c;
  const wint_t u = towupper_l(static_cast<wint_t>(c), loc);
  return u <= 0xFFFF ? static_cast<char16_t>(u) : c;
}

// Wine's order of key and value names: upper-cased code units, then length.
int CompareNames(std::u16string_view a, std::u16string_view b) {
  const std::size_t n = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < n; ++i) {
    const char16_t x = Upper(a[i]), y = Upper(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

bool SameName(std::u16string_view a, std::u16string_view b) {
  return a.size() == b.size() && CompareNames(a, b) == 0;
}

// Keys are written parent first, children in name order, so paths compare element by element.
int ComparePaths(const KeyPath& a, const KeyPath& b) {
  const std::size_t n = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < n; ++i)
    if (const int r = CompareNames(a[i], b[i]); r != 0) return r;
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

bool SamePath(const KeyPath& a, const KeyPath& b) {
  return a.size() == b.size() && ComparePaths(a, b) == 0;
}

// path lies at or below base.
bool IsWithin(const KeyPath& path, const KeyPath& base) {
  if (path.size() < base.size()) return false;
  for (std::size_t i = 0; i < base.size(); ++i)
    if (!SameName(path[i], base[i])) return false;
  return true;
}

KeyPath SplitPath(std::u16string_view full) {
  KeyPath parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= full.size(); ++i) {
    if (i == full.size() || full[i] == u'\\') {
      if (i > start) parts.emplace_back(full.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

// ---- Wine's escapes ------------------------------------------------------------------------

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

unsigned HexValue(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  return static_cast<unsigned>(c - 'A' + 10);
}

// Reads escaped text from s[pos] up to endChar; pos ends just past it. False when the text ends
// before endChar. Plain bytes are UTF-8, as Wine reads them.
bool ParseEscaped(std::string_view s, std::size_t& pos, char endChar, Name& out) {
  out.clear();
  while (pos < s.size()) {
    if (s[pos] == endChar) {
      ++pos;
      return true;
    }
    if (s[pos] == '\\') {
      if (pos + 1 >= s.size()) return false;
      const char e = s[pos + 1];
      char16_t simple = 0;
      switch (e) {
        case 'a': simple = 7; break;
        case 'b': simple = 8; break;
        case 't': simple = 9; break;
        case 'n': simple = 10; break;
        case 'v': simple = 11; break;
        case 'f': simple = 12; break;
        case 'r': simple = 13; break;
        case 'e': simple = 27; break;
        default: break;
      }
      if (simple != 0) {
        out += simple;
        pos += 2;
        continue;
      }
      if (e == 'x') {
        pos += 2;
        if (pos >= s.size() || !IsHex(s[pos])) {
          out += u'x';
          continue;
        }
        unsigned v = 0;
        for (int k = 0; k < 4 && pos < s.size() && IsHex(s[pos]); ++k) v = v * 16 + HexValue(s[pos++]);
        out += static_cast<char16_t>(v);
        continue;
      }
      if (e >= '0' && e <= '7') {
        pos += 1;
        unsigned v = 0;
        for (int k = 0; k < 3 && pos < s.size() && s[pos] >= '0' && s[pos] <= '7'; ++k)
          v = v * 8 + static_cast<unsigned>(s[pos++] - '0');
        out += static_cast<char16_t>(v);
        continue;
      }
      ++pos;  // any other escaped character stands for itself, even endChar
    }
    AppendUtf16(out, DecodeUtf8(s, pos));
  }
  return false;
}

// Escapes text as Wine writes it: backslash and the delimiters get a backslash, control
// characters C escapes or octal, anything past ASCII \x with the UTF-16 code unit in hex.
std::string Escape(std::u16string_view s, std::string_view delimiters) {
  static constexpr char kEscapes[] = ".......abtnvfr.............e....";
  std::string out;
  char buf[16];
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char16_t c = s[i];
    const char16_t next = i + 1 < s.size() ? s[i + 1] : 0;
    if (c > 127) {
      // Four digits when a hex digit follows, so that the reader stops at the right place.
      const bool hexFollows = next != 0 && next < 128 && IsHex(static_cast<char>(next));
      std::snprintf(buf, sizeof buf, hexFollows ? "\\x%04x" : "\\x%x", static_cast<unsigned>(c));
      out += buf;
    } else if (c < 32) {
      if (kEscapes[c] != '.') {
        out += '\\';
        out += kEscapes[c];
      } else {
        const bool octalFollows = next >= u'0' && next <= u'7';
        std::snprintf(buf, sizeof buf, octalFollows ? "\\%03o" : "\\%o", static_cast<unsigned>(c));
        out += buf;
      }
    } else {
      const char ch = static_cast<char>(c);
      if (ch == '\\' || delimiters.find(ch) != std::string_view::npos) out += '\\';
      out += ch;
    }
  }
  return out;
}

std::string EscapedKeyPath(const KeyPath& path) {
  std::string out;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (i > 0) out += "\\\\";
    out += Escape(path[i], "[]");
  }
  return out;
}

// ---- The file ------------------------------------------------------------------------------

enum class Kind { String, ExpandString, Dword, Other };

struct Value {
  std::size_t first = 0, end = 0;  // its lines (hex data may continue over several)
  Name name;
  Kind kind = Kind::Other;
  Name text;
  std::uint32_t dword = 0;
};

// A key's lines. Only the key names are decoded when the file is read; the values of a key are
// parsed when that key is used (a prefix's system.reg has tens of thousands of lines).
struct Section {
  std::size_t header = 0;   // the "[...]" line
  std::size_t bracket = 0;  // offset of its closing ']'
  std::size_t end = 0;      // one past its last line
  bool valid = false;
  KeyPath path;
};

struct Body {
  std::size_t contentEnd = 0;  // one past the key's last non-blank line
  std::optional<std::size_t> timeLine;
  std::vector<Value> values;
};

struct RegFile {
  bool exists = false;     // there is a file with content
  bool recognised = true;  // it starts with Wine's signature
  bool win64 = false;
  std::vector<std::string> lines;  // each with its own line end: joined they give the file back
  std::vector<Section> sections;
};

// A line without its line end.
std::string_view Text(const std::string& line) {
  std::string_view t(line);
  if (!t.empty() && t.back() == '\n') t.remove_suffix(1);
  if (!t.empty() && t.back() == '\r') t.remove_suffix(1);
  return t;
}

std::string_view LineEnd(const std::string& line) { return std::string_view(line).substr(Text(line).size()); }

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::size_t SkipSpaces(std::string_view s, std::size_t pos) {
  while (pos < s.size() && IsSpace(s[pos])) ++pos;
  return pos;
}

std::string_view TrimRight(std::string_view s) {
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

bool ParseValueName(std::string_view text, std::size_t& pos, Name& name) {
  if (text[pos] == '@') {
    ++pos;
    name.clear();
  } else {
    ++pos;
    if (!ParseEscaped(text, pos, '"', name)) return false;
  }
  pos = SkipSpaces(text, pos);
  if (pos >= text.size() || text[pos] != '=') return false;
  pos = SkipSpaces(text, pos + 1);
  return true;
}

bool ParseValueData(std::string_view data, Value& v) {
  std::size_t pos = 0;
  if (StartsWith(data, "\"")) {
    pos = 1;
    v.kind = Kind::String;
    return ParseEscaped(data, pos, '"', v.text);
  }
  if (StartsWith(data, "str(")) {
    pos = 4;
    unsigned type = 0;
    const std::size_t digits = pos;
    while (pos < data.size() && IsHex(data[pos]) && pos - digits < 8) type = type * 16 + HexValue(data[pos++]);
    if (pos == digits || !StartsWith(data.substr(pos), "):\"")) return false;
    pos += 3;
    v.kind = type == 1 ? Kind::String : type == 2 ? Kind::ExpandString : Kind::Other;
    return ParseEscaped(data, pos, '"', v.text);
  }
  if (StartsWith(data, "dword:")) {
    pos = 6;
    const std::size_t digits = pos;
    std::uint32_t dw = 0;
    while (pos < data.size() && IsHex(data[pos])) {
      if (pos - digits == 8) return false;
      dw = dw * 16 + HexValue(data[pos++]);
    }
    if (pos == digits) return false;
    v.kind = Kind::Dword;
    v.dword = dw;
    return true;
  }
  // Binary and other types are only located, never interpreted, and stay as they are.
  return StartsWith(data, "hex:") || StartsWith(data, "hex(");
}

Section ParseHeader(std::string_view text, std::size_t pos, std::size_t line) {
  Section s;
  s.header = line;
  ++pos;  // '['
  Name full;
  if (!ParseEscaped(text, pos, ']', full)) return s;
  s.bracket = pos - 1;
  s.path = SplitPath(full);
  s.valid = true;
  return s;
}

RegFile Parse(std::string_view content) {
  RegFile f;
  for (std::size_t start = 0; start < content.size();) {
    const std::size_t nl = content.find('\n', start);
    const std::size_t end = nl == std::string_view::npos ? content.size() : nl + 1;
    f.lines.emplace_back(content.substr(start, end - start));
    start = end;
  }
  f.exists = !f.lines.empty();
  if (!f.exists) return f;
  if (TrimRight(Text(f.lines[0])) != kSignature) {
    f.recognised = false;
    return f;
  }
  // A line that starts with '[' begins a key; continued binary data never does.
  for (std::size_t i = 1; i < f.lines.size(); ++i) {
    const std::string_view text = Text(f.lines[i]);
    const std::size_t p = SkipSpaces(text, 0);
    if (p >= text.size()) continue;
    if (text[p] == '[') {
      if (!f.sections.empty()) f.sections.back().end = i;
      f.sections.push_back(ParseHeader(text, p, i));
    } else if (text[p] == '#' && f.sections.empty()) {
      const std::string_view option = TrimRight(text.substr(p));
      if (option == "#arch=win64") f.win64 = true;
      if (option == "#arch=win32") f.win64 = false;
    }
  }
  if (!f.sections.empty()) f.sections.back().end = f.lines.size();
  return f;
}

Body ParseBody(const RegFile& f, const Section& s) {
  Body body;
  body.contentEnd = s.header + 1;
  for (std::size_t i = s.header + 1; i < s.end;) {
    const std::size_t first = i++;
    std::string_view text = Text(f.lines[first]);
    const std::size_t p = SkipSpaces(text, 0);
    if (p >= text.size()) continue;  // blank
    body.contentEnd = i;
    const char c = text[p];
    if (c == '#') {
      if (StartsWith(text.substr(p), "#time=")) body.timeLine = first;
      continue;
    }
    if (c != '@' && c != '"') continue;  // a comment, or a line we do not know: left alone

    Value v;
    std::size_t pos = p;
    bool ok = ParseValueName(text, pos, v.name);
    std::string joined;
    if (ok && StartsWith(text.substr(pos), "hex")) {
      // Long binary data continue on indented lines of hex digits after a trailing backslash.
      joined = text;
      while (i < s.end && !TrimRight(joined).empty() && TrimRight(joined).back() == '\\') {
        const std::string_view next = Text(f.lines[i]);
        const std::size_t q = SkipSpaces(next, 0);
        if (q >= next.size() || !IsHex(next[q])) break;
        joined.resize(TrimRight(joined).size() - 1);
        joined.append(next.substr(q));
        ++i;
      }
      body.contentEnd = i;
      text = joined;
    }
    ok = ok && ParseValueData(text.substr(pos), v);
    if (!ok) continue;
    v.first = first;
    v.end = i;
    body.values.push_back(std::move(v));
  }
  return body;
}

std::string Join(const std::vector<std::string>& lines) {
  std::size_t size = 0;
  for (const auto& l : lines) size += l.size();
  std::string out;
  out.reserve(size);
  for (const auto& l : lines) out += l;
  return out;
}

std::string NewFile(RootKey root) {
  std::string header(kSignature);
  header += '\n';
  header += root == RootKey::LocalMachine ? ";; All keys relative to REGISTRY\\\\Machine\n"
                                          : ";; All keys relative to REGISTRY\\\\User\\\\S-1-5-21-0-0-0-1000\n";
  return header;
}

// The rest of an open file; nullopt with errno set when it cannot be read.
std::optional<std::string> ReadAll(int fd) {
  std::string content;
  char buf[65536];
  for (;;) {
    const ssize_t r = ::read(fd, buf, sizeof buf);
    if (r < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (r == 0) return content;
    content.append(buf, static_cast<std::size_t>(r));
  }
}

// Reads a whole host file. Missing: an empty text. Otherwise unreadable: nullopt with errno set.
std::optional<std::string> ReadHost(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::string();
    return std::nullopt;
  }
  auto content = ReadAll(fd);
  const int saved = errno;
  ::close(fd);
  errno = saved;
  return content;
}

// What changes whenever anyone changes a file: a replaced file has a new inode, a file written in
// place a new size or change time.
struct FileIdentity {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  timespec mtime{}, ctime{};
  bool operator==(const FileIdentity& o) const {
    return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
           mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
  }
};

struct CachedFile {
  std::optional<FileIdentity> id;
  bool settled = false;  // unchanged for a while before it was read
  std::shared_ptr<const RegFile> file;
};

// ---- Changes -------------------------------------------------------------------------------

struct Stamp {
  std::string seconds;  // after the key's closing bracket: seconds since 1970
  std::string time;     // the "#time=" line: 100-ns ticks since 1601 in hex
};

Stamp Now() {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  const auto since1970 = static_cast<std::uint64_t>(ns < 0 ? 0 : ns);
  const std::uint64_t ticks = since1970 / 100 + 116444736000000000ULL;
  char buf[64];
  std::snprintf(buf, sizeof buf, "#time=%x%08x", static_cast<unsigned>(ticks >> 32),
                static_cast<unsigned>(ticks & 0xFFFFFFFFu));
  return {std::to_string(since1970 / 1000000000ULL), buf};
}

void InsertLines(RegFile& f, std::size_t pos, const std::vector<std::string>& lines) {
  if (pos == f.lines.size() && pos > 0 && f.lines[pos - 1].back() != '\n') f.lines[pos - 1] += '\n';
  f.lines.insert(f.lines.begin() + static_cast<std::ptrdiff_t>(pos), lines.begin(), lines.end());
}

// Marks a key as changed now, as Wine does; the key's name keeps its bytes.
void Touch(RegFile& f, const Section& s, const Body& body, const Stamp& now) {
  std::string& header = f.lines[s.header];
  header = header.substr(0, s.bracket + 1) + " " + now.seconds + std::string(LineEnd(header));
  if (body.timeLine) {
    std::string& line = f.lines[*body.timeLine];
    const std::size_t indent = SkipSpaces(line, 0);
    line = line.substr(0, indent) + now.time + std::string(LineEnd(line));
  }
}

// Adds a key in the place Wine would write it: before the first key that sorts after it.
void InsertSection(RegFile& f, const KeyPath& path, const std::vector<std::string>& valueLines,
                   const Stamp& now) {
  std::vector<std::string> block = {"\n", "[" + EscapedKeyPath(path) + "] " + now.seconds + "\n", now.time + "\n"};
  block.insert(block.end(), valueLines.begin(), valueLines.end());
  std::size_t pos = f.lines.size();
  for (const auto& s : f.sections) {
    if (s.valid && ComparePaths(s.path, path) > 0) {
      pos = s.header;
      break;
    }
  }
  // Keep the blank line that separates the keys in front of the key that follows.
  if (pos > 1 && Text(f.lines[pos - 1]).empty()) --pos;
  InsertLines(f, pos, block);
}

std::string ValueNameText(const Name& name) { return name.empty() ? "@=" : "\"" + Escape(name, "\"") + "\"="; }

// Writes a value into a key, replacing the value's last definition (the one that counts when the
// file is loaded; its name keeps its letter case, as in Wine) or adding it in name order.
// data: the text after "=", with the line end. False when nothing changes.
bool SetValue(RegFile& f, const KeyPath& key, const Name& name, const std::string& data) {
  const Stamp now = Now();
  const Section* owner = nullptr;
  Body ownerBody;
  const Section* existingOwner = nullptr;
  Body existingBody;
  std::size_t existing = 0;
  for (const auto& s : f.sections) {
    if (!s.valid || !SamePath(s.path, key)) continue;
    Body body = ParseBody(f, s);
    for (std::size_t k = 0; k < body.values.size(); ++k) {
      if (SameName(body.values[k].name, name)) {
        existingOwner = &s;
        existing = k;
        existingBody = body;
      }
    }
    owner = &s;
    ownerBody = std::move(body);
  }
  if (existingOwner != nullptr) {
    const Value& v = existingBody.values[existing];
    const std::string line = ValueNameText(v.name) + data;
    if (v.end - v.first == 1 && Text(f.lines[v.first]) == Text(line)) return false;
    const std::size_t first = v.first, end = v.end;
    Touch(f, *existingOwner, existingBody, now);
    f.lines.erase(f.lines.begin() + static_cast<std::ptrdiff_t>(first),
                  f.lines.begin() + static_cast<std::ptrdiff_t>(end));
    f.lines.insert(f.lines.begin() + static_cast<std::ptrdiff_t>(first), line);
    return true;
  }
  if (owner != nullptr) {
    std::size_t pos = ownerBody.contentEnd;
    for (const auto& v : ownerBody.values) {
      if (CompareNames(v.name, name) > 0) {
        pos = v.first;
        break;
      }
    }
    Touch(f, *owner, ownerBody, now);
    InsertLines(f, pos, {ValueNameText(name) + data});
    return true;
  }
  InsertSection(f, key, {ValueNameText(name) + data}, now);
  return true;
}

// The data of a value as its lines hold it: the text after the name's "=", with the line ends.
std::string ValueData(const RegFile& f, const Value& v) {
  std::string all;
  for (std::size_t i = v.first; i < v.end; ++i) all += f.lines[i];
  std::size_t at = SkipSpaces(all, 0);
  if (at < all.size() && all[at] == '"') {
    for (++at; at < all.size() && all[at] != '"'; ++at)
      if (all[at] == '\\') ++at;
    ++at;
  } else if (at < all.size() && all[at] == '@') {
    ++at;
  }
  at = SkipSpaces(all, at);
  return at < all.size() && all[at] == '=' ? all.substr(at + 1) : std::string();
}

// Removes every definition of a value from a key. False when there was none.
bool RemoveValue(RegFile& f, const KeyPath& key, const Name& name) {
  bool removed = false;
  for (bool again = true; again;) {
    again = false;
    for (const auto& s : f.sections) {
      if (!s.valid || !SamePath(s.path, key)) continue;
      const Body body = ParseBody(f, s);
      for (const Value& v : body.values) {
        if (!SameName(v.name, name)) continue;
        Touch(f, s, body, Now());
        f.lines.erase(f.lines.begin() + static_cast<std::ptrdiff_t>(v.first),
                      f.lines.begin() + static_cast<std::ptrdiff_t>(v.end));
        f = Parse(Join(f.lines));
        removed = again = true;
        break;
      }
      if (again) break;
    }
  }
  return removed;
}

// Removes a key that has no values and no keys below it. False when it is not such a key.
bool RemoveEmptyKey(RegFile& f, const KeyPath& key) {
  for (const auto& s : f.sections)
    if (s.valid && IsWithin(s.path, key) && !SamePath(s.path, key)) return false;
  bool removed = false;
  for (bool again = true; again;) {
    again = false;
    for (const auto& s : f.sections) {
      if (!s.valid || !SamePath(s.path, key)) continue;
      const Body body = ParseBody(f, s);
      if (!body.values.empty()) return removed;
      // The key's lines and the blank line in front of it, as a new key is inserted; the blank
      // line after it separates the keys around it.
      std::size_t first = s.header;
      if (first > 0 && Text(f.lines[first - 1]).empty()) --first;
      f.lines.erase(f.lines.begin() + static_cast<std::ptrdiff_t>(first),
                    f.lines.begin() + static_cast<std::ptrdiff_t>(std::max(body.contentEnd, s.header + 1)));
      f = Parse(Join(f.lines));
      removed = again = true;
      break;
    }
  }
  return removed;
}

// ---- The prefix ----------------------------------------------------------------------------

bool LockHeld(const std::string& lockFile) {
  const int fd = ::open(lockFile.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno != ENOENT && errno != ENOTDIR;  // there but unreadable: assume held
  struct flock fl{};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  int r = -1;
#ifdef F_OFD_GETLK
  // Sees a lock of any holder, this process included.
  r = ::fcntl(fd, F_OFD_GETLK, &fl);
#endif
  if (r != 0) {
    fl = {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    r = ::fcntl(fd, F_GETLK, &fl);
  }
  ::close(fd);
  return r == 0 && fl.l_type != F_UNLCK;
}

[[noreturn]] void FailWrite(const std::string& path, int error) {
  throw InstallError("Cannot write the registry file " + path + ": " + std::strerror(error));
}

// Replaces the file through a temporary file in the same folder, so that a reader sees either
// the old or the new file, never a part.
void SaveAtomically(const std::string& path, const std::string& content) {
  std::string target = path;
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) != nullptr) target = resolved;  // a link keeps pointing at it
  const std::size_t slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : target.substr(0, slash));
  const std::string name = target.substr(slash == std::string::npos ? 0 : slash + 1);

  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) throw InstallError("Cannot create the folder " + folder + ": " + ec.message());

  struct stat old{};
  const bool hadFile = ::stat(target.c_str(), &old) == 0;
  std::string temp = folder + "/." + name + ".XXXXXX";
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) FailWrite(path, errno);
  auto fail = [&](int error) {
    ::close(fd);
    ::unlink(temp.c_str());
    FailWrite(path, error);
  };
  if (::fchmod(fd, hadFile ? (old.st_mode & 07777) : 0644) != 0) fail(errno);
  if (hadFile && (old.st_uid != ::geteuid() || old.st_gid != ::getegid()))
    (void)!::fchown(fd, old.st_uid, old.st_gid);  // keep a user's prefix theirs when we run as root
  std::size_t done = 0;
  while (done < content.size()) {
    const ssize_t w = ::write(fd, content.data() + done, content.size() - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      fail(errno);
    }
    done += static_cast<std::size_t>(w);
  }
  if (::fsync(fd) != 0) fail(errno);
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    FailWrite(path, error);
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    FailWrite(path, error);
  }
  // The rename itself reaches the disk with the folder.
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

// ---- Keys ----------------------------------------------------------------------------------

Name ToName(const std::string& ansi, int codePage) { return Utf8ToUtf16(AnsiToUtf8(ansi, codePage)); }

std::string ToAnsi(const Name& name, int codePage) { return Utf8ToAnsi(Utf16ToUtf8(name), codePage); }

// A 32-bit program in a 64-bit prefix sees HKLM\Software\X at Software\Wow6432Node\X. The class
// registrations have their own 32-bit branch below Software\Classes.
KeyPath View(RootKey root, const KeyPath& path, const RegFile& f) {
  if (root != RootKey::LocalMachine || !f.win64 || path.size() < 2 || !SameName(path[0], u"Software") ||
      SameName(path[1], u"Wow6432Node"))
    return path;
  KeyPath mapped = path;
  if (SameName(path[1], u"Classes")) {
    if (path.size() < 3 || SameName(path[2], u"Wow6432Node")) return path;
    mapped.insert(mapped.begin() + 2, u"Wow6432Node");
  } else {
    mapped.insert(mapped.begin() + 1, u"Wow6432Node");
  }
  return mapped;
}

bool KeyExists(const RegFile& f, const KeyPath& path) {
  if (path.empty()) return true;
  // Wine makes the parents of every key it loads, so a key below this one makes it exist.
  for (const auto& s : f.sections)
    if (s.valid && IsWithin(s.path, path)) return true;
  return false;
}

std::optional<Value> FindValue(const RegFile& f, const KeyPath& path, const Name& name) {
  std::optional<Value> found;
  for (const auto& s : f.sections) {
    if (!s.valid || !SamePath(s.path, path)) continue;
    for (auto& v : ParseBody(f, s).values)
      if (SameName(v.name, name)) found = std::move(v);  // the last definition wins, as in Wine
  }
  return found;
}

// The parsed file, parsed again only when it changed. An unreadable file reads as an empty
// registry; the write that needs it reports the error.
std::shared_ptr<const RegFile> LoadForRead(CachedFile& cache, const std::string& path) {
  static const auto empty = std::make_shared<const RegFile>();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  struct stat st{};
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (fd >= 0) ::close(fd);
    cache = {};
    return empty;
  }
  const FileIdentity id{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
  if (cache.file && cache.settled && cache.id == id) {
    ::close(fd);
    return cache.file;
  }
  const auto content = ReadAll(fd);
  ::close(fd);
  if (!content) {
    cache = {};
    return empty;
  }
  cache.id = id;
  // The clock behind file times is coarse: a file changed just now could change again, in place
  // and at the same size, without a new time. Such a file is parsed again on every read.
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  cache.settled = st.st_ctim.tv_sec + 2 < now.tv_sec;
  cache.file = std::make_shared<const RegFile>(Parse(*content));
  return cache.file;
}

// Re-reads the file, applies change (false: nothing to do) and saves the result.
void Change(const WineRegistry& reg, RootKey root, const std::function<bool(RegFile&)>& change) {
  const std::string path = reg.FileOf(root);
  const std::string server = reg.RunningServerFolder();
  if (!server.empty())
    throw InstallError("Cannot write the registry file " + path +
                       ": Wine is running on the prefix " + reg.PrefixDir() + " (server " + server +
                       "). Close the Wine programs or run \"wineserver -k\", then try again.");
  const auto content = ReadHost(path);
  if (!content) throw InstallError("Cannot read the registry file " + path + ": " + std::strerror(errno));
  RegFile f = Parse(*content);
  if (!f.recognised)
    throw InstallError("Cannot write the registry file " + path +
                       ": it is not a Wine registry file, so it was left as it is");
  if (!f.exists) f = Parse(NewFile(root));
  if (!change(f)) return;
  SaveAtomically(path, Join(f.lines));
}

}  // namespace

struct WineRegistry::Cache {
  CachedFile files[2];
  CachedFile& Of(RootKey root) { return files[root == RootKey::LocalMachine ? 0 : 1]; }
};

class WineRegistryKey : public RegistryKey {
 public:
  WineRegistryKey(WineRegistry& reg, RootKey root, KeyPath path)
      : reg_(reg), root_(root), path_(std::move(path)) {}

  std::optional<std::string> ReadString(const std::string& name) override {
    const auto file = LoadForRead(reg_.cache_->Of(root_), reg_.FileOf(root_));
    const auto v = FindValue(*file, View(root_, path_, *file), ToName(name, reg_.CodePage()));
    if (!v || (v->kind != Kind::String && v->kind != Kind::ExpandString)) return std::nullopt;
    return ToAnsi(v->text, reg_.CodePage());
  }

  std::optional<std::uint32_t> ReadDword(const std::string& name) override {
    const auto file = LoadForRead(reg_.cache_->Of(root_), reg_.FileOf(root_));
    const auto v = FindValue(*file, View(root_, path_, *file), ToName(name, reg_.CodePage()));
    if (!v || v->kind != Kind::Dword) return std::nullopt;
    return v->dword;
  }

  void WriteString(const std::string& name, const std::string& value) override {
    const Name n = ToName(name, reg_.CodePage());
    const std::string data = "\"" + Escape(ToName(value, reg_.CodePage()), "\"") + "\"\n";
    Change(reg_, root_, [&](RegFile& f) { return SetValue(f, View(root_, path_, f), n, data); });
  }

  void WriteDword(const std::string& name, std::uint32_t value) override {
    const Name n = ToName(name, reg_.CodePage());
    char data[32];
    std::snprintf(data, sizeof data, "dword:%08x\n", static_cast<unsigned>(value));
    Change(reg_, root_, [&](RegFile& f) { return SetValue(f, View(root_, path_, f), n, data); });
  }

  std::optional<std::string> ReadRaw(const std::string& name) override {
    const auto file = LoadForRead(reg_.cache_->Of(root_), reg_.FileOf(root_));
    const auto v = FindValue(*file, View(root_, path_, *file), ToName(name, reg_.CodePage()));
    if (!v) return std::nullopt;
    return ValueData(*file, *v);
  }

  void WriteRaw(const std::string& name, const std::string& raw) override {
    const Name n = ToName(name, reg_.CodePage());
    std::string data = raw;
    if (data.empty() || data.back() != '\n') data += '\n';
    Change(reg_, root_, [&](RegFile& f) { return SetValue(f, View(root_, path_, f), n, data); });
  }

  void DeleteValue(const std::string& name) override {
    const Name n = ToName(name, reg_.CodePage());
    Change(reg_, root_, [&](RegFile& f) { return RemoveValue(f, View(root_, path_, f), n); });
  }

 private:
  WineRegistry& reg_;
  RootKey root_;
  KeyPath path_;  // as the program names it; the 64-bit view is applied per file
};

WineRegistry::WineRegistry(std::string prefixDir, int codePage)
    : prefix_(std::move(prefixDir)), codePage_(codePage), cache_(std::make_shared<Cache>()) {}

std::string WineRegistry::FileOf(RootKey root) const {
  std::string folder = prefix_;
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder + (root == RootKey::LocalMachine ? "system.reg" : "user.reg");
}

std::string WineRegistry::RunningServerFolder() const {
  struct stat st{};
  if (::stat(prefix_.c_str(), &st) != 0) return {};
  char name[64];
  std::snprintf(name, sizeof name, "server-%llx-%llx", static_cast<unsigned long long>(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  std::vector<std::string> roots = {"/tmp/.wine-" + std::to_string(::getuid())};
  // Debian's Wine keeps the server folder in a temporary folder that the prefix's file
  // "wineserver" names.
  std::string folder = prefix_;
  if (!folder.empty() && folder.back() != '/') folder += '/';
  if (const auto named = ReadHost(folder + "wineserver"); named && !named->empty()) {
    std::string_view first = *named;
    first = first.substr(0, first.find('\n'));
    first = TrimRight(first.substr(SkipSpaces(first, 0)));
    if (!first.empty()) roots.push_back(first[0] == '/' ? std::string(first) : "/tmp/" + std::string(first));
  }
  for (const auto& root : roots) {
    const std::string dir = root + "/" + name;
    if (LockHeld(dir + "/lock")) return dir;
  }
  return {};
}

std::unique_ptr<RegistryKey> WineRegistry::OpenKey(RootKey root, const std::string& path, bool create) {
  KeyPath key = SplitPath(ToName(path, codePage_));
  {
    const auto file = LoadForRead(cache_->Of(root), FileOf(root));
    if (KeyExists(*file, View(root, key, *file))) return std::make_unique<WineRegistryKey>(*this, root, std::move(key));
  }
  if (!create) return nullptr;
  Change(*this, root, [&](RegFile& f) {
    const KeyPath mapped = View(root, key, f);
    if (KeyExists(f, mapped)) return false;
    InsertSection(f, mapped, {}, Now());
    return true;
  });
  return std::make_unique<WineRegistryKey>(*this, root, std::move(key));
}

void WineRegistry::DeleteKey(RootKey root, const std::string& path) {
  const KeyPath key = SplitPath(ToName(path, codePage_));
  if (key.empty()) return;
  Change(*this, root, [&](RegFile& f) { return RemoveEmptyKey(f, View(root, key, f)); });
}
