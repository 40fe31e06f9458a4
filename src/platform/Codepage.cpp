/*
 * Converts between ANSI code-page bytes and UTF-8 through iconv, and compares names without case
 * in both schemes. UTF-8 names fold by decoding each character, upper-casing it in a UTF-8 locale
 * and re-encoding it. ANSI texts go through a 256-entry upper-case table per code page, built by
 * round trips through AnsiToUtf8 and Utf8ToAnsi and cached under a mutex.
 */
#include "platform/Codepage.h"

#include <iconv.h>
#include <locale.h>
#include <wctype.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "platform/LinuxFileSystem.h"

namespace {

std::string CodePageName(int codePage) { return "CP" + std::to_string(codePage); }

// Both converters return ASCII input as it is, without opening iconv.
bool IsAscii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// Runs iconv over the whole input; an unconvertible input byte goes through fallback().
template <typename Fallback>
std::string Convert(std::string_view in, const char* to, const char* from, Fallback fallback) {
  iconv_t cd = iconv_open(to, from);
  // When iconv does not know the pair, the input comes back unconverted.
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(in);
  std::string out;
  out.reserve(in.size() * 2);
  char* src = const_cast<char*>(in.data());
  std::size_t left = in.size();
  char buf[256];
  while (left > 0) {
    char* dst = buf;
    std::size_t room = sizeof buf;
    // Output goes through a 256-byte buffer. E2BIG only means the buffer filled, so what was made
    // is appended and iconv runs again. Any other failure hands the rest of the input to fallback,
    // which must move src on.
    const std::size_t r = iconv(cd, &src, &left, &dst, &room);
    out.append(buf, static_cast<std::size_t>(dst - buf));
    if (r == static_cast<std::size_t>(-1) && errno != E2BIG) {
      fallback(out, src, left);  // consumes at least one byte
    }
  }
  iconv_close(cd);
  return out;
}

// A continuation byte, or a byte that no valid sequence starts with, counts as 1, so the caller
// steps over it alone.
std::size_t Utf8SequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 1;
}

// Decodes one UTF-8 character; invalid bytes decode as themselves.
char32_t NextChar(std::string_view s, std::size_t& i) {
  const unsigned char lead = static_cast<unsigned char>(s[i]);
  const std::size_t n = Utf8SequenceLength(lead);
  // A sequence cut off by the end of the string yields its lead byte as one character.
  if (n == 1 || i + n > s.size()) {
    ++i;
    return lead;
  }
  // The mask keeps the lead's payload bits (0x1F, 0x0F, 0x07 for 2, 3, 4 bytes). For C3 A9 it
  // gives 0x03, then (0x03 << 6) | 0x29 = U+00E9.
  char32_t c = lead & (0x7F >> n);
  for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += n;
  return c;
}

locale_t Utf8Locale() {
  static locale_t loc = [] {
    // Built once; the plain C locale is used when C.UTF-8 is missing.
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return l != static_cast<locale_t>(0) ? l : newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(0));
  }();
  return loc;
}


using UpperTable = std::array<unsigned char, 256>;

// Each byte's upper case in the code page: the byte's character upper-cased in Unicode, kept only
// when the code page holds the result as one byte that converts back to it.
UpperTable BuildUpperTable(int codePage) {
  UpperTable table{};
  const locale_t loc = Utf8Locale();
  for (unsigned b = 0; b < 256; ++b) {
    table[b] = static_cast<unsigned char>(b >= 'a' && b <= 'z' ? b - 32 : b);
    if (b < 0x80) continue;
    const std::string utf8 = AnsiToUtf8(std::string(1, static_cast<char>(b)), codePage);
    std::size_t i = 0;
    const char32_t c = NextChar(utf8, i);
    const auto upper = static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), loc));
    // A character with no distinct upper case keeps its byte.
    if (upper == c) continue;
    const std::string back = Utf8ToAnsi(EncodeUtf8(upper), codePage);
    // A character the code page lacks comes back as a single '?', which fails the second test, so
    // the byte stays unmapped. In 1252, 0xE9 gives U+00E9, then U+00C9, then 0xC9.
    if (back.size() == 1 && AnsiToUtf8(back, codePage) == EncodeUtf8(upper))
      table[b] = static_cast<unsigned char>(back[0]);
  }
  return table;
}

// Built once per code page.
const UpperTable& UpperTableFor(int codePage) {
  static std::mutex mutex;
  static std::map<int, UpperTable> tables;
  const std::lock_guard<std::mutex> lock(mutex);
  auto it = tables.find(codePage);
  // std::map never moves its elements, so the returned reference stays valid as other code pages
  // are added.
  if (it == tables.end()) it = tables.emplace(codePage, BuildUpperTable(codePage)).first;
  return it->second;
}

}  // namespace

std::string AnsiToUtf8(std::string_view ansi, int codePage) {
  if (IsAscii(ansi)) return std::string(ansi);
  // Bytes the code page leaves undefined keep their Latin-1 meaning, so no name is lost.
  return Convert(ansi, "UTF-8", CodePageName(codePage).c_str(),
                 [](std::string& out, char*& src, std::size_t& left) {
                   // The byte becomes the UTF-8 of the code point with its own value: for 0x98,
                   // 0xC0|2 = 0xC2 and 0x80|0x18 = 0x98.
                   const unsigned char b = static_cast<unsigned char>(*src);
                   out += static_cast<char>(0xC0 | (b >> 6));
                   out += static_cast<char>(0x80 | (b & 0x3F));
                   ++src;
                   --left;
                 });
}

std::string Utf8ToAnsi(std::string_view utf8, int codePage) {
  if (IsAscii(utf8)) return std::string(utf8);
  return Convert(utf8, CodePageName(codePage).c_str(), "UTF-8",
                 [](std::string& out, char*& src, std::size_t& left) {
                   std::size_t n = Utf8SequenceLength(static_cast<unsigned char>(*src));
                   // The whole unconvertible sequence becomes one '?'. n is cut to what is left,
                   // so a sequence truncated at the end is not read past.
                   if (n > left) n = left;
                   out += '?';
                   src += n;
                   left -= n;
                 });
}

int OemCodePageFor(int ansiCodePage) {
  // Only these ANSI pages have their own OEM page; any other, 1252 included, gives 850.
  switch (ansiCodePage) {
    case 1250: return 852;
    case 1251: return 866;
    case 1253: return 737;
    case 1254: return 857;
    case 1257: return 775;
    default: return 850;
  }
}

int CodePageForLocale(std::string_view localeCode) {
  if (!localeCode.empty()) {
    // The primary language is the low ten bits of the locale identifier.
    const unsigned long lcid = std::strtoul(std::string(localeCode).c_str(), nullptr, 16);
    // For "00000419", 0x419 & 0x3FF = 0x19 gives 1251; "00000409" gives 0x09 and so 1252. Text
    // strtoul cannot read gives 0, and so 1252.
    const unsigned long primary = lcid & 0x3FF;
    switch (primary) {
      case 0x19:  // Russian
      case 0x22:  // Ukrainian
      case 0x23:  // Belarusian
      case 0x02:  // Bulgarian
      case 0x1A:  // Serbian
        return 1251;
      default:
        return 1252;
    }
  }
  // LC_ALL wins over LANG, and only the first two letters count: "ru_RU.UTF-8" gives 1251, while
  // an unset variable gives 1252.
  const char* lang = std::getenv("LC_ALL");
  if (lang == nullptr || *lang == '\0') lang = std::getenv("LANG");
  if (lang != nullptr && (std::strncmp(lang, "ru", 2) == 0 || std::strncmp(lang, "uk", 2) == 0 ||
                          std::strncmp(lang, "be", 2) == 0 || std::strncmp(lang, "bg", 2) == 0))
    return 1251;
  return 1252;
}

bool SameNameUtf8(std::string_view a, std::string_view b) { return FoldNameUtf8(a) == FoldNameUtf8(b); }

std::string FoldNameUtf8(std::string_view name) {
  std::string folded;
  folded.reserve(name.size());
  const locale_t loc = Utf8Locale();
  std::size_t i = 0;
  while (i < name.size()) {
    const unsigned char lead = static_cast<unsigned char>(name[i]);
    if (lead < 0x80) {
      folded += static_cast<char>(lead >= 'a' && lead <= 'z' ? lead - 32 : lead);
      ++i;
      continue;
    }
    // Invalid bytes decode as themselves; every character is written back in the same scheme,
    // which keeps two different sequences of characters apart.
    const auto c = static_cast<char32_t>(towupper_l(static_cast<wint_t>(NextChar(name, i)), loc));
    // The upper-case form is re-encoded in as many bytes as its value needs. A lone 0x80 decodes
    // as U+0080 and is written as 0xC2 0x80.
    if (c < 0x80) {
      folded += static_cast<char>(c);
    } else if (c < 0x800) {
      folded += static_cast<char>(0xC0 | (c >> 6));
      folded += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      folded += static_cast<char>(0xE0 | (c >> 12));
      folded += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      folded += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      folded += static_cast<char>(0xF0 | ((c >> 18) & 0x07));
      folded += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      folded += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      folded += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return folded;
}

int AnsiCodePageOf(const FileSystem& fs) {
  // Goes through the virtual FileSystem::CodePage, whose default is 1252.
  return fs.CodePage();
}

std::string UpperAnsi(std::string_view s, int codePage) {
  const UpperTable& table = UpperTableFor(codePage);
  std::string out(s);
  // One table lookup per byte, so the result keeps the length of s.
  for (char& c : out) c = static_cast<char>(table[static_cast<unsigned char>(c)]);
  return out;
}

bool SameTextAnsi(std::string_view a, std::string_view b, int codePage) {
  // Upper-casing keeps lengths, so texts of different sizes never match.
  if (a.size() != b.size()) return false;
  const UpperTable& table = UpperTableFor(codePage);
  for (std::size_t i = 0; i < a.size(); ++i)
    if (table[static_cast<unsigned char>(a[i])] != table[static_cast<unsigned char>(b[i])]) return false;
  return true;
}

std::string EncodeUtf8(char32_t c) {
  std::string out;
  // The shortest form is picked by range: U+00C9 is below 0x800 and gives 0xC3 0x89.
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
  return out;
}
