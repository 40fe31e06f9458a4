/*
 * Byte-string helpers: ASCII-only case folding and comparison, line splitting, the parts of
 * Windows paths, and the control-character check for file names. CompareTextAscii is the one
 * ordering that SameTextAscii and the sorted TStringList build on.
 */
#include "platform/Text.h"

#include <cstdio>

#include "platform/InstallError.h"

std::string UpperAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

int CompareTextAscii(std::string_view a, std::string_view b) {
  const std::size_t n = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    // Only a to z are folded. Bytes from 0x80 up compare as unsigned values, unchanged.
    if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 32);
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  // A prefix sorts first: "AB" comes before "abc".
  return a.size() < b.size() ? -1 : 1;
}

bool SameTextAscii(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CompareTextAscii(a, b) == 0;
}

std::vector<std::string> SplitLines(std::string_view content) {
  std::vector<std::string> lines;
  std::size_t start = 0, i = 0;
  while (i < content.size()) {
    const char c = content[i];
    if (c == '\r' || c == '\n') {
      lines.emplace_back(content.substr(start, i - start));
      // CR LF counts as one end. For example, "a\r\n\rb" gives "a", "" and "b".
      if (c == '\r' && i + 1 < content.size() && content[i + 1] == '\n') ++i;
      start = ++i;
    } else {
      ++i;
    }
  }
  // Content that ends in a line end adds no empty last line.
  if (start < content.size()) lines.emplace_back(content.substr(start));
  return lines;
}

std::string ExtractFilePath(std::string_view path) {
  const auto pos = path.rfind('\\');
  // The trailing backslash is kept. A path without one, such as "C:x", gives an empty folder.
  return pos == std::string_view::npos ? std::string() : std::string(path.substr(0, pos + 1));
}

std::string ExtractFileName(std::string_view path) {
  // A colon also ends the folder part, so "C:Game.exe" gives "Game.exe".
  const auto pos = path.find_last_of("\\:");
  return std::string(pos == std::string_view::npos ? path : path.substr(pos + 1));
}

bool ValidWindowsPath(std::string_view name) {
  for (char c : name)
    if (static_cast<unsigned char>(c) < 0x20) return false;
  return true;
}

void CheckWindowsName(std::string_view name, std::string_view what) {
  if (ValidWindowsPath(name)) return;
  std::string shown;
  for (char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20) {
      char escaped[8];
      // For example, a tab is shown as \x09.
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      shown += escaped;
    } else {
      shown += c;
    }
  }
  throw InstallError(std::string(what) + " \"" + shown + "\" holds a control character, which no file name may hold");
}
