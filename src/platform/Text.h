#pragma once
// Byte-string helpers with the installer's rules: ASCII-only case folding, fixed-capacity texts,
// text files whose lines end in CR LF, LF or CR.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

std::string UpperAscii(std::string_view s);
bool SameTextAscii(std::string_view a, std::string_view b);   // equal after ASCII upper-casing
int CompareTextAscii(std::string_view a, std::string_view b); // <0, 0, >0 after ASCII upper-casing

// Splits file content into lines; a line ends at CR LF, LF or CR. A final line without an end
// counts; an empty content has no lines.
std::vector<std::string> SplitLines(std::string_view content);

// The folder part of a Windows path: everything up to and including the last backslash.
std::string ExtractFilePath(std::string_view path);
// The file-name part: the text after the last backslash or colon.
std::string ExtractFileName(std::string_view path);

// True when name holds no character that no Windows file name may hold: NUL and the other
// control characters 0x01-0x1F. The host's calls end a name at a NUL, so such a name would act on
// another file than the one written.
bool ValidWindowsPath(std::string_view name);
// Throws InstallError naming what (e.g. "The action script's name") and the name, its control
// characters shown as \xNN, when ValidWindowsPath fails.
void CheckWindowsName(std::string_view name, std::string_view what);

// A value with a maximum length: anything longer is cut when stored.
template <std::size_t N>
class ShortString {
 public:
  ShortString() = default;
  ShortString(std::string_view s) { assign(s); }  // NOLINT: stores like the field it models
  ShortString& operator=(std::string_view s) { assign(s); return *this; }
  const std::string& str() const { return value_; }
  operator const std::string&() const { return value_; }  // NOLINT
  bool empty() const { return value_.empty(); }
  std::size_t size() const { return value_.size(); }
  static constexpr std::size_t capacity = N;

 private:
  void assign(std::string_view s) { value_.assign(s.substr(0, N)); }
  std::string value_;
};
