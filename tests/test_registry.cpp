/*
 * Tests a registry layer that reads and edits Wine's text registry files, system.reg for
 * LocalMachine and user.reg for CurrentUser, and a codec that converts value data between those
 * files and regedit's UTF-16 .reg files. Most tests copy a sample prefix into a temporary folder,
 * act through WineRegistry, and then compare the resulting file text with the expected text.
 * Lines, KeyHeaders and MaskStamps cut a file into lines and blank out the time stamps of the keys
 * a test changed, so the rest can be compared byte for byte. LockHolder and forked children play a
 * running Wine server or a second writer, so the tests can check that writes wait and fail with a
 * reason. PrefixLookup saves the environment variables that FindWinePrefix reads and restores them
 * after each test.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "platform/InstallError.h"
#include "platform/Text.h"
#include "platform/WinePrefix.h"
#include "platform/WineRegedit.h"
#include "platform/WineRegistry.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

// IB_TEST_DATA_DIR comes from the build. The fixture only copies from this sample prefix, so no
// test changes it.
const fs::path kData = fs::path(IB_TEST_DATA_DIR) / "wine-prefix";

// LocalMachine paths are given without Wow6432Node. The tests expect them to resolve to the
// Wow6432Node branch that the file stores.
const std::string kOrvanex = "Software\\Orvanex\\Valmora\xAE III\\1.0";  // ® in CP1252
const std::string kTarnwell = "Software\\Tarnwell\\Valmora III\\3.5";
// "MicroSoft" differs in case from the header in user.reg, so every lookup through this constant
// also depends on case-insensitive matching.
const std::string kShellFolders = "Software\\MicroSoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";

// Values of the other types and the escapes Wine writes, as a key of the 32-bit view.
const std::string kValueKinds =
    "\n[Software\\\\Wow6432Node\\\\Testing\\\\Kinds] 1797120900\n"
    "#time=1dd8a96da8ee01b\n"
    "@=\"default text\"\n"
    "\"Binary\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,\\\n"
    "  16,17,18,19\n"
    "\"Escaped\"=\"quote \\\" backslash \\\\ tab\\t e\\xe9 ae\\x00e6f zh\\x416 snow\\x2603\"\n"
    "\"Expand\"=str(2):\"%ProgramFiles%\\\\Valmora\"\n"
    "\"Multi\"=hex(7):61,00,00,00,00,00\n"
    "\"Number\"=dword:0000000a\n"
    "\"Raw\"=\"caf\xC3\xA9\"\n";

// A copy of the test prefix in a temp folder.
struct RegistryPrefix : ::testing::Test {
  // Members are initialised in declaration order, so dir must stay first: prefix, system and user
  // are all built from it.
  TempDir dir;
  fs::path prefix = dir.path() / "prefix";
  fs::path system = prefix / "system.reg";
  fs::path user = prefix / "user.reg";
  // Each test edits its own copies, so a test's writes never reach the shared sample files or the
  // next test.
  void SetUp() override {
    fs::create_directories(prefix);
    fs::copy_file(kData / "system.reg", system);
    fs::copy_file(kData / "user.reg", user);
  }
};

// Each piece keeps its '\n', so joining the pieces gives back the text exactly. A last line
// without a newline is kept as it is, and empty text gives no lines. For example, "a\nb" gives
// {"a\n", "b"}.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t nl = text.find('\n', start);
    const std::size_t end = nl == std::string::npos ? text.size() : nl + 1;
    lines.push_back(text.substr(start, end - start));
    start = end;
  }
  return lines;
}

// The "[...]" lines of a file, in order, without their time stamps.
std::vector<std::string> KeyHeaders(const std::string& text) {
  // The header is cut just after the ']' that comes before the first "] ", which drops the time
  // stamp that follows it.
  std::vector<std::string> keys;
  for (const auto& line : Lines(text))
    if (!line.empty() && line[0] == '[') keys.push_back(line.substr(0, line.find("] ") + 1));
  return keys;
}

// The file with the time stamps of the given keys masked, so that two versions can be compared
// byte for byte everywhere else.
std::string MaskStamps(const std::string& text, const std::vector<std::string>& keys) {
  // inTouchedKey lasts until the next header, so every section of a touched key is masked,
  // including a second one. For example, with keys {"[A]"}, "[A] 17\n#time=1d\n" becomes "[A]
  // *\n#time=*\n". A "#time=" line under any other key stays as it is.
  std::string out;
  bool inTouchedKey = false;
  for (const auto& line : Lines(text)) {
    if (!line.empty() && line[0] == '[') {
      const std::string key = line.substr(0, line.find("] ") + 1);
      inTouchedKey = std::find(keys.begin(), keys.end(), key) != keys.end();
      out += inTouchedKey ? key + " *\n" : line;
    } else if (inTouchedKey && line.rfind("#time=", 0) == 0) {
      out += "#time=*\n";
    } else {
      out += line;
    }
  }
  return out;
}

// Only the first match is replaced. When there is none, a non-fatal failure names the missing text
// and the text comes back unchanged.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  const auto pos = text.find(from);
  EXPECT_NE(pos, std::string::npos) << from;
  if (pos != std::string::npos) text.replace(pos, from.size(), to);
  return text;
}

// Returns nullopt both when the key is missing and when the value is missing or is not a string,
// because the key is opened without creating it.
std::optional<std::string> ReadString(Registry& reg, RootKey root, const std::string& key, const std::string& name) {
  auto k = reg.OpenKey(root, key, false);
  if (!k) return std::nullopt;
  return k->ReadString(name);
}

// Holds a Wine server's lock on a file from another process, as a running server does.
class LockHolder {
 public:
  // fcntl record locks never conflict with locks of the same process, so the lock is taken in a
  // forked child to be seen as another process's lock. The child writes 'y' or 'n' on ready once
  // it has tried the lock. It then blocks on release until the parent closes the write end, and on
  // exiting its lock ends.
  explicit LockHolder(const fs::path& lockFile) {
    int ready[2], release[2];
    if (::pipe(ready) != 0 || ::pipe(release) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(release[1]);
      // O_CREAT makes the lock file if the test did not create it first.
      const int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT, 0600);
      struct flock fl{};
      fl.l_type = F_WRLCK;
      fl.l_whence = SEEK_SET;
      // l_start is zero from value-initialisation, so the lock covers the file's first byte only.
      fl.l_len = 1;
      const char ok = (fd >= 0 && ::fcntl(fd, F_SETLK, &fl) == 0) ? 'y' : 'n';
      // _exit skips the atexit handlers and destructors that the child inherited from the test
      // process.
      if (::write(ready[1], &ok, 1) != 1) ::_exit(1);
      char c;
      // read returns 0 only at end of file, which comes once every write end is closed. That is
      // why the child closed release[1] above and the parent closes its copy in Release.
      while (::read(release[0], &c, 1) > 0) {
      }
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    release_ = release[1];
    char ok = 'n';
    // A 'n' from the child, or a short read, means the lock was not taken, and the constructor
    // throws.
    if (::read(ready[0], &ok, 1) != 1 || ok != 'y') throw std::runtime_error("the lock was not taken");
    ::close(ready[0]);
  }
  ~LockHolder() { Release(); }
  // Safe to call twice: pid_ becomes -1 after the first call. waitpid returns only after the child
  // has exited, so the lock has ended by the time Release returns.
  void Release() {
    if (pid_ <= 0) return;
    ::close(release_);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
};

// A Wine server names its folder after the prefix's device and inode numbers in hex. For example,
// device 0x803 and inode 0x1a2b give "server-803-1a2b".
std::string ServerFolderName(const fs::path& prefix) {
  struct stat st{};
  EXPECT_EQ(::stat(prefix.c_str(), &st), 0);
  char name[64];
  std::snprintf(name, sizeof name, "server-%llx-%llx", static_cast<unsigned long long>(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  return name;
}

}  // namespace

TEST_F(RegistryPrefix, ReadsTheGameKeysThroughThe32BitViewOfA64BitPrefix) {
  WineRegistry reg(prefix.string());
  // The path has no Wow6432Node, yet the value is found in the 32-bit branch of system.reg.
  EXPECT_EQ(ReadString(reg, RootKey::LocalMachine, kOrvanex, "AppPath"), "C:\\Games\\Valmora III\\");
  // Key and value names match in any case, ® included.
  EXPECT_EQ(ReadString(reg, RootKey::LocalMachine, "SOFTWARE\\orvanex\\VALMORA\xAE iii\\1.0", "apppath"),
            "C:\\Games\\Valmora III\\");
  auto tarnwell = reg.OpenKey(RootKey::LocalMachine, kTarnwell, false);
  ASSERT_TRUE(tarnwell);
  EXPECT_EQ(tarnwell->ReadString("Yrn_Version"), "3.58f");
  EXPECT_EQ(tarnwell->ReadDword("Count"), 100u);
  // A value of the other type reads as absent rather than being converted, in both directions.
  EXPECT_EQ(tarnwell->ReadString("Count"), std::nullopt);
  EXPECT_EQ(tarnwell->ReadDword("Yrn_Version"), std::nullopt);
  EXPECT_EQ(tarnwell->ReadString("Missing"), std::nullopt);
  // The explicit 32-bit branch is the same key; parents exist without a line of their own.
  EXPECT_EQ(ReadString(reg, RootKey::LocalMachine, "Software\\Wow6432Node\\Tarnwell\\Valmora III\\3.5", "Yrn_Version"),
            "3.58f");
  // Software\Tarnwell has no header line of its own; it exists only because a key below it does.
  EXPECT_TRUE(reg.OpenKey(RootKey::LocalMachine, "Software\\Tarnwell", false));
  // "Valmora" is only the start of the element "Valmora III", and whole elements must match.
  EXPECT_FALSE(reg.OpenKey(RootKey::LocalMachine, "Software\\Tarnwell\\Valmora", false));
  EXPECT_FALSE(reg.OpenKey(RootKey::LocalMachine, "Software\\Nobody", false));

  // The current user's keys are not redirected.
  EXPECT_EQ(ReadString(reg, RootKey::CurrentUser, kShellFolders, "Desktop"), "C:\\users\\root\\Desktop");
  EXPECT_EQ(ReadString(reg, RootKey::CurrentUser, kShellFolders, "Programs"),
            "C:\\users\\root\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs");
  // Asking for Wow6432Node under CurrentUser finds nothing, since that branch exists only on the
  // machine side.
  EXPECT_FALSE(reg.OpenKey(RootKey::CurrentUser, "Software\\Wow6432Node\\Microsoft", false));
  EXPECT_EQ(ReadString(reg, RootKey::CurrentUser, "Control Panel\\International", "Locale"), "00000409");
  // The sample user.reg sets Locale 00000409, which gives code page 1252.
  EXPECT_EQ(AnsiCodePageOfPrefix(prefix.string()), 1252);
}

TEST_F(RegistryPrefix, ReadsStringsAndDwordsAndLeavesOtherTypesAlone) {
  // The appended text starts with a newline, so the new key follows a blank line as Wine's own
  // keys do.
  WriteHostFile(system, ReadHostFile(system) + kValueKinds);
  const std::string key = "Software\\Testing\\Kinds";
  struct Case {
    const char* name;
    std::optional<std::string> text;
    std::optional<std::uint32_t> number;
  };
  // The empty name is the default value "@". The expected texts show that characters the code page
  // lacks read as "?". They also show that a \x escape stops after at most four hex digits, which
  // is why "f" follows. Raw UTF-8 bytes are converted to the code page, and str(2) data reads as a
  // string. Binary and hex(7) data give neither a string nor a number.
  const Case cases[] = {
      {"", "default text", std::nullopt},
      {"Escaped", "quote \" backslash \\ tab\t e\xE9 ae\xE6" "f zh? snow?", std::nullopt},
      {"Expand", "%ProgramFiles%\\Valmora", std::nullopt},
      {"Raw", "caf\xE9", std::nullopt},
      {"Number", std::nullopt, 10u},
      {"Binary", std::nullopt, std::nullopt},
      {"Multi", std::nullopt, std::nullopt},
  };
  WineRegistry reg(prefix.string());
  auto k = reg.OpenKey(RootKey::LocalMachine, key, false);
  ASSERT_TRUE(k);
  for (const auto& c : cases) {
    EXPECT_EQ(k->ReadString(c.name), c.text) << c.name;
    EXPECT_EQ(k->ReadDword(c.name), c.number) << c.name;
  }
  // In the Cyrillic code page the same escapes give other bytes.
  WineRegistry cyrillic(prefix.string(), 1251);
  EXPECT_EQ(ReadString(cyrillic, RootKey::LocalMachine, key, "Escaped"),
            "quote \" backslash \\ tab\t e? ae?f zh\xC6 snow?");
}

// What an undo keeps of a value and writes back: its data as the file holds it, of any type.
TEST_F(RegistryPrefix, AValueReadRawIsWrittenBackAsItWas) {
  WriteHostFile(system, ReadHostFile(system) + kValueKinds);
  const std::string before = ReadHostFile(system);
  WineRegistry reg(prefix.string());
  auto k = reg.OpenKey(RootKey::LocalMachine, "Software\\Testing\\Kinds", false);
  ASSERT_TRUE(k);
  // ReadRaw returns the text after "=" as the file holds it, including the newline and, for binary
  // data, the continuation line.
  EXPECT_EQ(k->ReadRaw(""), "\"default text\"\n");
  EXPECT_EQ(k->ReadRaw("number"), "dword:0000000a\n");
  EXPECT_EQ(k->ReadRaw("Binary"),
            "hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,\\\n  16,17,18,19\n");
  EXPECT_EQ(k->ReadRaw("Missing"), std::nullopt);
  for (const char* name : {"", "Binary", "Escaped", "Expand", "Multi", "Number", "Raw"}) {
    SCOPED_TRACE(name);
    const auto raw = k->ReadRaw(name);
    ASSERT_TRUE(raw);
    // Each raw form must also decode, so anything an undo keeps can be parsed as typed data.
    EXPECT_TRUE(winereg::DecodeFileData(*raw)) << *raw;
    // The value is overwritten with a string first, so the raw write has to bring back the
    // original type and spelling.
    k->WriteString(name, "changed");
    k->WriteRaw(name, *raw);
    EXPECT_EQ(k->ReadRaw(name), raw);
  }
  // Only the Kinds key's stamps may differ after the writes; every other byte of the file must be
  // as before.
  EXPECT_EQ(MaskStamps(ReadHostFile(system), {"[Software\\\\Wow6432Node\\\\Testing\\\\Kinds]"}),
            MaskStamps(before, {"[Software\\\\Wow6432Node\\\\Testing\\\\Kinds]"}));
}

TEST_F(RegistryPrefix, AWriteChangesOnlyItsOwnLines) {
  WriteHostFile(system, ReadHostFile(system) + kValueKinds);
  const std::string before = ReadHostFile(system);
  // Taken before any write, so each new stamp must be at or after these seconds.
  const auto start = std::chrono::system_clock::now();
  WineRegistry reg(prefix.string());
  // The expected text below shows ® written as the escape \xae, since the file holds non-ASCII
  // characters as escapes.
  reg.OpenKey(RootKey::LocalMachine, kOrvanex, false)->WriteString("AppPath", "D:\\Valmora\xAE III\\");
  auto tarnwell = reg.OpenKey(RootKey::LocalMachine, kTarnwell, false);
  tarnwell->WriteString("yrn_version", "3.59");  // an existing value in other case keeps its name
  // The expected text places Installed right after Count, and Zone right after Yrn_Version.
  tarnwell->WriteDword("Installed", 1);          // a new one goes in name order
  tarnwell->WriteDword("Zone", 0xFFFFFFFF);

  std::string expected = Replace(before, "\"AppPath\"=\"C:\\\\Games\\\\Valmora III\\\\\"\n",
                                 "\"AppPath\"=\"D:\\\\Valmora\\xae III\\\\\"\n");
  expected = Replace(expected, "\"Count\"=dword:00000064\n",
                     "\"Count\"=dword:00000064\n\"Installed\"=dword:00000001\n");
  expected = Replace(expected, "\"Yrn_Version\"=\"3.58f\"\n", "\"Yrn_Version\"=\"3.59\"\n\"Zone\"=dword:ffffffff\n");
  const std::vector<std::string> touched = {"[Software\\\\Wow6432Node\\\\Orvanex\\\\Valmora\\xae III\\\\1.0]",
                                            "[Software\\\\Wow6432Node\\\\Tarnwell\\\\Valmora III\\\\3.5]"};
  const std::string after = ReadHostFile(system);
  EXPECT_EQ(MaskStamps(after, touched), MaskStamps(expected, touched));

  // The changed keys carry the time of the change, as Wine writes it.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(start.time_since_epoch()).count();
  for (const auto& line : Lines(after)) {
    if (line.rfind(touched[1], 0) != 0) continue;
    EXPECT_GE(std::stoll(line.substr(touched[1].size())), seconds);
  }
  EXPECT_EQ(ReadString(reg, RootKey::LocalMachine, kOrvanex, "AppPath"), "D:\\Valmora\xAE III\\");
  EXPECT_EQ(reg.OpenKey(RootKey::LocalMachine, kTarnwell, false)->ReadDword("ZONE"), 0xFFFFFFFFu);

  // Writing the value it already has leaves the file as it is.
  tarnwell->WriteString("Yrn_Version", "3.59");
  EXPECT_EQ(ReadHostFile(system), after);
}

TEST_F(RegistryPrefix, NewKeysGoWhereWineWouldWriteThem) {
  WineRegistry reg(prefix.string());
  // Creating a key with no values still writes its header and time line.
  ASSERT_TRUE(reg.OpenKey(RootKey::LocalMachine, "Software\\Pinecrest\\Tools", true));
  auto newco = reg.OpenKey(RootKey::LocalMachine, "Software\\Newco\\Game", true);
  ASSERT_TRUE(newco);
  newco->WriteString("Zed", "last");
  newco->WriteString("alpha", "first");
  newco->WriteDword("Mid", 10);
  newco->WriteString("", "default");
  newco->WriteString("Quote", "a\"b\\c\xAE" "1 tab\t");
  // The brackets in the key name are escaped with backslashes in the header, as the expected list
  // shows.
  reg.OpenKey(RootKey::LocalMachine, "Software\\Zeta [x]", true)->WriteDword("Level", 3);

  const std::string text = ReadHostFile(system);
  const std::vector<std::string> keys = {
      "[Software\\\\Wow6432Node\\\\Newco\\\\Game]",
      "[Software\\\\Wow6432Node\\\\Orvanex\\\\Valmora\\xae III\\\\1.0]",
      "[Software\\\\Wow6432Node\\\\Pinecrest\\\\Tools]",
      "[Software\\\\Wow6432Node\\\\Tarnwell\\\\Valmora III\\\\3.5]",
      "[Software\\\\Wow6432Node\\\\Zeta \\[x\\]]",
  };
  // The headers come out sorted, with the new keys placed among the two keys the sample file
  // already holds.
  EXPECT_EQ(KeyHeaders(text), keys);
  // Values are ordered by name regardless of case, with "@" first. Quote, backslash and tab are
  // escaped. ® is followed by the hex digit '1', so it takes all four digits, \x00ae, and the '1'
  // cannot be read as part of the escape.
  const std::string section =
      "@=\"default\"\n"
      "\"alpha\"=\"first\"\n"
      "\"Mid\"=dword:0000000a\n"
      "\"Quote\"=\"a\\\"b\\\\c\\x00ae1 tab\\t\"\n"
      "\"Zed\"=\"last\"\n";
  EXPECT_NE(text.find(section), std::string::npos) << text;
  // Every new key has its time line, and a blank line before it.
  for (const auto& k : keys) EXPECT_NE(text.find("\n\n" + k + " "), std::string::npos) << k;
  // The '#' count allows exactly one time line per key header, plus one other '#' line the file
  // holds.
  EXPECT_EQ(std::count(text.begin(), text.end(), '#'), 1 + static_cast<long>(keys.size()));

  // A fresh instance reads the file from disk, so the escapes written above must decode back to
  // the same bytes.
  WineRegistry again(prefix.string());
  auto game = again.OpenKey(RootKey::LocalMachine, "software\\NEWCO\\game", false);
  ASSERT_TRUE(game);
  EXPECT_EQ(game->ReadString("QUOTE"), "a\"b\\c\xAE" "1 tab\t");
  EXPECT_EQ(game->ReadDword("mid"), 10u);
  EXPECT_EQ(game->ReadString(""), "default");
  EXPECT_EQ(again.OpenKey(RootKey::LocalMachine, "Software\\Zeta [x]", false)->ReadDword("Level"), 3u);
}

TEST_F(RegistryPrefix, KeysSortByNameElementsAndCodePageLettersMatchInAnyCase) {
  // These names are in code page 1251, and the file should hold them as UTF-16 escapes.
  WineRegistry reg(prefix.string(), 1251);
  // "Explorer Extra" sorts after "Explorer\Shell Folders": names compare element by element.
  reg.OpenKey(RootKey::CurrentUser, "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer Extra", true);
  reg.OpenKey(RootKey::CurrentUser, "Control Panel\\Desktop", true);
  const std::string cyrillic = "Software\\\xCF\xF0\xE8\xEC\xE5\xF0";  // Пример
  reg.OpenKey(RootKey::CurrentUser, cyrillic, true)->WriteString("\xC8\xEC\xFF", "\xC7\xED\xE0\xF7\xE5\xED\xE8\xE5");

  const std::string text = ReadHostFile(user);
  // The expected headers show the new key's name written as \x escapes of its UTF-16 units, one
  // escape per letter.
  EXPECT_EQ(KeyHeaders(text), (std::vector<std::string>{
                                  "[Control Panel\\\\Desktop]",
                                  "[Control Panel\\\\International]",
                                  "[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Explorer\\\\Shell Folders]",
                                  "[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Explorer Extra]",
                                  "[Software\\\\\\x41f\\x440\\x438\\x43c\\x435\\x440]",
                              }));
  // Upper and lower case of the code page's own letters name the same key and value.
  auto upper = reg.OpenKey(RootKey::CurrentUser, "SOFTWARE\\\xCF\xD0\xC8\xCC\xC5\xD0", false);  // ПРИМЕР
  ASSERT_TRUE(upper);
  // The value name mixes upper and lower case and still matches the name written in lower case.
  EXPECT_EQ(upper->ReadString("\xE8\xCC\xDF"), "\xC7\xED\xE0\xF7\xE5\xED\xE8\xE5");
}

TEST(WineRegistryFiles, AMissingPrefixReadsEmptyAndTheFirstWriteMakesIt) {
  TempDir dir;
  // None of these folders exist yet.
  const fs::path prefix = dir.path() / "share" / "installbulwix" / "prefix";
  WineRegistry reg(prefix.string());
  EXPECT_FALSE(reg.OpenKey(RootKey::LocalMachine, kTarnwell, false));
  EXPECT_FALSE(reg.OpenKey(RootKey::CurrentUser, kShellFolders, false));
  // Lookups that do not create anything leave the file system untouched, not even the parent
  // folders.
  EXPECT_FALSE(fs::exists(dir.path() / "share"));

  // Creating a key makes the folders and a new system.reg. Its header line is followed by a blank
  // line and then the key with its stamp.
  auto key = reg.OpenKey(RootKey::LocalMachine, kTarnwell, true);
  ASSERT_TRUE(key);
  const std::string made = ReadHostFile(prefix / "system.reg");
  const std::string header = "WINE REGISTRY Version 2\n;; All keys relative to REGISTRY\\\\Machine\n\n"
                             "[Software\\\\Tarnwell\\\\Valmora III\\\\3.5] ";
  EXPECT_EQ(made.substr(0, header.size()), header);
  EXPECT_NE(made.find("\n#time="), std::string::npos);
  key->WriteString("AppPath", "C:\\Games\\");
  EXPECT_EQ(ReadString(reg, RootKey::LocalMachine, kTarnwell, "AppPath"), "C:\\Games\\");

  reg.OpenKey(RootKey::CurrentUser, kShellFolders, true)->WriteString("Desktop", "C:\\users\\me\\Desktop");
  // The new user.reg gets its own header, naming the fixed user branch this layer writes under.
  const std::string userHeader =
      "WINE REGISTRY Version 2\n;; All keys relative to REGISTRY\\\\User\\\\S-1-5-21-0-0-0-1000\n\n[";
  EXPECT_EQ(ReadHostFile(prefix / "user.reg").substr(0, userHeader.size()), userHeader);
  EXPECT_EQ(ReadString(reg, RootKey::CurrentUser, kShellFolders, "Desktop"), "C:\\users\\me\\Desktop");
}

TEST(WineRegistryFiles, DamagedLinesAreSkippedOnReadAndKeptOnWrite) {
  TempDir dir;
  const std::vector<std::string> damaged = {
      "\"Half\"=\"no end\n",
      "\"Num\"=dword:zz\n",
      "\"Big\"=dword:123456789\n",
      "garbage \x01\xFF line\n",
      "\"Bin\"=hex:01,02,\\\n",
      "[Software\\\\Broken 1700000001\n",
      "\"Orphan\"=\"where\"\n",
      "\"NoValue\"\n",
  };
  // Besides the damaged lines, the file holds a "#arch=" line, a CRLF line ending, and a file end
  // that stops in the middle of a hex continuation.
  std::string content =
      "WINE REGISTRY Version 2\n;; All keys relative to REGISTRY\\\\Machine\n\n#arch=win32\n\n"
      "[Software\\\\Good] 1700000000\n#time=1da0000000000000\n\"Before\"=\"kept\"\n\"Crlf\"=\"dos\"\r\n";
  for (const auto& line : damaged) content += line;
  content += "[Software\\\\Good\\\\Child] 1700000002\n\"After\"=\"also\"\n\"Trail\"=hex:0a,\\";
  dir.Write("prefix/system.reg", content);
  const fs::path file = dir.path() / "prefix" / "system.reg";

  WineRegistry reg((dir.path() / "prefix").string());
  auto good = reg.OpenKey(RootKey::LocalMachine, "Software\\Good", false);
  ASSERT_TRUE(good);
  EXPECT_EQ(good->ReadString("Before"), "kept");
  EXPECT_EQ(good->ReadString("Crlf"), "dos");
  // Every damaged value reads as absent rather than as partial data.
  for (const char* name : {"Half", "Num", "Big", "Bin", "Orphan", "NoValue"}) {
    EXPECT_EQ(good->ReadString(name), std::nullopt) << name;
    EXPECT_EQ(good->ReadDword(name), std::nullopt) << name;
  }
  // A header without its closing bracket does not make a key.
  EXPECT_FALSE(reg.OpenKey(RootKey::LocalMachine, "Software\\Broken", false));
  EXPECT_EQ(ReadString(reg, RootKey::LocalMachine, "Software\\Good\\Child", "After"), "also");

  good->WriteString("New", "x");
  reg.OpenKey(RootKey::LocalMachine, "Software\\Good\\Child", false)->WriteString("After", "changed");
  // Creating Broken here adds a proper new key; the damaged header line stays as it was.
  reg.OpenKey(RootKey::LocalMachine, "Software\\Broken", true)->WriteDword("Fixed", 1);
  const std::string after = ReadHostFile(file);
  // Writes to other values and keys keep every damaged line verbatim, including the CRLF line and
  // the unfinished last line.
  for (const auto& line : damaged) EXPECT_NE(after.find(line), std::string::npos) << line;
  EXPECT_NE(after.find("\"Crlf\"=\"dos\"\r\n"), std::string::npos);
  EXPECT_NE(after.find("\"Trail\"=hex:0a,\\"), std::string::npos);
  EXPECT_EQ(good->ReadString("New"), "x");
  EXPECT_EQ(ReadString(reg, RootKey::LocalMachine, "Software\\Good\\Child", "After"), "changed");
  EXPECT_EQ(reg.OpenKey(RootKey::LocalMachine, "Software\\Broken", false)->ReadDword("Fixed"), 1u);

  // A file that is not Wine's is neither read nor replaced.
  dir.Write("other/system.reg", "hello\n[Software\\\\Good]\n\"Before\"=\"kept\"\n");
  WineRegistry other((dir.path() / "other").string());
  EXPECT_FALSE(other.OpenKey(RootKey::LocalMachine, "Software\\Good", false));
  EXPECT_THROW(other.OpenKey(RootKey::LocalMachine, "Software\\Good", true), InstallError);
  EXPECT_EQ(dir.Read("other/system.reg"), "hello\n[Software\\\\Good]\n\"Before\"=\"kept\"\n");
}

// Without Wine, a write waits for the server to end; these servers never do.
TEST_F(RegistryPrefix, WithoutWineAWriteWaitsForTheServerAndFailsWithTheReasonWhenItStays) {
  // Wine's own layout, and Debian's, whose server folder sits in a folder the prefix names.
  const fs::path wineTmp = "/tmp/.wine-" + std::to_string(::getuid());
  const bool hadWineTmp = fs::exists(wineTmp);
  const fs::path debianTmp = dir.path() / "wine-Ab12Cd";
  // The prefix's "wineserver" file names the folder that holds the server folder, which gives the
  // second layout.
  WriteHostFile(prefix / "wineserver", debianTmp.string() + "\n");
  for (const fs::path& root : {wineTmp, debianTmp}) {
    SCOPED_TRACE(root.string());
    const std::string before = ReadHostFile(system);
    const fs::path server = root / ServerFolderName(prefix);
    fs::create_directories(server);
    // The socket file and the held lock together make the folder look like a live server's.
    WriteHostFile(server / "socket", "");
    {
      LockHolder lock(server / "lock");
      WineRegistry reg(prefix.string());
      // The empty program and the 200 ms patience make writes wait for the server instead of going
      // through Wine.
      reg.SetWineProgram("");
      reg.SetServerPatience(std::chrono::milliseconds(200));
      std::vector<std::string> reports;
      reg.SetReport([&](const std::string& line) { reports.push_back(line); });
      EXPECT_EQ(reg.RunningServerFolder(), server.string());
      // The check before the first change lets it through: the write is to wait.
      EXPECT_EQ(reg.WhyNotWritable(RootKey::LocalMachine), std::nullopt);
      auto key = reg.OpenKey(RootKey::LocalMachine, kTarnwell, false);
      ASSERT_TRUE(key);
      EXPECT_EQ(key->ReadString("Yrn_Version"), "3.58f");  // reading is fine
      // A change the file already holds has nothing to wait for.
      EXPECT_NO_THROW(key->DeleteValue("Missing"));
      EXPECT_NO_THROW(key->WriteString("Yrn_Version", "3.58f"));
      EXPECT_TRUE(reports.empty());
      try {
        key->WriteString("Yrn_Version", "3.59");
        ADD_FAILURE() << "the write went through";
      } catch (const InstallError& e) {
        const std::string what = e.what();
        EXPECT_NE(what.find("Wine is running on the prefix " + prefix.string() + " (server " + server.string() +
                            ") and did not close within 1 s"),
                  std::string::npos)
            << what;
        EXPECT_NE(what.find("wineserver -k"), std::string::npos) << what;
      }
      // Exactly one report comes before the wait; the failure itself arrives as the exception.
      EXPECT_EQ(reports, std::vector<std::string>{"Waiting up to 1 s for Wine to close: the registry is written when it has"});
      EXPECT_THROW(reg.OpenKey(RootKey::LocalMachine, "Software\\New", true), InstallError);
      // The failed writes leave the file as it was.
      EXPECT_EQ(ReadHostFile(system), before);
    }
    // A server that has ended leaves its lock file unlocked.
    WineRegistry reg(prefix.string());
    EXPECT_EQ(reg.RunningServerFolder(), "");
    EXPECT_NO_THROW(reg.OpenKey(RootKey::LocalMachine, kTarnwell, false)->WriteString("Probe", "1"));
    // Removing the server folder makes the second layout start without the first one's folder.
    fs::remove_all(server);
  }
  if (!hadWineTmp) fs::remove(wineTmp);
}

TEST_F(RegistryPrefix, WithoutWineAWriteGoesToTheFilesOnceTheServerHasEnded) {
  // The server folder sits in a temporary folder named by the prefix's "wineserver" file, so
  // nothing under /tmp is used.
  const fs::path server = dir.path() / "wine-Xy" / ServerFolderName(prefix);
  WriteHostFile(prefix / "wineserver", (dir.path() / "wine-Xy").string() + "\n");
  fs::create_directories(server);
  WineRegistry reg(prefix.string());
  reg.SetWineProgram("");
  std::vector<std::string> reports;
  reg.SetReport([&](const std::string& line) { reports.push_back(line); });
  {
    LockHolder lock(server / "lock");
    // The server ends a second after the write began: the program that held it has closed.
    std::thread closing([&] {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      lock.Release();
    });
    EXPECT_NO_THROW(reg.WriteValues(RootKey::LocalMachine, kTarnwell, {{"Yrn_Version", "3.60"}, {"Count", 7u}}));
    // join has to come before the block ends: the thread uses lock by reference, and lock's
    // destructor runs at the closing brace.
    closing.join();
  }
  EXPECT_EQ(reports, (std::vector<std::string>{"Waiting up to 30 s for Wine to close: the registry is written when it has",
                                               "Wine has closed: the registry files are written directly"}));
  WineRegistry after(prefix.string());
  auto key = after.OpenKey(RootKey::LocalMachine, kTarnwell, false);
  ASSERT_TRUE(key);
  EXPECT_EQ(key->ReadString("Yrn_Version"), "3.60");
  EXPECT_EQ(key->ReadDword("Count"), 7u);
}

TEST_F(RegistryPrefix, AWriteReplacesTheFileAtomically) {
  ::chmod(system.c_str(), 0600);
  // The hard link keeps the old inode reachable under another name, so the test can confirm the
  // old content was never changed in place.
  fs::create_hard_link(system, prefix / "old-system.reg");
  const std::string before = ReadHostFile(system);
  struct stat old{};
  ::stat(system.c_str(), &old);

  WineRegistry reg(prefix.string());
  reg.OpenKey(RootKey::LocalMachine, kTarnwell, false)->WriteString("AppPath", "C:\\Other\\");

  struct stat now{};
  ::stat(system.c_str(), &now);
  // A new inode under the same name shows the file was replaced by a rename.
  EXPECT_NE(now.st_ino, old.st_ino);  // a new file took the name
  EXPECT_EQ(now.st_mode & 07777, 0600u);
  EXPECT_EQ(ReadHostFile(prefix / "old-system.reg"), before);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(prefix)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  // No temporary copy remains next to the registry files.
  EXPECT_EQ(names, (std::vector<std::string>{"old-system.reg", "system.reg", "user.reg"}));

  // A change made in place by another program, at the same size, is seen by the next read.
  EXPECT_EQ(ReadString(reg, RootKey::LocalMachine, kTarnwell, "AppPath"), "C:\\Other\\");
  const std::string current = ReadHostFile(system);
  {
    std::FILE* out = std::fopen(system.c_str(), "r+b");
    ASSERT_NE(out, nullptr);
    // The file holds the path with doubled backslashes, hence the search for "C:\\\\Other".
    // Overwriting one byte keeps the size, so the next read must notice the change some other way
    // than by size.
    std::fseek(out, static_cast<long>(current.find("C:\\\\Other")), SEEK_SET);
    std::fputs("D", out);
    std::fclose(out);
  }
  EXPECT_EQ(ReadString(reg, RootKey::LocalMachine, kTarnwell, "AppPath"), "D:\\Other\\");

  // The file is read again before each write: a change made meanwhile by another program stays.
  WriteHostFile(system, ReadHostFile(system) + "\n[Software\\\\Wow6432Node\\\\Elsewhere] 1\n\"By\"=\"them\"\n");
  reg.OpenKey(RootKey::LocalMachine, kTarnwell, false)->WriteString("Yrn_Version", "4.0");
  EXPECT_EQ(ReadString(reg, RootKey::LocalMachine, "Software\\Elsewhere", "By"), "them");
  EXPECT_EQ(ReadString(reg, RootKey::LocalMachine, kTarnwell, "AppPath"), "D:\\Other\\");

  // A registry file that cannot be replaced fails with an error naming it.
  fs::remove(system);
  fs::create_directory(system);
  try {
    reg.OpenKey(RootKey::LocalMachine, kTarnwell, true);
    ADD_FAILURE() << "no error";
  } catch (const InstallError& e) {
    EXPECT_NE(std::string(e.what()).find(system.string()), std::string::npos) << e.what();
  }
}

// A key in two sections, its values out of name order, one of them binary data over two lines.
const std::string kGroupKey =
    "\n[Software\\\\Wow6432Node\\\\Testing\\\\Group] 1797120900\n"
    "#time=1dd8a96da8ee01b\n"
    "\"Zulu\"=\"z\"\n"
    "\"alpha\"=\"a\"\n"
    "\"Bin\"=hex:01,02,\\\n"
    "  03\n"
    "\n[Software\\\\Wow6432Node\\\\Testing\\\\Group] 1797120901\n"
    "\"Mike\"=dword:00000001\n"
    "\"Oscar\"=\"o\"\n";

// Each value is written by its own call, which gives the reference result that one WriteValues
// call must match.
void WriteOneByOne(Registry& reg, RootKey root, const std::string& path, const std::vector<RegistryValue>& values) {
  auto key = reg.OpenKey(root, path, true);
  for (const auto& v : values) {
    if (const auto* text = std::get_if<std::string>(&v.data)) key->WriteString(v.name, *text);
    else key->WriteDword(v.name, std::get<std::uint32_t>(v.data));
  }
}

// The names of a folder's entries, sorted.
std::vector<std::string> Entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(RegistryPrefix, AGroupOfValuesLeavesTheFileAsWritingThemOneByOneWould) {
  WriteHostFile(system, ReadHostFile(system) + kGroupKey);
  struct Case {
    const char* what;
    std::string key;
    std::vector<RegistryValue> values;
    std::vector<std::string> touched;  // headers whose time changes
  };
  const std::string group = "[Software\\\\Wow6432Node\\\\Testing\\\\Group]";
  // Echo and ECHO name the same value, so the later 6 is kept. Zulu already holds "z", and
  // "nothing new" leaves the file unchanged.
  const std::vector<Case> cases = {
      {"values replaced in either section, added in name order, given twice, unchanged",
       "Software\\Testing\\Group",
       {{"alpha", "A2"},
        {"MIKE", 2u},
        {"bin", "text now"},
        {"Kilo", "new"},
        {"", "default"},
        {"Echo", 5u},
        {"ECHO", 6u},
        {"Zulu", "z"},
        {"Papa", "p\"\xAE"}},
       {group}},
      {"a new key", "Software\\Newco\\Fresh",
       {{"Zed", "last"}, {"alpha", "first"}, {"Mid", 10u}, {"", "default"}, {"zed", "again"}},
       {"[Software\\\\Wow6432Node\\\\Newco\\\\Fresh]"}},
      {"a key that exists through its child only", "Software\\Tarnwell", {{"New", "1"}},
       {"[Software\\\\Wow6432Node\\\\Tarnwell]"}},
      {"a new key without values", "Software\\Newco\\Empty", {}, {"[Software\\\\Wow6432Node\\\\Newco\\\\Empty]"}},
      {"nothing new", "Software\\Testing\\Group", {{"Zulu", "z"}, {"mike", 1u}}, {}},
  };
  // Every case starts both of its runs from this copy, so the two results can be compared.
  const fs::path pristine = dir.path() / "pristine.reg";
  fs::copy_file(system, pristine);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::copy_file(pristine, system, fs::copy_options::overwrite_existing);
    // The temporary registry is destroyed at the end of this statement, before the file is read.
    WriteOneByOne(*std::make_unique<WineRegistry>(prefix.string()), RootKey::LocalMachine, c.key, c.values);
    const std::string oneByOne = ReadHostFile(system);

    fs::copy_file(pristine, system, fs::copy_options::overwrite_existing);
    struct stat old{};
    ::stat(system.c_str(), &old);
    WineRegistry(prefix.string()).WriteValues(RootKey::LocalMachine, c.key, c.values);
    const std::string grouped = ReadHostFile(system);
    EXPECT_EQ(MaskStamps(grouped, c.touched), MaskStamps(oneByOne, c.touched));
    struct stat now{};
    ::stat(system.c_str(), &now);
    // The inode stays the same only when the group changed nothing, so a write that changes
    // nothing does not replace the file.
    EXPECT_EQ(now.st_ino == old.st_ino, c.touched.empty()) << "the file is replaced only when it changes";
  }
}

TEST_F(RegistryPrefix, AGroupThatFailsNamesItsFirstValueAndLeavesTheFileAsItWas) {
  const std::vector<RegistryValue> values = {{"First", "1"}, {"Second", 2u}};
  // The error must name the group's first value with its key, plus the cause, and the file must
  // stay as it was.
  const auto expectRefused = [&](const fs::path& file, const std::string& cause) {
    const std::string before = ReadHostFile(file);
    try {
      WineRegistry reg(prefix.string());
      reg.SetWineProgram("");
      // With zero patience and a lock held, the write fails at once instead of waiting.
      reg.SetServerPatience(std::chrono::milliseconds(0));
      reg.WriteValues(RootKey::LocalMachine, kTarnwell, values);
      ADD_FAILURE() << "the group was written";
    } catch (const InstallError& e) {
      const std::string what = e.what();
      EXPECT_NE(what.find("\"First\" of " + kTarnwell), std::string::npos) << what;
      EXPECT_NE(what.find(cause), std::string::npos) << what;
    }
    EXPECT_EQ(ReadHostFile(file), before);
  };
  {
    const fs::path server = dir.path() / "wine-Xy" / ServerFolderName(prefix);
    WriteHostFile(prefix / "wineserver", (dir.path() / "wine-Xy").string() + "\n");
    fs::create_directories(server);
    LockHolder lock(server / "lock");
    expectRefused(system, "Wine is running");
  }
  // A file without Wine's header fails for a different cause, with the same message form.
  WriteHostFile(system, "hello\n");
  expectRefused(system, "not a Wine registry file");
}

TEST_F(RegistryPrefix, AWriteRemovesTheTemporaryCopiesThatKilledWritesLeft) {
  // These names are the file name with a leading dot and a six-character suffix of letters and
  // digits.
  const std::vector<std::string> stale = {".system.reg.a1B2c3", ".system.reg.ZZZZZZ"};
  // Not what the writer of system.reg makes: another file's copy, other lengths or characters, no
  // leading dot, a folder, a link.
  const std::vector<std::string> others = {".user.reg.a1B2c3", ".system.reg.tmp", ".system.reg.a1B2c",
                                           ".system.reg.a1B2c34", ".system.reg.a1-2c3", "system.reg.a1B2c3"};
  for (const auto& name : stale) WriteHostFile(prefix / name, "WINE REGISTRY Version 2\nhalf");
  for (const auto& name : others) WriteHostFile(prefix / name, "theirs");
  // A folder and a link match that name pattern but are not files, and the test expects both to
  // stay.
  fs::create_directory(prefix / ".system.reg.Dir123");
  fs::create_symlink(prefix / "user.reg", prefix / ".system.reg.Lnk123");

  WineRegistry reg(prefix.string());
  reg.OpenKey(RootKey::LocalMachine, kTarnwell, false)->WriteString("AppPath", "C:\\Other\\");

  std::vector<std::string> expected = others;
  expected.insert(expected.end(), {".system.reg.Dir123", ".system.reg.Lnk123", "system.reg", "user.reg"});
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Entries(prefix), expected);
  for (const auto& name : others) EXPECT_EQ(ReadHostFile(prefix / name), "theirs") << name;

  // A group of values clears them as well, for the file it writes.
  WriteHostFile(prefix / stale[0], "");
  reg.WriteValues(RootKey::LocalMachine, kTarnwell, {{"Yrn_Version", "3.60"}});
  EXPECT_EQ(Entries(prefix), expected);
}

// Another writer's temporary copy is its own while it writes: a write of ours waits for it to end
// and leaves that copy alone.
TEST_F(RegistryPrefix, WritersOfOnePrefixTakeTurns) {
  int ready[2], report[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(report), 0);
  const fs::path copy = prefix / ".system.reg.Live01";
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The child holds an exclusive flock on the prefix folder and has its temporary copy open, as
    // a writer in progress would.
    const int folder = ::open(prefix.c_str(), O_RDONLY | O_DIRECTORY);
    const int fd = ::open(copy.c_str(), O_WRONLY | O_CREAT, 0600);
    char c = folder >= 0 && fd >= 0 && ::flock(folder, LOCK_EX) == 0 ? 'y' : 'n';
    if (::write(ready[1], &c, 1) != 1) ::_exit(1);
    ::usleep(300'000);  // while the other write waits
    // 'y' means the copy still existed after the parent's write had started, so that write neither
    // removed the copy nor ran before the child finished.
    c = ::access(copy.c_str(), F_OK) == 0 ? 'y' : 'n';
    ::unlink(copy.c_str());
    if (::write(report[1], &c, 1) != 1) ::_exit(1);
    ::_exit(0);  // and with it the lock ends
  }
  char c = 'n';
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y') << "the other writer did not start";
  WineRegistry reg(prefix.string());
  // This write can only finish once the child exits and its folder lock ends.
  reg.OpenKey(RootKey::LocalMachine, kTarnwell, false)->WriteString("AppPath", "C:\\Turn\\");
  ASSERT_EQ(::read(report[0], &c, 1), 1);
  EXPECT_EQ(c, 'y') << "the other writer's copy was removed while it wrote";
  ::waitpid(pid, nullptr, 0);
  for (int fd : {ready[0], ready[1], report[0], report[1]}) ::close(fd);
  EXPECT_EQ(ReadString(reg, RootKey::LocalMachine, kTarnwell, "AppPath"), "C:\\Turn\\");
  // Only the two registry files remain, since the child removed its own copy.
  EXPECT_EQ(Entries(prefix), (std::vector<std::string>{"system.reg", "user.reg"}));
}

// Saves and restores the variables the prefix lookup reads.
struct PrefixLookup : ::testing::Test {
  TempDir dir;
  // Unset variables are saved as nullopt, so TearDown unsets them again instead of setting them
  // empty.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
  void SetUp() override {
    for (const char* name : {"WINEPREFIX", "HOME", "XDG_DATA_HOME"}) {
      const char* v = std::getenv(name);
      saved.emplace_back(name, v != nullptr ? std::optional<std::string>(v) : std::nullopt);
    }
  }
  void TearDown() override {
    for (const auto& [name, value] : saved) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
  }
};

// WINEPREFIX comes first. An existing ~/.wine comes next, ahead of the XDG folder, and
// $HOME/.local/share is the fallback when XDG_DATA_HOME is unset.
TEST_F(PrefixLookup, WinePrefixThenHomeWineThenOurOwnFolder) {
  const fs::path home = dir.path() / "home";
  fs::create_directories(home);
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("WINEPREFIX", "/games/prefix", 1);
  EXPECT_EQ(FindWinePrefix(), "/games/prefix");

  ::unsetenv("WINEPREFIX");
  ::unsetenv("XDG_DATA_HOME");
  // Here ~/.wine does not exist yet, so the result falls through to the program's own folder.
  EXPECT_EQ(FindWinePrefix(), (home / ".local/share/installbulwix/prefix").string());
  ::setenv("XDG_DATA_HOME", (dir.path() / "data").c_str(), 1);
  EXPECT_EQ(FindWinePrefix(), (dir.path() / "data/installbulwix/prefix").string());
  EXPECT_FALSE(fs::exists(dir.path() / "data"));  // looking it up makes nothing

  fs::create_directories(home / ".wine");
  // Once ~/.wine exists, it is chosen over the XDG_DATA_HOME folder.
  EXPECT_EQ(FindWinePrefix(), (home / ".wine").string());
}

TEST_F(PrefixLookup, CodePageFollowsTheUserLocaleOfThePrefix) {
  const fs::path prefix = dir.path() / "prefix";
  // Creating the key also makes the new prefix's user.reg.
  WineRegistry(prefix.string()).OpenKey(RootKey::CurrentUser, "Control Panel\\International", true)
      ->WriteString("Locale", "00000419");
  // Locale 00000419 gives code page 1251, and the sample prefix's 00000409 gives 1252.
  EXPECT_EQ(AnsiCodePageOfPrefix(prefix.string()), 1251);
  EXPECT_EQ(AnsiCodePageOfPrefix(kData.string()), 1252);
}

// ---------------------------------------------------------------------------------------------
// Values for Wine's regedit: the data of Wine's registry files, the .reg files regedit imports,
// and the exports it writes.

namespace {

// UTF-16LE with a BOM, as regedit writes and reads it.
std::string Utf16File(std::u16string_view text) {
  // After the FF FE byte order mark, each UTF-16 unit is written low byte first. For example, u"A"
  // becomes "\xFF\xFE\x41\x00".
  std::string bytes = "\xFF\xFE";
  for (const char16_t c : text) {
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>(c >> 8);
  }
  return bytes;
}

// n bytes 0x5a as a hex list.
std::string HexRun(int n) {
  // For example, n = 3 gives "5a,5a,5a", and n = 0 gives "".
  std::string list;
  for (int i = 0; i < n; ++i) list += i == 0 ? "5a" : ",5a";
  return list;
}

// Each char is widened to one UTF-16 unit; the helper is used on ASCII text only.
std::u16string Utf16Ascii(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// The first two bytes are taken as the byte order mark and skipped. A trailing odd byte is
// dropped.
std::u16string Utf16Text(const std::string& file) {
  std::u16string text;
  for (std::size_t i = 2; i + 1 < file.size(); i += 2)
    text += static_cast<char16_t>(static_cast<unsigned char>(file[i]) | (static_cast<unsigned char>(file[i + 1]) << 8));
  return text;
}

}  // namespace

TEST(RegeditValues, EachTypeGoesFromWinesFilesIntoARegFileAndComesBackFromAnExport) {
  using namespace winereg;
  struct Case {
    const char* what;
    std::string fileData;  // as Wine's registry files hold it
    TypedData data;
    std::u16string regLine;  // as the .reg file says it
  };
  const std::string binary(40, '\x5a');
  // Each case goes both ways between the file form and typed data, then into a .reg file and back.
  // The regLine values show that a string with a line break is written as hex(1). Expandable text
  // is written as UTF-16 bytes with a final zero. Binary data breaks after 25 bytes with a
  // backslash continuation.
  const std::vector<Case> cases = {
      {"string", "\"C:\\\\Games\\\\Valmora III\\\\ \\\"q\\\"\"\n", TextData(u"C:\\Games\\Valmora III\\ \"q\""),
       u"\"V\"=\"C:\\\\Games\\\\Valmora III\\\\ \\\"q\\\"\""},
      {"past ASCII", "\"caf\\xe9 \\x2603\"\n", TextData(u"caf\u00e9 \u2603"), u"\"V\"=\"caf\u00e9 \u2603\""},
      {"a line break", "\"a\\nb\"\n", TextData(u"a\nb"), u"\"V\"=hex(1):61,00,0a,00,62,00,00,00"},
      {"empty", "\"\"\n", TextData(u""), u"\"V\"=\"\""},
      {"expandable", "str(2):\"%SystemRoot%\\\\Yrn\"\n", TextData(u"%SystemRoot%\\Yrn", kRegExpandSz),
       u"\"V\"=hex(2):25,00,53,00,79,00,73,00,74,00,65,00,6d,00,52,00,6f,00,6f,00,74,00,25,00,\\\r\n"
       u"  5c,00,59,00,72,00,6e,00,00,00"},
      {"several strings", "str(7):\"a\\0b\\0\"\n", TypedData{kRegMultiSz, std::string("a\0\0\0b\0\0\0\0\0", 10)},
       u"\"V\"=hex(7):61,00,00,00,62,00,00,00,00,00"},
      {"number", "dword:0000002a\n", NumberData(42), u"\"V\"=dword:0000002a"},
      {"binary over lines", "hex:" + HexRun(40) + "\n", TypedData{kRegBinary, binary},
       u"\"V\"=hex:" + Utf16Ascii(HexRun(25)) + u",\\\r\n  " + Utf16Ascii(HexRun(15))},
      {"another type", "hex(0):\n", TypedData{0, ""}, u"\"V\"=hex(0):"},
  };
  // The root becomes its full HKEY_ name, with the elements joined by backslashes.
  const Name key = RegKeyName(RootKey::LocalMachine, {u"Software", u"Wow6432Node", u"Yrn"});
  EXPECT_EQ(key, u"HKEY_LOCAL_MACHINE\\Software\\Wow6432Node\\Yrn");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(DecodeFileData(c.fileData), c.data);
    EXPECT_EQ(EncodeFileData(c.data), c.fileData);
    const std::string reg = RegFileText(key, {{u"V", c.data}});
    // The expected text is regedit's header line, a blank line, the key in brackets and the value
    // line, all with CRLF endings and a blank line at the end.
    EXPECT_EQ(Utf16Text(reg), u"Windows Registry Editor Version 5.00\r\n\r\n[" + key + u"]\r\n" + c.regLine + u"\r\n\r\n");
    // An export is written in the same syntax.
    const auto exported = ParseExport(reg, key);
    ASSERT_TRUE(exported);
    ASSERT_EQ(exported->values.size(), 1u);
    EXPECT_EQ(exported->values[0].second, c.data);
  }
  // Hex data Wine continues over lines, and data it would not write.
  EXPECT_EQ(DecodeFileData("hex(3):01,02,\\\n  03\n"), (TypedData{kRegBinary, "\x01\x02\x03"}));
  // An empty string, an unknown type word, a missing or nine-digit dword, an unclosed quote,
  // str(2) without ':' and bad hex digits all decode to nullopt.
  for (const char* bad : {"", "word:1", "dword:", "dword:123456789", "\"open", "str(2)\"x\"", "hex:zz"})
    EXPECT_EQ(DecodeFileData(bad), std::nullopt) << bad;
}

TEST(RegeditValues, AnExportShowsTheKeyItsValuesAndWhetherKeysLieBelow) {
  using namespace winereg;
  // As Wine's regedit exports HKLM\Software\Wow6432Node\Yrn: the key, then the keys below it.
  const std::string file = Utf16File(
      u"Windows Registry Editor Version 5.00\r\n\r\n"
      u"[HKEY_LOCAL_MACHINE\\Software\\Wow6432Node\\Yrn]\r\n"
      u"@=\"default\"\r\n"
      u"\"Big\"=dword:04030201\r\n"
      u"\"CR\"=\"A\\r\tB\"\r\n"
      u"\"Str\"=\"\u041f\u0440\u0438 \\\"q\\\" back\\\\slash\"\r\n"
      u"\"Bin\"=hex:01,02,\\\r\n  ff\r\n\r\n"
      u"[HKEY_LOCAL_MACHINE\\Software\\Wow6432Node\\Yrn\\Sub]\r\n"
      u"\"Other\"=\"x\"\r\n\r\n");
  // The key name matches regardless of case, and hasSubkeys is true because a section for a key
  // below follows.
  const auto yrn = ParseExport(file, u"hkey_local_machine\\SOFTWARE\\Wow6432Node\\yrn");
  ASSERT_TRUE(yrn);
  EXPECT_TRUE(yrn->hasSubkeys);
  ASSERT_EQ(yrn->values.size(), 5u);
  EXPECT_EQ(*yrn->Find(u""), TextData(u"default"));
  EXPECT_EQ(*yrn->Find(u"big"), NumberData(0x04030201));
  // The "\r" escape and the literal tab both come back as control characters.
  EXPECT_EQ(*yrn->Find(u"CR"), TextData(u"A\r\tB"));
  EXPECT_EQ(*yrn->Find(u"Str"), TextData(u"\u041f\u0440\u0438 \"q\" back\\slash"));
  EXPECT_EQ(*yrn->Find(u"Bin"), (TypedData{kRegBinary, "\x01\x02\xff"}));
  // Values from the section below are not counted as the key's own.
  EXPECT_EQ(yrn->Find(u"Other"), nullptr);

  const auto sub = ParseExport(file, u"HKEY_LOCAL_MACHINE\\Software\\Wow6432Node\\Yrn\\Sub");
  ASSERT_TRUE(sub);
  EXPECT_FALSE(sub->hasSubkeys);
  EXPECT_EQ(sub->values.size(), 1u);
  // "Yr" is only the start of the key name and matches no section.
  EXPECT_FALSE(ParseExport(file, u"HKEY_LOCAL_MACHINE\\Software\\Wow6432Node\\Yr"));
  EXPECT_FALSE(ParseExport("", u"HKEY_LOCAL_MACHINE\\Software"));

  // A deletion, and a key to remove.
  EXPECT_EQ(Utf16Text(RegFileText(u"HKEY_CURRENT_USER\\Yrn", {{u"Gone", std::nullopt}, {u"", TextData(u"d")}})),
            u"Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Yrn]\r\n\"Gone\"=-\r\n@=\"d\"\r\n\r\n");
  // The third argument writes "[-key]", which removes the whole key.
  EXPECT_EQ(Utf16Text(RegFileText(u"HKEY_CURRENT_USER\\Yrn", {}, true)),
            u"Windows Registry Editor Version 5.00\r\n\r\n[-HKEY_CURRENT_USER\\Yrn]\r\n\r\n");
}
