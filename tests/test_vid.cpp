#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/Installer.h"
#include "install/InstallWindow.h"
#include "platform/InstallError.h"
#include "platform/LinuxFileSystem.h"
#include "platform/Registry.h"
#include "platform/Shell.h"
#include "support/LocalInstaller.h"
#include "support/RarPackage.h"
#include "support/ScriptedScreen.h"
#include "support/TempDir.h"
#include "support/VidBuilder.h"

namespace fs = std::filesystem;

namespace {

// Names and data of an archive's entries, in directory order.
using Entries = std::vector<std::pair<std::string, std::string>>;

// A game folder with Data\video.vid, a temporary folder and a component package, all in one temp
// folder; the install window works on them as the pipeline would.
struct VidFixture : ::testing::Test, LocalInstaller {
  TempDir dir;
  fs::path game = dir.path() / "Game";
  fs::path temp = dir.path() / "temp";
  fs::path archiveHost = game / "Data" / "Video.vid";
  fs::path packageHost = dir.path() / "comp.Yrn";

  std::unique_ptr<TBulwixInstall> form;
  std::string tempWin;
  std::string archiveWin;

  void SetUp() override {
    fs::create_directories(game / "Data");
    fs::create_directories(temp);
    tempWin = lfs.FromHost(temp.string()) + "\\";
    ctx.state.TempPath = tempWin;
    ctx.state.GamePath() = lfs.FromHost(game.string()) + "\\";
    archiveWin = ctx.state.GamePath() + "Data\\video.vid";  // the game's file is Video.vid
    ctx.RAR.TargetDir = tempWin;
    form = std::make_unique<TBulwixInstall>(ctx);
  }

  void Archive(const std::string& bytes) { WriteHostFile(archiveHost, bytes); }
  void Package(const std::vector<RarMember>& members) {
    MakeRar(packageHost, members, {"-m0"});
    ctx.RAR.ArchiveName = lfs.FromHost(packageHost.string());
  }
  void List(const std::string& content, const std::string& name = "video.txt") { WriteHostFile(temp / name, content); }

  std::string ArchiveBytes() { return ReadHostFile(archiveHost); }
  std::vector<VidRecord> Result() { return ReadVid(ArchiveBytes()); }

  Entries Contents() {
    Entries out;
    for (const auto& r : Result()) out.emplace_back(r.name, r.data);
    return out;
  }

  static std::vector<std::string> Folder(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::vector<std::string> TempFiles() { return Folder(temp); }
  std::vector<std::string> DataFiles() { return Folder(game / "Data"); }
};

}  // namespace

TEST_F(VidFixture, EmptyArchiveAndTwoVideosGiveTheExactLayout) {
  Archive(BuildVid({}));
  Package({{"b.bik", "BBBBB"}, {"a.bik", "AAA"}, {"other.bik", "not listed"}});
  List("b.bik\r\na.bik\r\n");

  form->AddtoViD(archiveWin);

  std::string expected = BuildVid({{"A.BIK", "AAA"}, {"B.BIK", "BBBBB"}});
  EXPECT_EQ(ArchiveBytes(), expected);
  const auto records = Result();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].offset, 92u);
  EXPECT_EQ(records[1].offset, 95u);
  EXPECT_EQ(records[0].nameField, std::string("A.BIK") + std::string(35, '\0'));

  ASSERT_EQ(ctx.state.InstallLog.Count(), 1u);
  EXPECT_EQ(ctx.state.InstallLog.Lines()[0], archiveWin + " Size = 4");
  // Every entry file is gone; the list stays; nothing else was extracted; no leftover beside the archive.
  EXPECT_EQ(TempFiles(), std::vector<std::string>{"video.txt"});
  EXPECT_EQ(DataFiles(), std::vector<std::string>{"Video.vid"});
  EXPECT_TRUE(ctx.RAR.FilesToExtract.Empty());
  EXPECT_EQ(form->ListBox1.Items.Items(), (std::vector<std::string>{"A.BIK", "B.BIK"}));
}

TEST_F(VidFixture, MergesOldEntriesAndNewVideosInAscendingOrder) {
  // Old entries out of order, two of them differing only in case, one name using all 16 bytes of
  // the name field and more; new videos that replace, add, and have a name too long to keep.
  Archive(BuildVid({{"Zeta.bik", "zeta"},
                    {"intro.bik", "first intro"},
                    {"abcdefghijklmnopqrstuvwxyz", "long old"},
                    {"INTRO.BIK", "second intro"},
                    {"Logo.bik", "old logo"}}));
  Package({{"logo.bik", "new logo"}, {"new.bik", "new"}, {"averyveryverylongname.bik", "long new"}});
  List("logo.bik\nnew.bik\naveryveryverylongname.bik");

  form->AddtoViD(archiveWin);

  EXPECT_EQ(Contents(), (Entries{{"ABCDEFGHIJKLMNOP", "long old"},
                                {"AVERYVERYVERYLON", "long new"},
                                {"INTRO.BIK", "second intro"},
                                {"LOGO.BIK", "new logo"},
                                {"NEW.BIK", "new"},
                                {"ZETA.BIK", "zeta"}}));
  for (const auto& r : Result()) EXPECT_EQ(r.nameField.substr(16), std::string(24, '\0')) << r.name;
  EXPECT_EQ(TempFiles(), std::vector<std::string>{"video.txt"});
}

TEST_F(VidFixture, LanguageSpecificVideosAreRenamedButNeverReplaceAnEntry) {
  ctx.work.LanguagePrefix = "eng";
  Archive(BuildVid({{"INTRO.BIK", "old intro"}}));
  Package({{"ENGintro.bik", "english intro"}, {"engOutro.bik", "english outro"}, {"ENG", "bare"}});
  // The list is found under the prefix; the prefix matches in any case; a line of the prefix
  // alone names nothing.
  List("ENGintro.bik\nEngOutro.bik\nENG\n", "engvideo.txt");

  form->AddtoViD(archiveWin);

  EXPECT_EQ(Contents(), (Entries{{"INTRO.BIK", "old intro"}, {"OUTRO.BIK", "english outro"}}));
  // The rename onto the existing entry had no effect: the language file stays.
  EXPECT_EQ(ReadHostFile(temp / "ENGintro.bik"), "english intro");
  EXPECT_EQ(TempFiles(), (std::vector<std::string>{"ENGintro.bik", "engvideo.txt"}));
}

TEST_F(VidFixture, WithoutPrefixNoLineIsLanguageSpecific) {
  Archive(BuildVid({{"INTRO.BIK", "old"}}));
  Package({{"engintro.bik", "english"}});
  List("engintro.bik");

  form->AddtoViD(archiveWin);

  EXPECT_EQ(Contents(), (Entries{{"ENGINTRO.BIK", "english"}, {"INTRO.BIK", "old"}}));
}

TEST_F(VidFixture, ListWithoutNamesRewritesTheOldEntriesAndExtractsNothing) {
  // The package holds members; an extraction with no member named would take them all.
  for (const std::string list : {"", "\r\n", "\n  \n\t\n", "VIDEOS\\\n"}) {
    SCOPED_TRACE(testing::PrintToString(list));
    Archive(BuildVid({{"C.BIK", "c"}, {"A.BIK", "a"}, {"B.BIK", ""}}));
    Package({{"a.bik", "from the package"}, {"VIDEOS\\x.bik", "x"}});
    List(list);

    form->AddtoViD(archiveWin);

    EXPECT_EQ(Contents(), (Entries{{"A.BIK", "a"}, {"B.BIK", ""}, {"C.BIK", "c"}}));
    EXPECT_EQ(TempFiles(), std::vector<std::string>{"video.txt"});
  }
}

TEST_F(VidFixture, AFileInTheTemporaryFolderNamedLikeAnEntryDoesNotReplaceIt) {
  // Old entries are copied across from the archive; a stray file of an entry's name must still
  // give way to the entry's data unless the package replaces it.
  Archive(BuildVid({{"A.BIK", "old a"}, {"B.BIK", "old b"}}));
  WriteHostFile(temp / "a.bik", "stray a");
  WriteHostFile(temp / "B.BIK", "stray b");
  Package({{"b.bik", "new b"}});
  List("b.bik");

  form->AddtoViD(archiveWin);

  EXPECT_EQ(Contents(), (Entries{{"A.BIK", "old a"}, {"B.BIK", "new b"}}));
  EXPECT_EQ(TempFiles(), std::vector<std::string>{"video.txt"});
}

TEST_F(VidFixture, VidWritesTheListedFilesAndDeletesThem) {
  Archive("old bytes of any kind");
  for (const std::string name : {"Y.SMK", "X.BIK", "SUB\\Z.BIK"}) form->ListBox1.Items.Add(name);
  WriteHostFile(temp / "x.bik", "xx");
  WriteHostFile(temp / "Y.SMK", "");
  fs::create_directories(temp / "sub");
  WriteHostFile(temp / "sub" / "z.bik", "zzz");

  form->Vid(archiveWin);

  // Records take the file-name part; the order is the list's.
  EXPECT_EQ(Contents(), (Entries{{"Z.BIK", "zzz"}, {"X.BIK", "xx"}, {"Y.SMK", ""}}));
  EXPECT_EQ(TempFiles(), std::vector<std::string>{"sub"});
  EXPECT_EQ(ctx.work.CurrentStep, "Replace file");
}

TEST_F(VidFixture, ArchiveOfMoreThanAThousandEntries) {
  std::vector<VidMember> members;
  Entries expected;
  for (int i = 1050; i > 0; --i) {
    char name[16];
    std::snprintf(name, sizeof name, "V%04d.BIK", i);
    members.push_back({name, std::string(static_cast<std::size_t>(i % 7), static_cast<char>('a' + i % 26))});
    expected.emplace(expected.begin(), members.back().name, members.back().data);
  }
  Archive(BuildVid(members));
  Package({{"v9999.bik", "new"}});
  List("v9999.bik");
  expected.emplace_back("V9999.BIK", "new");

  form->AddtoViD(archiveWin);

  EXPECT_EQ(Contents(), expected);
}

TEST_F(VidFixture, EntryNamesNeverReachOutsideTheTemporaryFolder) {
  // Stored names with folders are names: the entry keeps the file-name part. A listed name that
  // climbs out of the folder is taken as its last element; the file outside is never read nor
  // deleted.
  Archive(BuildVid({{"..\\..\\EVIL.BIK", "evil"}, {"SUB/X.BIK", "x"}, {"C:Y.BIK", "y"}}));
  WriteHostFile(dir.path() / "outside.bik", "secret");
  WriteHostFile(temp / "outside.bik", "staged inside");
  Package({{"x.bik", "not listed"}});
  List("..\\outside.bik\n..\\..\nsub\\..\\..\\Outside.bik\n");

  form->AddtoViD(archiveWin);

  EXPECT_EQ(Contents(), (Entries{{"EVIL.BIK", "evil"}, {"OUTSIDE.BIK", "staged inside"}, {"X.BIK", "x"}, {"Y.BIK", "y"}}));
  EXPECT_EQ(ReadHostFile(dir.path() / "outside.bik"), "secret");
  EXPECT_EQ(TempFiles(), std::vector<std::string>{"video.txt"});
  EXPECT_EQ(Folder(dir.path()), (std::vector<std::string>{"Game", "comp.Yrn", "outside.bik", "temp"}));
  EXPECT_EQ(DataFiles(), std::vector<std::string>{"Video.vid"});
}

// Every failure leaves the archive byte for byte, names the file and the step, and leaves nothing
// beside the archive.
TEST_F(VidFixture, FailuresLeaveTheArchiveAsItWas) {
  const std::string good = BuildVid({{"B.BIK", "bbbb"}, {"A.BIK", "aa"}});
  struct Case {
    const char* what;
    std::string archive;                // written before the run (empty: no archive)
    std::function<void()> prepare;      // more setup
    std::string file;                   // expected CurrentFile, relative to the fixture's paths
    std::string step;                   // expected CurrentStep
    std::vector<std::string> tempFiles; // what stays in TempPath
  };
  const std::vector<Case> cases = {
      {"listed member missing from the package", good, [&] { List("a.bik\nmissing.bik"); }, "temp:MISSING.BIK",
       "Assign file", {"a.bik", "video.txt"}},
      {"missing video list", good, [] {}, "temp:video.txt", "Open File", {}},
      {"missing archive", "", [&] { List("a.bik"); }, "archive", "Assign file", {"video.txt"}},
      {"offsets descend", BuildVidRaw(2, {{"A.BIK", 100}, {"B.BIK", 96}}, std::string(20, 'x')), [&] { List(""); },
       "archive", "blockread from file", {"video.txt"}},
      {"offset past the end", BuildVidRaw(2, {{"A.BIK", 92}, {"B.BIK", 500}}, std::string(20, 'x')),
       [&] { List(""); }, "archive", "blockread from file", {"video.txt"}},
      {"offset inside the directory", BuildVidRaw(2, {{"A.BIK", 50}, {"B.BIK", 92}}, std::string(20, 'x')),
       [&] { List(""); }, "archive", "blockread from file", {"video.txt"}},
      {"directory longer than the file", BuildVidRaw(0x10000000, {{"A.BIK", 92}}, ""), [&] { List(""); },
       "archive", "blockread from file", {"video.txt"}},
      {"count cut short", std::string("\x01\x00", 2), [&] { List(""); }, "archive", "blockread from file",
       {"video.txt"}},
      {"nameless old entry", BuildVidRaw(1, {{"", 48}}, "data"), [&] { List(""); }, "archive",
       "blockread from file", {"video.txt"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(temp);
    fs::create_directories(temp);
    fs::remove(archiveHost);
    if (!c.archive.empty()) Archive(c.archive);
    Package({{"a.bik", "new a"}});
    c.prepare();

    EXPECT_THROW(form->AddtoViD(archiveWin), InstallError);

    if (!c.archive.empty()) {
      EXPECT_EQ(ArchiveBytes(), c.archive);
    }
    const std::string expectedFile =
        c.file == "archive" ? archiveWin : tempWin + c.file.substr(5);
    EXPECT_EQ(ctx.work.CurrentFile, expectedFile);
    EXPECT_EQ(ctx.work.CurrentStep, c.step);
    EXPECT_EQ(DataFiles(), c.archive.empty() ? std::vector<std::string>{} : std::vector<std::string>{"Video.vid"});
    EXPECT_EQ(TempFiles(), c.tempFiles);
  }
}

// A disk that fills up while the new archive is written: the short write is an error and the old
// archive stays whole.
TEST_F(VidFixture, FullDiskDuringTheRewriteKeepsTheOldArchive) {
  const std::string old = BuildVid({{"A.BIK", std::string(40'000, 'a')}, {"B.BIK", std::string(40'000, 'b')}});
  Archive(old);
  Package({{"c.bik", std::string(60'000, 'c')}});
  List("c.bik");

  struct rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto* oldHandler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  small.rlim_cur = old.size() + 1000;  // room for every unpacked file, not for the bigger archive
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  bool threw = false;
  try {
    form->AddtoViD(archiveWin);
  } catch (const InstallError&) {
    threw = true;
  }
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, oldHandler);

  EXPECT_TRUE(threw);
  EXPECT_EQ(ctx.work.CurrentStep, "BlockWrite to File");
  EXPECT_EQ(ctx.work.CurrentFile, tempWin + "C.BIK");
  EXPECT_EQ(ArchiveBytes(), old);
  EXPECT_FALSE(fs::exists(game / "Data" / "Video.vid.new"));
}

// The gauge and the slideshow while old entries are unpacked (only with two pictures or more),
// and the gauge while the archive is written.
TEST_F(VidFixture, ProgressAndSlideshow) {
  struct Case {
    int step, interval, pictures;
    int loads;     // pictures shown
    int gauge;     // gauge at the end
  };
  // Three old entries. R = step / pictures rounded half to even; a picture is shown after entry i
  // when R is a multiple of i + 1.
  const std::vector<Case> cases = {
      {1, 1, 2, 3, 4},   // R = 0 (0.5 rounds to 0): after every entry; gauge after entries 1 and 3, twice
      {3, 1, 2, 1, 12},  // R = 2 (1.5 rounds to 2): after entry 1 only
      {5, 1, 2, 1, 20},  // R = 2 (2.5 rounds to 2)
      {6, 1, 2, 1, 24},  // R = 3: after entry 2 only
      {1, 2, 2, 3, 2},   // gauge only after entry 3, in each pass
      {1, 1, 1, 0, 2},   // one picture: no slideshow and no gauge while unpacking
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("step " + std::to_string(c.step) + " interval " + std::to_string(c.interval) + " pictures " +
                 std::to_string(c.pictures));
    fs::remove_all(temp);
    fs::create_directories(temp);
    Archive(BuildVid({{"A.BIK", "a"}, {"B.BIK", "b"}, {"C.BIK", "c"}}));
    List("");
    WriteHostFile(temp / "pic1.bmp", "1");
    WriteHostFile(temp / "pic2.bmp", "2");
    ctx.work.ProgressStep = static_cast<std::uint8_t>(c.step);
    ctx.work.ProgressInterval = static_cast<std::uint8_t>(c.interval);
    ctx.work.PictureCount = static_cast<std::uint8_t>(c.pictures);
    ctx.work.PictureNames[1] = "pic1.bmp";
    ctx.work.PictureNames[2] = "pic2.bmp";
    ctx.work.PictureIndex = 1;
    form->Gu.Progress = 0;
    form->Image1.PictureFile.clear();
    int loads = 0;
    std::vector<int> gaugeSeen;
    screen.onRepaint = [&](Window&, const TControl* control) {
      if (control == &form->Image1) ++loads;
      if (control == &form->Gu) gaugeSeen.push_back(form->Gu.Progress);
    };

    form->AddtoViD(archiveWin);

    EXPECT_EQ(loads, c.loads);
    EXPECT_EQ(form->Gu.Progress, c.gauge);
    EXPECT_FALSE(gaugeSeen.empty());
    if (c.loads > 0) {
      EXPECT_EQ(ctx.work.PictureIndex, 2);
      EXPECT_EQ(form->Image1.PictureFile, tempWin + "pic2.bmp");
    }
  }
  screen.onRepaint = nullptr;
}

// Ctrl-Z ends a video list, as it ends the LOD add lists: neither it nor what follows names a video.
TEST_F(VidFixture, CtrlZEndsTheVideoList) {
  const std::vector<std::pair<const char*, std::string>> lists = {
      {"Ctrl-Z on a line of its own", std::string("a.bik\r\n\x1a")},
      {"Ctrl-Z after a name", std::string("a.bik\x1a\r\nb.bik\r\n")},
  };
  for (const auto& [what, list] : lists) {
    SCOPED_TRACE(what);
    Archive(BuildVid({}));
    Package({{"a.bik", "AAA"}, {"b.bik", "BBB"}});
    List(list);
    form->AddtoViD(archiveWin);
    EXPECT_EQ(Contents(), (Entries{{"A.BIK", "AAA"}}));
    EXPECT_EQ(TempFiles(), std::vector<std::string>{"video.txt"});
  }
}
