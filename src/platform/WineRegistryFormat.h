#pragma once
// Wine's registry text format (system.reg, user.reg): the parser, Wine's escapes and name order,
// and the text of a file with values set. Lines the parser does not understand are kept byte for
// byte, and so is every line a change does not touch.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Registry.h"

namespace winereg {

// Names and texts as Wine holds them: UTF-16 code units.
using Name = std::u16string;
using KeyPath = std::vector<Name>;

// UTF-8 to UTF-16; a byte that starts no valid sequence stands for itself (Latin-1), as Wine reads it.
Name Utf8ToUtf16(std::string_view s);
// A lone surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view s);

// Wine's order of key and value names: upper-cased code units, then length.
int CompareNames(std::u16string_view a, std::u16string_view b);
bool SameName(std::u16string_view a, std::u16string_view b);
KeyPath SplitPath(std::u16string_view full);

// Text as Wine escapes it; the delimiters get a backslash.
std::string Escape(std::u16string_view s, std::string_view delimiters);
// Reads text as Wine escapes it from s[pos] up to endChar; pos ends just past it. False when the
// text ends before endChar.
bool ParseEscaped(std::string_view s, std::size_t& pos, char endChar, Name& out);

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

RegFile Parse(std::string_view content);
Body ParseBody(const RegFile& f, const Section& s);
// The text of an empty file of a root key, as Wine starts one.
std::string NewFile(RootKey root);

// A 32-bit program in a 64-bit prefix sees HKLM\Software\X at Software\Wow6432Node\X.
KeyPath View(RootKey root, const KeyPath& path, const RegFile& f);
// A key exists when it or a key below it has lines: Wine makes the parents of every key it loads.
bool KeyExists(const RegFile& f, const KeyPath& path);
// The value's last definition, the one that counts when Wine loads the file.
std::optional<Value> FindValue(const RegFile& f, const KeyPath& path, const Name& name);

// The time of a change, in the two forms a key carries it.
struct Stamp {
  std::string seconds;  // after the key's closing bracket: seconds since 1970
  std::string time;     // the "#time=" line: 100-ns ticks since 1601 in hex
};
Stamp Now();

struct NewValue {
  Name name;
  std::string data;  // the text after "=", with its line end
};
std::string StringData(std::u16string_view text);
std::string DwordData(std::uint32_t value);

// The file's text with the values set in the key, the key made when it is missing; nullopt when
// the file already says all that. Each value replaces its last definition, keeping the name's
// letter case, or is added in name order, as Wine writes it; a name given twice takes the later
// data. Only the changed keys get the new time.
std::optional<std::string> WithValues(const RegFile& f, const KeyPath& key, const std::vector<NewValue>& values,
                                      const Stamp& now);

// For taking changes back: the data of a value as its lines hold it (the text after "=", with the
// line ends); the file's text without any definition of a value, or without a key that holds no
// values and has no keys below it (nullopt when there is nothing to remove).
std::string ValueData(const RegFile& f, const Value& v);
std::optional<std::string> WithoutValue(const RegFile& f, const KeyPath& key, const Name& name);
std::optional<std::string> WithoutEmptyKey(const RegFile& f, const KeyPath& key);

}  // namespace winereg
