#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <tuple>

#include "platform/Codepage.h"
#include "platform/InstallError.h"
#include "platform/LineReader.h"
#include "platform/LinuxFileSystem.h"
#include "platform/Text.h"
#include "support/RarPackage.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

// A prefix whose c: drive is a folder of the test.
struct PrefixFixture : ::testing::Test {
  TempDir dir;
  fs::path prefix = dir.path() / "prefix";
  fs::path driveC = prefix / "drive_c";
  void SetUp() override {
    fs::create_directories(prefix / "dosdevices");
    fs::create_directories(driveC / "Games" / "Valmora III" / "Data");
    fs::create_symlink("../drive_c", prefix / "dosdevices" / "c:");
    WriteHostFile(driveC / "Games" / "Valmora III" / "Data" / "V3Bitmap.lod", "lod");
  }
};

}  // namespace

TEST_F(PrefixFixture, MapsDrivesAndMatchesEveryElementWithoutCase) {
  LinuxFileSystem lfs(prefix.string());
  const std::string game = "C:\\GAMES\\valmora iii\\";
  EXPECT_TRUE(lfs.FileExists(game + "DATA\\v3bitmap.lod"));
  EXPECT_TRUE(lfs.DirectoryExists(game + "data"));
  EXPECT_FALSE(lfs.FileExists(game + "DATA"));
  EXPECT_EQ(lfs.ToHost(game + "DATA\\v3bitmap.lod"), (driveC / "Games/Valmora III/Data/V3Bitmap.lod").string());
  // A new element keeps the name as given; Z: is the host root.
  EXPECT_EQ(lfs.ToHost(game + "Data\\New.TXT"), (driveC / "Games/Valmora III/Data/New.TXT").string());
  EXPECT_EQ(lfs.ToHost("Z:\\"), "/");
  EXPECT_EQ(lfs.FromHost((driveC / "Games").string()), "C:\\Games");
  EXPECT_EQ(lfs.FromHost(driveC.string()), "C:\\");
  EXPECT_EQ(lfs.FromHost("/"), "Z:\\");
}

TEST_F(PrefixFixture, RelativePathsAndParentElementsStayOnTheDrive) {
  LinuxFileSystem lfs(prefix.string());
  ScopedCwd cwd(driveC / "Games");
  EXPECT_TRUE(lfs.FileExists("valmora III\\data\\V3BITMAP.LOD"));
  EXPECT_EQ(lfs.CurrentFolder(), "C:\\Games");
  EXPECT_EQ(lfs.ToHost("C:\\..\\..\\x"), (driveC / "x").string());
  EXPECT_EQ(lfs.ToHost("..\\..\\..\\y"), (driveC / "y").string());
}

TEST_F(PrefixFixture, FailsCleanlyWithThePathInTheMessage) {
  LinuxFileSystem lfs(prefix.string());
  try {
    lfs.Open("Q:\\nothing.txt", OpenMode::Read);
    FAIL() << "an unmapped drive opened";
  } catch (const InstallError& e) {
    EXPECT_NE(std::string(e.what()).find("Q:\\nothing.txt"), std::string::npos);
  }
  EXPECT_THROW(lfs.Open("C:\\missing\\folder\\a.txt", OpenMode::Write), InstallError);
  EXPECT_FALSE(lfs.FileExists("Q:\\x"));
  if (::geteuid() != 0) {
    fs::create_directories(driveC / "ro");
    fs::permissions(driveC / "ro", fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_THROW(lfs.Open("C:\\ro\\a.txt", OpenMode::Write), InstallError);
  }
}

TEST_F(PrefixFixture, RenameNeverReplacesButMayChangeCase) {
  LinuxFileSystem lfs(prefix.string());
  WriteHostFile(driveC / "a.txt", "a");
  WriteHostFile(driveC / "b.txt", "b");
  EXPECT_FALSE(lfs.RenameFile("C:\\a.txt", "C:\\B.TXT"));
  EXPECT_EQ(ReadHostFile(driveC / "b.txt"), "b");
  EXPECT_TRUE(lfs.RenameFile("C:\\a.txt", "C:\\A.TXT"));
  EXPECT_TRUE(fs::exists(driveC / "A.TXT"));
  EXPECT_TRUE(lfs.RenameFile("C:\\A.TXT", "C:\\c.txt"));
  EXPECT_EQ(ReadHostFile(driveC / "c.txt"), "a");
}

TEST_F(PrefixFixture, FindFilesSkipsHiddenEntriesAndFolders) {
  LinuxFileSystem lfs(prefix.string());
  WriteHostFile(driveC / "one.Yrn", "");
  WriteHostFile(driveC / "TWO.YRN", "");
  WriteHostFile(driveC / ".hidden.Yrn", "");
  WriteHostFile(driveC / "three.rar", "");
  fs::create_directories(driveC / "dir.yrn");
  std::vector<std::string> names;
  for (const auto& f : lfs.FindFiles("C:\\", "*.Yrn")) names.push_back(f.Name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"TWO.YRN", "one.Yrn"}));
}

// A name missing in its exact case is looked up in an index of the folder's names; whatever
// changed the folder since, the adapter or another program, the answer is the folder as it is now.
// Each row changes the unpack folder, then asks for names in a case the host does not hold.
TEST_F(PrefixFixture, LookupsWithoutCaseSeeEveryChangeToTheFolder) {
  LinuxFileSystem lfs(prefix.string());
  const fs::path unpack = driveC / "Unpack";
  fs::create_directories(unpack);
  for (int i = 0; i < 50; ++i) WriteHostFile(unpack / ("Member" + std::to_string(i) + ".pcx"), "m");
  const std::string win = "C:\\UNPACK\\";
  ASSERT_TRUE(lfs.FileExists(win + "MEMBER7.PCX"));  // the index is made here

  struct Step {
    const char* what;
    std::function<void()> change;
    std::vector<std::pair<std::string, std::string>> lookups;  // Windows name -> host name expected
  };
  const std::vector<Step> steps = {
      {"created by the adapter", [&] { WriteWholeFile(lfs, win + "New.Def", "n"); }, {{"NEW.DEF", "New.Def"}}},
      {"renamed by the adapter", [&] { ASSERT_TRUE(lfs.RenameFile(win + "new.def", win + "Other.def")); },
       {{"OTHER.DEF", "Other.def"}, {"NEW.DEF", "NEW.DEF"}}},
      {"case changed by the adapter", [&] { ASSERT_TRUE(lfs.RenameFile(win + "other.def", win + "OTHER.DEF")); },
       {{"other.Def", "OTHER.DEF"}}},
      {"replaced by the adapter",
       [&] {
         WriteWholeFile(lfs, win + "Fresh.tmp", "f");
         ASSERT_TRUE(lfs.ReplaceFile(win + "FRESH.TMP", win + "Member3.pcx"));
       },
       {{"FRESH.TMP", "FRESH.TMP"}, {"MEMBER3.PCX", "Member3.pcx"}}},
      {"deleted by the adapter", [&] { ASSERT_TRUE(lfs.DeleteFile(win + "OTHER.def")); }, {{"Other.Def", "Other.Def"}}},
      {"folder made and removed by the adapter",
       [&] {
         ASSERT_TRUE(lfs.CreateDir(win + "Sub"));
         ASSERT_TRUE(lfs.CreateDir(win + "Gone"));
         ASSERT_TRUE(lfs.RemoveDir(win + "GONE"));
       },
       {{"SUB", "Sub"}, {"gone", "gone"}}},
      {"created on the host", [&] { WriteHostFile(unpack / "Host.txt", "h"); }, {{"HOST.TXT", "Host.txt"}}},
      {"deleted on the host", [&] { fs::remove(unpack / "Member1.pcx"); }, {{"MEMBER1.PCX", "MEMBER1.PCX"}}},
      {"renamed by another program",
       [&] { ASSERT_EQ(RunProgram({"mv", (unpack / "Host.txt").string(), (unpack / "Moved.txt").string()}), 0); },
       {{"HOST.TXT", "HOST.TXT"}, {"moved.TXT", "Moved.txt"}}},
      {"folder replaced on the host",
       [&] {
         fs::rename(unpack, driveC / "Unpack.old");
         fs::create_directories(unpack);
         WriteHostFile(unpack / "Member7.PCX", "again");
       },
       {{"member7.pcx", "Member7.PCX"}, {"MEMBER8.PCX", "MEMBER8.PCX"}}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    for (const auto& [name, host] : step.lookups) {
      EXPECT_EQ(lfs.ToHost(win + name), (unpack / host).string()) << name;
      EXPECT_EQ(lfs.FileExists(win + name) || lfs.DirectoryExists(win + name), fs::exists(unpack / host)) << name;
    }
  }
}

// Two names of one folder may differ only in case (the host allows it): the exact name wins, and
// another case finds one of them while either is left.
TEST_F(PrefixFixture, NamesDifferingOnlyInCaseKeepTheExactOneFirst) {
  LinuxFileSystem lfs(prefix.string());
  WriteHostFile(driveC / "readme.txt", "lower");
  WriteHostFile(driveC / "README.TXT", "upper");
  EXPECT_EQ(ReadWholeFile(lfs, "C:\\readme.txt"), "lower");
  EXPECT_EQ(ReadWholeFile(lfs, "C:\\README.TXT"), "upper");
  EXPECT_TRUE(ReadWholeFile(lfs, "C:\\ReadMe.txt") == "lower" || ReadWholeFile(lfs, "C:\\ReadMe.txt") == "upper");
  ASSERT_TRUE(lfs.DeleteFile("C:\\readme.txt"));
  EXPECT_EQ(ReadWholeFile(lfs, "C:\\ReadMe.txt"), "upper");
  WriteHostFile(driveC / "readme.txt", "lower again");
  fs::remove(driveC / "README.TXT");
  EXPECT_EQ(ReadWholeFile(lfs, "C:\\ReadMe.txt"), "lower again");
  fs::remove(driveC / "readme.txt");
  EXPECT_FALSE(lfs.FileExists("C:\\ReadMe.txt"));
}

// A pipe or a device where a file is expected (an archive, a control file) would block the open
// or the first read for ever: it is refused at once, naming the file.
TEST_F(PrefixFixture, OpensOnlyRegularFiles) {
  LinuxFileSystem lfs(prefix.string());
  const fs::path fifo = driveC / "Games" / "Valmora III" / "Data" / "video.vid";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  // Should an open block after all, this unblocks it so that the test fails instead of hanging.
  std::atomic<bool> done{false};
  std::thread watchdog([&] {
    for (int i = 0; i < 1000 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    while (!done) {
      const int fd = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (fd >= 0) ::close(fd);
    }
  });
  const std::vector<std::pair<std::string, const char*>> refused = {
      {"C:\\Games\\Valmora III\\DATA\\VIDEO.VID", "not a regular file"},
      {"Z:\\dev\\null", "not a regular file"},
      {"C:\\Games\\Valmora III\\Data", "it is a folder"},
  };
  for (const auto& [path, reason] : refused) {
    for (OpenMode mode : {OpenMode::Read, OpenMode::Write, OpenMode::ReadWrite}) {
      SCOPED_TRACE(path + " in mode " + std::to_string(static_cast<int>(mode)));
      try {
        lfs.Open(path, mode);
        ADD_FAILURE() << "opened";
      } catch (const InstallError& e) {
        EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find(reason), std::string::npos) << e.what();
      }
    }
  }
  EXPECT_THROW(ReadWholeFile(lfs, "C:\\Games\\Valmora III\\Data\\video.vid"), InstallError);
  EXPECT_FALSE(lfs.FileExists("C:\\Games\\Valmora III\\Data\\video.vid"));
  done = true;
  watchdog.join();
  EXPECT_TRUE(fs::is_fifo(fifo));
  // A regular file opened the same way reads and writes as always.
  WriteWholeFile(lfs, "C:\\Games\\Valmora III\\Data\\video.new", "data");
  EXPECT_EQ(ReadWholeFile(lfs, "C:\\Games\\Valmora III\\DATA\\VIDEO.NEW"), "data");
}

// Whether this process still holds a file of that host path open (a replaced file shows as
// "<path> (deleted)").
bool HoldsOpen(const fs::path& host) {
  for (const auto& fd : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const std::string target = fs::read_symlink(fd.path(), ec).string();
    if (!ec && target.rfind(host.string(), 0) == 0) return true;
  }
  return false;
}

TEST_F(PrefixFixture, AReplacedFileStaysReadableUntilClosedWithoutWaiting) {
  LinuxFileSystem lfs(prefix.string());
  WriteHostFile(driveC / "video.vid", "old archive");
  auto old = lfs.Open("C:\\VIDEO.VID", OpenMode::Read);
  WriteWholeFile(lfs, "C:\\video.vid.new", "new archive");
  ASSERT_TRUE(lfs.ReplaceFile("C:\\video.vid.new", "C:\\Video.vid"));
  EXPECT_EQ(ReadHostFile(driveC / "video.vid"), "new archive");
  char bytes[3] = {};
  EXPECT_EQ(old->Read(bytes, 3), 3u);
  EXPECT_EQ(std::string(bytes, 3), "old");

  old->CloseWithoutWaiting();
  old->CloseWithoutWaiting();  // once closed, nothing more happens
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (HoldsOpen(driveC / "video.vid") && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_FALSE(HoldsOpen(driveC / "video.vid")) << "the old file was never closed";
  EXPECT_THROW(old->Read(bytes, 1), InstallError);
}

TEST(Codepage, ConvertsNamesAtTheHostBoundary) {
  const std::string ansi1251 = "\xCF\xF0\xE8\xE2\xE5\xF2";  // Russian "hello" in CP1251
  const std::string utf8 = AnsiToUtf8(ansi1251, 1251);
  EXPECT_EQ(utf8, "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82");
  EXPECT_EQ(Utf8ToAnsi(utf8, 1251), ansi1251);
  EXPECT_EQ(Utf8ToAnsi("\xE2\x82\xAC", 1251), "\x88");  // the euro sign exists in CP1251
  EXPECT_EQ(Utf8ToAnsi("\xE4\xB8\xAD", 1252), "?");    // a character CP1252 lacks
  EXPECT_TRUE(SameNameUtf8("\xD0\x9F\xD1\x80", "\xD0\xBF\xD0\xA0"));
  EXPECT_EQ(CodePageForLocale("00000419"), 1251);
  EXPECT_EQ(CodePageForLocale("00000409"), 1252);
}

// Folded names key the adapter's index: two names fold alike exactly when they are the same name.
TEST(Codepage, FoldedNamesAgreeWithTheComparison) {
  const std::vector<std::string> names = {
      "readme.TXT", "README.txt", "Readme.txt.", "readme", "a", "A", "_", "[", "{",
      "\xC3\xA9t\xC3\xA9.txt",        // "été", precomposed
      "\xC3\x89T\xC3\x89.TXT",        // "ÉTÉ"
      "\xD0\x9F\xD1\x80",              // Cyrillic, two cases
      "\xD0\xBF\xD0\xA0",
      "\xE9t\xE9.txt",                  // not UTF-8: bytes stand for themselves
      "\xC9T\xC9.TXT",
      "\xC3",                            // a sequence cut short
      "\xF0\x9F\x98\x80.png",          // outside the basic plane
  };
  EXPECT_EQ(FoldNameUtf8("Data\\v3Bitmap.lod"), "DATA\\V3BITMAP.LOD");
  for (const auto& a : names)
    for (const auto& b : names)
      EXPECT_EQ(SameNameUtf8(a, b), FoldNameUtf8(a) == FoldNameUtf8(b)) << a << " / " << b;
  EXPECT_TRUE(SameNameUtf8("readme.TXT", "README.txt"));
  EXPECT_TRUE(SameNameUtf8("\xC3\xA9t\xC3\xA9.txt", "\xC3\x89T\xC3\x89.TXT"));
  EXPECT_FALSE(SameNameUtf8("readme", "readme."));
  EXPECT_FALSE(SameNameUtf8("[", "{"));  // only letters fold
}

TEST(Codepage, CyrillicNamesMatchWithoutCase) {
  TempDir dir;
  WriteHostFile(dir.path() / "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82.txt", "x");
  LinuxFileSystem lfs("", 1251);
  // Upper-case Cyrillic in CP1251 finds the lower-case host name.
  const std::string upper = "\xCF\xD0\xC8\xC2\xC5\xD2.TXT";
  EXPECT_TRUE(lfs.FileExists(lfs.FromHost(dir.str()) + "\\" + upper));
}

// Control files and scripts are read a line at a time through a buffer of 16 KiB: the lines are
// those SplitLines gives for the whole text, wherever the buffer's pieces end.
TEST(LineReader, GivesTheLinesOfSplitLinesWhereverThePiecesEnd) {
  constexpr std::size_t piece = 16 * 1024;
  const auto upTo = [](std::size_t n) { return std::string(n, 'x'); };
  const std::vector<std::pair<const char*, std::string>> texts = {
      {"empty", ""},
      {"one line without an end", "A"},
      {"endings of every kind", "A\r\nB\nC\rD\n\rE"},
      {"blank lines only", "\r\n\r\n\n\r"},
      {"CR LF cut between pieces", upTo(piece - 1) + "\r\nB\r\n"},
      {"lone CR ending a piece", upTo(piece - 1) + "\rB"},
      {"LF opening a piece", upTo(piece) + "\nB"},
      {"line over three pieces", "A\r\n" + upTo(3 * piece + 7) + "\r\nC"},
      {"text ending at a piece's end", upTo(piece - 2) + "\r\n"},
  };
  TempDir dir;
  LinuxFileSystem lfs("");
  for (const auto& [what, text] : texts) {
    SCOPED_TRACE(what);
    WriteHostFile(dir.path() / "list.txt", text);
    const std::string path = lfs.FromHost((dir.path() / "list.txt").string());
    LineReader reader(lfs, path);
    std::vector<std::string> lines;
    while (!reader.Eof()) lines.push_back(reader.ReadLine());
    EXPECT_EQ(lines, SplitLines(text));
    EXPECT_EQ(reader.ReadLine(), "");
    LineReader counter(lfs, path);
    std::size_t n = 0;
    while (counter.Skip()) ++n;
    EXPECT_EQ(n, lines.size());
  }
  EXPECT_THROW(LineReader(lfs, lfs.FromHost((dir.path() / "missing.txt").string())), InstallError);
}

// A text saved as UTF-16 with its mark ("Unicode" in Windows editors, either byte order) reads as
// the same text saved in the code page, wherever the reads cut it; without a mark the bytes stay.
TEST(LineReader, AUtf16TextWithItsMarkComesInTheCodePage) {
  constexpr std::size_t units = 8 * 1024;  // characters in a read of 16 KiB
  const auto bytes = [](std::u16string_view text, bool little) {
    std::string out;
    for (const char16_t c : text) {
      const char low = static_cast<char>(c & 0xFF), high = static_cast<char>(c >> 8);
      out += little ? low : high;
      out += little ? high : low;
    }
    return out;
  };
  const std::u16string upTo(units - 2, u'x');  // the first read ends two bytes after them
  const std::vector<std::tuple<const char*, std::u16string, std::vector<std::string>>> texts = {
      {"lines and letters", u"\uFEFF[INSTALL]\r\nCaf\u00E9 \u0416\nB\rC",
       {"[INSTALL]", "Caf\xE9 ?", "B", "C"}},
      {"mark only", u"\uFEFF", {}},
      {"a pair and lone halves", u"\uFEFFa\U0001F600b\xD800" u"c\xDC00", {"a?b?c?"}},
      {"a pair cut between reads", u"\uFEFF" + upTo + u"\U0001F600\r\nB",
       {std::string(units - 2, 'x') + "?", "B"}},
      {"CR LF cut between reads", u"\uFEFF" + upTo + u"\r\n\u00E9B", {std::string(units - 2, 'x'), "\xE9" "B"}},
      {"more UTF-8 than a piece holds", u"\uFEFF" + std::u16string(6000, u'\u20AC') + u"\r\nB",
       {std::string(6000, '\x80'), "B"}},
  };
  TempDir dir;
  LinuxFileSystem lfs("");
  ASSERT_EQ(lfs.CodePage(), 1252);
  const auto read = [&](const std::string& text) {
    WriteHostFile(dir.path() / "lang.txt", text);
    LineReader reader(lfs, lfs.FromHost((dir.path() / "lang.txt").string()));
    std::vector<std::string> lines;
    while (!reader.Eof()) lines.push_back(reader.ReadLine());
    return lines;
  };
  for (const auto& [what, text, expected] : texts) {
    SCOPED_TRACE(what);
    EXPECT_EQ(read(bytes(text, true)), expected);
    EXPECT_EQ(read(bytes(text, false)), expected);
  }
  EXPECT_EQ(read(bytes(u"\uFEFFA\r\nB", true) + "\x41"), (std::vector<std::string>{"A", "B"}));
  const std::string unmarked = bytes(u"A\r\nB", true);
  EXPECT_EQ(read(unmarked), SplitLines(unmarked));
}

// A text saved as UTF-8 with its mark (Windows editors do) reads as the same text saved in the
// code page: the mark does not stick to the first line, the letters come in the code page.
// Without the mark, bytes stay as they are.
TEST(LineReader, AUtf8MarkIsDroppedAndItsTextComesInTheCodePage) {
  const std::vector<std::tuple<const char*, std::string, std::vector<std::string>>> texts = {
      {"marked", "\xEF\xBB\xBF[INSTALL]\r\nCaf\xC3\xA9 \xD0\x96\r\n", {"[INSTALL]", "Caf\xE9 ?"}},
      {"mark only", "\xEF\xBB\xBF", {}},
      {"mark and a blank line", "\xEF\xBB\xBF\r\n", {""}},
      {"no mark", "[INSTALL]\r\nCaf\xC3\xA9", {"[INSTALL]", "Caf\xC3\xA9"}},
      {"half a mark", "\xEF\xBB[INSTALL]", {"\xEF\xBB[INSTALL]"}},
  };
  TempDir dir;
  LinuxFileSystem lfs("");
  ASSERT_EQ(lfs.CodePage(), 1252);
  for (const auto& [what, text, expected] : texts) {
    SCOPED_TRACE(what);
    WriteHostFile(dir.path() / "action.txt", text);
    const std::string path = lfs.FromHost((dir.path() / "action.txt").string());
    LineReader reader(lfs, path);
    std::vector<std::string> lines;
    while (!reader.Eof()) lines.push_back(reader.ReadLine());
    EXPECT_EQ(lines, expected);
    LineReader counter(lfs, path);
    std::size_t n = 0;
    while (counter.Skip()) ++n;
    EXPECT_EQ(n, expected.size());
  }
}

// A line longer than the cap is refused as soon as it passes it, by name; reading on starts after
// it, whichever read met it.
TEST(LineReader, RefusesALineLongerThanTheCapAndGoesOnAfterIt) {
  TempDir dir;
  LinuxFileSystem lfs("");
  const std::string longest(MaxLineLength, 'x');
  WriteHostFile(dir.path() / "list.txt", "A\r\n" + longest + "\r\n" + longest + "y\r\nB\r\n" + longest + "zz");
  const std::string path = lfs.FromHost((dir.path() / "list.txt").string());
  for (const bool skip : {false, true}) {
    SCOPED_TRACE(skip ? "Skip" : "Next");
    LineReader reader(lfs, path);
    std::string line;
    ASSERT_TRUE(reader.Next(line));
    ASSERT_TRUE(reader.Next(line));
    EXPECT_EQ(line, longest);
    try {
      skip ? reader.Skip() : reader.Next(line);
      ADD_FAILURE() << "no error";
    } catch (const InstallError& e) {
      EXPECT_EQ(std::string(e.what()), "Line 3 of " + path + " is longer than 65536 characters");
    }
    EXPECT_FALSE(reader.Eof());
    EXPECT_EQ(reader.ReadLine(), "B");
    EXPECT_THROW(reader.Skip(), InstallError);
    EXPECT_TRUE(reader.Eof());
    EXPECT_FALSE(reader.Next(line));
  }
}
