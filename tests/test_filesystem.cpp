#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/Codepage.h"
#include "platform/InstallError.h"
#include "platform/LineReader.h"
#include "platform/LinuxFileSystem.h"
#include "platform/Text.h"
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
