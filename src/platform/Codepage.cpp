#include "platform/Codepage.h"

#include <iconv.h>
#include <locale.h>
#include <wctype.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

std::string CodePageName(int codePage) { return "CP" + std::to_string(codePage); }

bool IsAscii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// Runs iconv over the whole input; an unconvertible input byte goes through fallback().
template <typename Fallback>
std::string Convert(std::string_view in, const char* to, const char* from, Fallback fallback) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(in);
  std::string out;
  out.reserve(in.size() * 2);
  char* src = const_cast<char*>(in.data());
  std::size_t left = in.size();
  char buf[256];
  while (left > 0) {
    char* dst = buf;
    std::size_t room = sizeof buf;
    const std::size_t r = iconv(cd, &src, &left, &dst, &room);
    out.append(buf, static_cast<std::size_t>(dst - buf));
    if (r == static_cast<std::size_t>(-1) && errno != E2BIG) {
      fallback(out, src, left);  // consumes at least one byte
    }
  }
  iconv_close(cd);
  return out;
}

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
  if (n == 1 || i + n > s.size()) {
    ++i;
    return lead;
  }
  char32_t c = lead & (0x7F >> n);
  for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += n;
  return c;
}

locale_t Utf8Locale() {
  static locale_t loc = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return l != static_cast<locale_t>(0) ? l : newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(0));
  }();
  return loc;
}

}  // namespace

std::string AnsiToUtf8(std::string_view ansi, int codePage) {
  if (IsAscii(ansi)) return std::string(ansi);
  // Bytes the code page leaves undefined keep their Latin-1 meaning, so no name is lost.
  return Convert(ansi, "UTF-8", CodePageName(codePage).c_str(),
                 [](std::string& out, char*& src, std::size_t& left) {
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
                   if (n > left) n = left;
                   out += '?';
                   src += n;
                   left -= n;
                 });
}

int CodePageForLocale(std::string_view localeCode) {
  if (!localeCode.empty()) {
    // The primary language is the low ten bits of the locale identifier.
    const unsigned long lcid = std::strtoul(std::string(localeCode).c_str(), nullptr, 16);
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
