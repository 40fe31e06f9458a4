#pragma once
// Conversion between the installer's 8-bit texts (a Windows ANSI code page) and the host's UTF-8.
#include <string>
#include <string_view>

class FileSystem;

// 1251 for Russian, 1252 for Western languages.
std::string AnsiToUtf8(std::string_view ansi, int codePage);
// Characters the code page lacks become '?'.
std::string Utf8ToAnsi(std::string_view utf8, int codePage);

// The OEM code page of the locales whose ANSI code page is given (866 for 1251, 850 for 1252): the
// one DOS and Windows archivers wrote 8-bit member names in.
int OemCodePageFor(int ansiCodePage);

// The ANSI code page that goes with a Windows locale code such as "00000419" (Russian gives 1251,
// others 1252); an empty code falls back to the host's LANG.
int CodePageForLocale(std::string_view localeCode);

// Case-insensitive comparison of two UTF-8 names, as Windows compares file names.
bool SameNameUtf8(std::string_view a, std::string_view b);
// The form of a UTF-8 name that SameNameUtf8 compares: each character upper-cased. Two names are
// the same name exactly when their folded forms are equal, so folded names can key an index.
std::string FoldNameUtf8(std::string_view name);

// The ANSI code page of the installer's texts, as the file system adapter was given it; 1252 for
// other file systems.
int AnsiCodePageOf(const FileSystem& fs);

// Upper-casing as the user's locale does it for its ANSI code page: every letter the code page
// holds in both cases (Cyrillic in 1251, accented Latin letters in 1252), one byte for one.
std::string UpperAnsi(std::string_view s, int codePage);
// Equal after UpperAnsi: how file, member and language names are compared without case.
bool SameTextAnsi(std::string_view a, std::string_view b, int codePage);

// One character in UTF-8 (no check: the caller gives a valid code point).
std::string EncodeUtf8(char32_t c);
