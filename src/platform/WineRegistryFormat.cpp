#include "platform/WineRegistryFormat.h"

#include <iconv.h>
#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <map>
#include <unordered_map>
#include <utility>

#include "platform/InstallError.h"

namespace winereg {
namespace {

constexpr std::string_view kSignature = "WINE REGISTRY Version 2";

// ---- Unicode -------------------------------------------------------------------------------

// One iconv descriptor per direction and thread: opening one costs far more than a name.
class Converter {
 public:
  Converter(const char* to, const char* from) : cd_(::iconv_open(to, from)) {
    if (cd_ == reinterpret_cast<iconv_t>(-1))
      throw InstallError(std::string("Cannot convert registry text from ") + from + " to " + to);
  }
  ~Converter() { ::iconv_close(cd_); }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  // Converts all of in, handing the output to out(bytes, n); a sequence iconv refuses goes
  // through bad(src, left), which consumes at least one byte.
  template <typename Out, typename Bad>
  void Run(std::string_view in, Out&& out, Bad&& bad) {
    ::iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    char* src = const_cast<char*>(in.data());
    std::size_t left = in.size();
    char buf[512];
    while (left > 0) {
      char* dst = buf;
      std::size_t room = sizeof buf;
      const std::size_t r = ::iconv(cd_, &src, &left, &dst, &room);
      const int error = errno;
      out(buf, static_cast<std::size_t>(dst - buf));
      if (r == static_cast<std::size_t>(-1) && error != E2BIG) bad(src, left);
    }
  }

 private:
  iconv_t cd_;
};

bool IsAscii(std::string_view s) {
  for (const char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

void AppendUtf8AsUtf16(Name& out, std::string_view s) {
  // Nearly all of a prefix's text is ASCII, and skips iconv: parsing a used system.reg takes as
  // long as with a converter of our own.
  if (IsAscii(s)) {
    out.append(s.begin(), s.end());
    return;
  }
  thread_local Converter toUtf16("UTF-16LE", "UTF-8");
  toUtf16.Run(
      s,
      [&](const char* bytes, std::size_t n) {
        for (std::size_t i = 0; i + 1 < n; i += 2)
          out += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                       (static_cast<unsigned char>(bytes[i + 1]) << 8));
      },
      [&](char*& src, std::size_t& left) {
        out += static_cast<char16_t>(static_cast<unsigned char>(*src));
        ++src;
        --left;
      });
}

}  // namespace

Name Utf8ToUtf16(std::string_view s) {
  Name out;
  AppendUtf8AsUtf16(out, s);
  return out;
}

std::string Utf16ToUtf8(std::u16string_view s) {
  bool ascii = true;
  for (const char16_t c : s) ascii = ascii && c < 0x80;
  if (ascii) return std::string(s.begin(), s.end());
  std::string bytes;
  bytes.reserve(s.size() * 2);
  for (const char16_t c : s) {
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>(c >> 8);
  }
  thread_local Converter toUtf8("UTF-8", "UTF-16LE");
  std::string out;
  toUtf8.Run(
      bytes, [&](const char* b, std::size_t n) { out.append(b, n); },
      [&](char*& src, std::size_t& left) {
        out += "\xEF\xBF\xBD";  // a lone surrogate: U+FFFD
        const std::size_t n = left < 2 ? left : 2;
        src += n;
        left -= n;
      });
  return out;
}

namespace {

char16_t Upper(char16_t c) {
  if (c < 0x80) return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
  if (c >= 0xD800 && c <= 0xDFFF) return c;
  static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  if (loc == static_cast<locale_t>(0)) return c;
  const wint_t u = towupper_l(static_cast<wint_t>(c), loc);
  return u <= 0xFFFF ? static_cast<char16_t>(u) : c;
}

}  // namespace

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

namespace {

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

}  // namespace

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

namespace {

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

unsigned HexValue(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  return static_cast<unsigned>(c - 'A' + 10);
}

}  // namespace

// Plain bytes are UTF-8, as Wine reads them.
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
    // Plain bytes up to the next escape or the end, in one conversion; the first one is taken
    // as it is, since it may be an escaped delimiter.
    std::size_t run = pos + 1;
    while (run < s.size() && s[run] != endChar && s[run] != '\\') ++run;
    AppendUtf8AsUtf16(out, s.substr(pos, run - pos));
    pos = run;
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

namespace {

std::string EscapedKeyPath(const KeyPath& path) {
  std::string out;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (i > 0) out += "\\\\";
    out += Escape(path[i], "[]");
  }
  return out;
}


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

}  // namespace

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

std::string NewFile(RootKey root) {
  std::string header(kSignature);
  header += '\n';
  header += root == RootKey::LocalMachine ? ";; All keys relative to REGISTRY\\\\Machine\n"
                                          : ";; All keys relative to REGISTRY\\\\User\\\\S-1-5-21-0-0-0-1000\n";
  return header;
}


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

// The class registrations have their own 32-bit branch below Software\Classes.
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
  for (const auto& s : f.sections)
    if (s.valid && IsWithin(s.path, path)) return true;
  return false;
}

std::optional<Value> FindValue(const RegFile& f, const KeyPath& path, const Name& name) {
  std::optional<Value> found;
  for (const auto& s : f.sections) {
    if (!s.valid || !SamePath(s.path, path)) continue;
    for (auto& v : ParseBody(f, s).values)
      if (SameName(v.name, name)) found = std::move(v);
  }
  return found;
}

std::string StringData(std::u16string_view text) { return "\"" + Escape(text, "\"") + "\"\n"; }

std::string DwordData(std::uint32_t value) {
  char data[32];
  std::snprintf(data, sizeof data, "dword:%08x\n", static_cast<unsigned>(value));
  return data;
}

namespace {

std::string ValueNameText(const Name& name) { return name.empty() ? "@=" : "\"" + Escape(name, "\"") + "\"="; }

// A name as SameName compares it.
Name Folded(const Name& name) {
  Name folded = name;
  for (auto& c : folded) c = Upper(c);
  return folded;
}

// Marks a key as changed now, as Wine does; the key's name keeps its bytes.
void Touch(const RegFile& f, const Section& s, const Body& body, const Stamp& now,
           std::map<std::size_t, std::string>& replaced) {
  const std::string& header = f.lines[s.header];
  replaced[s.header] = header.substr(0, s.bracket + 1) + " " + now.seconds + std::string(LineEnd(header));
  if (body.timeLine) {
    const std::string& line = f.lines[*body.timeLine];
    replaced[*body.timeLine] = line.substr(0, SkipSpaces(line, 0)) + now.time + std::string(LineEnd(line));
  }
}

}  // namespace

std::optional<std::string> WithValues(const RegFile& f, const KeyPath& key, const std::vector<NewValue>& values,
                                      const Stamp& now) {
  // A name given twice keeps its first spelling and takes the later data, as writing the values
  // one after the other would leave it.
  std::vector<NewValue> wanted;
  {
    std::unordered_map<Name, std::size_t> seen;
    for (const auto& v : values) {
      const auto [at, isNew] = seen.emplace(Folded(v.name), wanted.size());
      if (isNew) wanted.push_back(v);
      else wanted[at->second].data = v.data;
    }
  }

  struct Owner {
    const Section* section;
    Body body;
  };
  std::vector<Owner> owners;  // the key's sections, in file order
  for (const auto& s : f.sections)
    if (s.valid && SamePath(s.path, key)) owners.push_back({&s, ParseBody(f, s)});
  // Each name's last definition: the one that counts when the file is loaded.
  std::unordered_map<Name, std::pair<std::size_t, std::size_t>> defined;
  for (std::size_t o = 0; o < owners.size(); ++o)
    for (std::size_t k = 0; k < owners[o].body.values.size(); ++k)
      defined[Folded(owners[o].body.values[k].name)] = {o, k};

  // The changes, by line: text put before a line (at lines.size(): after the last), and a line's
  // new text ("" drops it). Line numbers stay those of the file as read.
  std::map<std::size_t, std::string> before, replaced;
  std::vector<bool> touched(owners.size(), false);
  std::vector<const NewValue*> added;
  for (const auto& w : wanted) {
    const auto found = defined.find(Folded(w.name));
    if (found == defined.end()) {
      added.push_back(&w);
      continue;
    }
    const auto [o, k] = found->second;
    const Value& v = owners[o].body.values[k];
    std::string line = ValueNameText(v.name) + w.data;
    if (v.end - v.first == 1 && Text(f.lines[v.first]) == Text(line)) continue;
    replaced[v.first] = std::move(line);
    for (std::size_t i = v.first + 1; i < v.end; ++i) replaced[i].clear();
    touched[o] = true;
  }

  if (owners.empty()) {
    if (added.empty() && KeyExists(f, key)) return std::nullopt;
    // A new key goes where Wine would write it: before the first key that sorts after it, its
    // values in name order.
    std::stable_sort(added.begin(), added.end(),
                     [](const NewValue* a, const NewValue* b) { return CompareNames(a->name, b->name) < 0; });
    std::string block = "\n[" + EscapedKeyPath(key) + "] " + now.seconds + "\n" + now.time + "\n";
    for (const NewValue* v : added) block += ValueNameText(v->name) + v->data;
    std::size_t pos = f.lines.size();
    for (const auto& s : f.sections) {
      if (s.valid && ComparePaths(s.path, key) > 0) {
        pos = s.header;
        break;
      }
    }
    // Keep the blank line that separates the keys in front of the key that follows.
    if (pos > 1 && Text(f.lines[pos - 1]).empty()) --pos;
    before[pos] += block;
  } else if (!added.empty()) {
    // New values go into the key's last section, each before the first value that sorts after
    // it, as Wine adds one; the later ones see the earlier ones in their places.
    Owner& owner = owners.back();
    touched.back() = true;
    struct Slot {
      const Name* name;
      const Value* existing;  // nullptr: a new value
      const NewValue* added;
    };
    std::vector<Slot> order;
    order.reserve(owner.body.values.size() + added.size());
    for (const auto& v : owner.body.values) order.push_back({&v.name, &v, nullptr});
    for (const NewValue* a : added) {
      auto at = std::find_if(order.begin(), order.end(),
                             [&](const Slot& s) { return CompareNames(*s.name, a->name) > 0; });
      order.insert(at, {&a->name, nullptr, a});
    }
    std::string pending;
    for (const auto& s : order) {
      if (s.added != nullptr) {
        pending += ValueNameText(s.added->name) + s.added->data;
      } else if (!pending.empty()) {
        before[s.existing->first] += pending;
        pending.clear();
      }
    }
    if (!pending.empty()) before[owner.body.contentEnd] += pending;
  }
  for (std::size_t o = 0; o < owners.size(); ++o)
    if (touched[o]) Touch(f, *owners[o].section, owners[o].body, now, replaced);
  if (before.empty() && replaced.empty()) return std::nullopt;

  std::size_t size = 0;
  for (const auto& l : f.lines) size += l.size();
  for (const auto& [i, text] : before) size += text.size() + 1;
  std::string out;
  out.reserve(size);
  auto b = before.begin();
  auto r = replaced.begin();
  for (std::size_t i = 0; i < f.lines.size(); ++i) {
    if (b != before.end() && b->first == i) out += (b++)->second;
    if (r != replaced.end() && r->first == i) out += (r++)->second;
    else out += f.lines[i];
  }
  if (b != before.end()) {
    if (!out.empty() && out.back() != '\n') out += '\n';
    out += b->second;
  }
  return out;
}

// ---- Taking changes back ------------------------------------------------------------------------

std::string ValueData(const RegFile& f, const Value& v) {
  std::string all;
  for (std::size_t i = v.first; i < v.end; ++i) all += f.lines[i];
  std::size_t at = SkipSpaces(all, 0);
  Name ignored;
  // The name, the "=" and the blanks after it.
  if (at >= all.size() || !ParseValueName(all, at, ignored)) return {};
  return all.substr(at);
}

namespace {

std::string Joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l;
  return out;
}

}  // namespace

std::optional<std::string> WithoutValue(const RegFile& f, const KeyPath& key, const Name& name) {
  std::vector<bool> drop(f.lines.size(), false);
  bool any = false;
  for (const auto& s : f.sections) {
    if (!s.valid || !SamePath(s.path, key)) continue;
    for (const Value& v : ParseBody(f, s).values) {
      if (!SameName(v.name, name)) continue;
      for (std::size_t i = v.first; i < v.end; ++i) drop[i] = true;
      any = true;
    }
  }
  if (!any) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < f.lines.size(); ++i)
    if (!drop[i]) out += f.lines[i];
  return out;
}

std::optional<std::string> WithoutEmptyKey(const RegFile& f, const KeyPath& key) {
  std::vector<bool> drop(f.lines.size(), false);
  bool any = false;
  for (const auto& s : f.sections) {
    if (!s.valid || !IsWithin(s.path, key)) continue;
    if (!SamePath(s.path, key)) return std::nullopt;  // a key below it: not empty
    const Body body = ParseBody(f, s);
    if (!body.values.empty()) return std::nullopt;
    // The key's lines and the blank line in front of it, as a new key is inserted; the blank line
    // after it separates the keys around it.
    std::size_t first = s.header;
    if (first > 0 && Text(f.lines[first - 1]).empty()) --first;
    for (std::size_t i = first; i < std::max(body.contentEnd, s.header + 1); ++i) drop[i] = true;
    any = true;
  }
  if (!any) return std::nullopt;
  std::vector<std::string> kept;
  for (std::size_t i = 0; i < f.lines.size(); ++i)
    if (!drop[i]) kept.push_back(f.lines[i]);
  return Joined(kept);
}

}  // namespace winereg
