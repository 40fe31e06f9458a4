#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include "app/Installer.h"
#include "archives/LodArchive.h"
#include "install/InstallWindow.h"
#include "platform/InstallError.h"
#include "platform/LinuxFileSystem.h"
#include "support/BmpBuilder.h"
#include "support/LocalInstaller.h"
#include "support/LodBuilder.h"
#include "support/Noise.h"
#include "support/RarPackage.h"
#include "support/ScriptedScreen.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

// The stream zlib makes of the content at level 1 with its defaults (15 window bits, memory
// level 8): what every compressed member must be.
std::string DeflateLevel1(const std::string& content) {
  uLongf len = compressBound(static_cast<uLong>(content.size()));
  std::string out(len, '\0');
  EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(out.data()), &len, reinterpret_cast<const Bytef*>(content.data()),
                      static_cast<uLong>(content.size()), 1),
            Z_OK);
  out.resize(len);
  return out;
}

std::vector<std::string> Names(const LodImage& img) {
  std::vector<std::string> names;
  for (const auto& r : img.records) names.push_back(r.name);
  return names;
}

struct LodFixture : ::testing::Test, LocalInstaller {
  TempDir dir;
  fs::path temp = dir.path() / "temp";
  fs::path data = dir.path() / "game" / "Data";
  std::string archive;  // Windows path of V3Bitmap.lod
  std::unique_ptr<TBulwixInstall> win;

  void SetUp() override {
    fs::create_directories(temp);
    fs::create_directories(data);
    ctx.state.TempPath = lfs.FromHost(temp.string()) + "\\";
    ctx.state.GamePath() = lfs.FromHost((dir.path() / "game").string()) + "\\";
    archive = ctx.state.GamePath() + "Data\\V3Bitmap.lod";
    win = std::make_unique<TBulwixInstall>(ctx);
  }

  fs::path ArchiveHost() const { return data / "V3Bitmap.lod"; }
  void PutArchive(const std::vector<LodMember>& members) const { WriteHostFile(ArchiveHost(), BuildLod(members)); }
  std::string ArchiveBytes() const { return ReadHostFile(ArchiveHost()); }
  void PutTemp(const std::string& name, const std::string& content) const { WriteHostFile(temp / name, content); }
  std::set<std::string> TempFiles() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(temp)) names.insert(e.path().filename().string());
    return names;
  }
  void Add(const std::vector<std::string>& names) {
    for (const auto& n : names) win->ListBox3.Items.Add(n);
    win->AddToLoD(archive);
  }
  // Every record of the archive, read back independently: name and content.
  std::vector<std::pair<std::string, std::string>> Contents() const {
    const std::string bytes = ArchiveBytes();
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& r : ReadLod(bytes).records) out.emplace_back(r.name, LodMemberContent(bytes, r));
    return out;
  }
};

using Members = std::vector<std::pair<std::string, std::string>>;

}  // namespace

// A.PCX in slot 0, C.DEF in slot 1, add list B.TXT, A.PCX: keys A.PCX10001, C.DEF10002,
// B.TXT10003, A.PCX10004; the old A.PCX is dropped and the directory holds slots 3, 2, 1.
TEST_F(LodFixture, WorkedRebuildKeepsTheNewestRecordOfEachNameInKeyOrder) {
  PutArchive({{"A.PCX", "old picture A"}, {"C.DEF", "sprite C", true, 7}});
  const std::string before = ArchiveBytes();
  const LodImage old = ReadLod(before);
  const std::string newA = "new picture A, longer than the old one";
  const std::string b(5000, 'b');
  PutTemp("B.TXT", b);
  PutTemp("A.PCX", newA);

  Add({"B.TXT", "A.PCX"});

  const std::string after = ArchiveBytes();
  const LodImage img = ReadLod(after);
  ASSERT_EQ(img.entryCount, 3u);
  EXPECT_EQ(Names(img), (std::vector<std::string>{"A.PCX", "B.TXT", "C.DEF"}));
  // B went in first, at the old end of the file; A right after it.
  const LodRecord& a = img.records[0];
  const LodRecord& bRec = img.records[1];
  EXPECT_EQ(bRec.offset, before.size());
  EXPECT_EQ(a.offset, before.size() + bRec.storedSize);
  EXPECT_EQ(after.size(), before.size() + bRec.storedSize + a.storedSize);
  EXPECT_EQ(LodMemberContent(after, a), newA);
  EXPECT_EQ(LodMemberContent(after, bRec), b);
  // Each stream is exactly zlib's level-1 stream of the content.
  EXPECT_EQ(LodStoredBytes(after, a), DeflateLevel1(newA));
  EXPECT_EQ(LodStoredBytes(after, bRec), DeflateLevel1(b));
  EXPECT_EQ(LodStoredBytes(after, a).substr(0, 2), "\x78\x01");
  EXPECT_EQ(a.size, newA.size());
  EXPECT_EQ(a.reserved, 0u);
  EXPECT_EQ(bRec.raw.substr(0, 16), std::string("B.TXT") + std::string(11, '\0'));
  // C.DEF is carried over byte for byte, Reserved included; the old A data stays, unreferenced.
  EXPECT_EQ(img.records[2].raw, old.records[1].raw);
  EXPECT_EQ(after.substr(LodDataStart, before.size() - LodDataStart), before.substr(LodDataStart));
  // Header bytes other than EntryCount kept; slots from EntryCount on are zero.
  EXPECT_EQ(img.header.substr(0, 8), before.substr(0, 8));
  EXPECT_EQ(img.header.substr(12), before.substr(12, 80));
  EXPECT_EQ(img.directory.substr(3 * 32), std::string(LodDirectorySize - 3 * 32, '\0'));

  EXPECT_EQ(ctx.state.InstallLog.Lines(), (std::vector<std::string>{archive + " Size = " + std::to_string(before.size())}));
  EXPECT_TRUE(TempFiles().empty());
  EXPECT_TRUE(win->ListBox1.Items.Empty());
  EXPECT_TRUE(win->ListBox3.Items.Empty());
  EXPECT_EQ(ctx.work.CurrentStep, "Free file pointer");
}

TEST_F(LodFixture, NewNamesGoToTheirSortedPlaceAndOldRecordsKeepTheirBytes) {
  // Existing names in any case; a record with a name of exactly 12 characters.
  PutArchive({{"a.pcx", "1"}, {"ABCDEFGH.PCX", "2"}, {"m.def", "3", false}, {"z.txt", "4"}});
  const LodImage old = ReadLod(ArchiveBytes());
  const std::size_t oldSize = ArchiveBytes().size();
  PutTemp("ABCDEFGH.DEF", "twelve");
  PutTemp("b.txt", "");  // empty content is still a complete stream

  Add({"abcdefgh.def", "B.TXT"});

  const std::string after = ArchiveBytes();
  const LodImage img = ReadLod(after);
  EXPECT_EQ(Names(img), (std::vector<std::string>{"a.pcx", "ABCDEFGH.DEF", "ABCDEFGH.PCX", "B.TXT", "m.def", "z.txt"}));
  EXPECT_EQ(img.records[0].raw, old.records[0].raw);
  EXPECT_EQ(img.records[2].raw, old.records[1].raw);
  EXPECT_EQ(img.records[4].raw, old.records[2].raw);
  EXPECT_EQ(img.records[5].raw, old.records[3].raw);
  const LodRecord& twelve = img.records[1];
  EXPECT_EQ(twelve.raw.substr(0, 16), std::string("ABCDEFGH.DEF\0\0\0\0", 16));
  EXPECT_EQ(twelve.offset, oldSize);
  const LodRecord& empty = img.records[3];
  EXPECT_EQ(empty.size, 0u);
  EXPECT_GT(empty.storedSize, 0u);
  EXPECT_EQ(LodStoredBytes(after, empty), DeflateLevel1(""));
  const Members expected = {{"a.pcx", "1"}, {"ABCDEFGH.DEF", "twelve"}, {"ABCDEFGH.PCX", "2"},
                            {"B.TXT", ""},  {"m.def", "3"},             {"z.txt", "4"}};
  EXPECT_EQ(Contents(), expected);
}

TEST_F(LodFixture, ReplacedNamePointsAtTheNewDataAndTheOldStaysInTheFile) {
  PutArchive({{"a.pcx", "1"}, {"b.txt", "old b"}, {"c.def", "3"}});
  const std::string before = ArchiveBytes();
  PutTemp("B.TXT", "new b");
  Add({"B.txt"});
  const std::string after = ArchiveBytes();
  const LodImage img = ReadLod(after);
  EXPECT_EQ(img.entryCount, 3u);
  EXPECT_EQ(Names(img), (std::vector<std::string>{"a.pcx", "B.TXT", "c.def"}));
  EXPECT_EQ(img.records[1].offset, before.size());
  EXPECT_EQ(Contents(), (Members{{"a.pcx", "1"}, {"B.TXT", "new b"}, {"c.def", "3"}}));
  EXPECT_EQ(after.substr(LodDataStart, before.size() - LodDataStart), before.substr(LodDataStart));
}

// The same archive name twice in one list (a picture and a BMP converted to it): both are
// appended, the later record stays.
TEST_F(LodFixture, SameNameTwiceKeepsTheLaterRecord) {
  PutArchive({{"A.PCX", "1"}});
  const std::size_t oldSize = ArchiveBytes().size();
  PutTemp("FOO.PCX", "first foo");
  BmpPicture p;
  p.width = 4;
  p.height = 1;
  p.bits = 24;
  p.rows = {"0123456789ab"};
  PutTemp("FOO.BMP", MakeBmp(p));
  Add({"FOO.PCX", "FOO.BMP"});
  const std::string after = ArchiveBytes();
  const LodImage img = ReadLod(after);
  ASSERT_EQ(img.entryCount, 2u);
  const LodRecord& foo = img.records[1];
  EXPECT_EQ(foo.name, "FOO.PCX");
  EXPECT_EQ(foo.offset, oldSize + DeflateLevel1("first foo").size());
  std::string picture(12, '\0');
  PatchLE32(picture, 0, 12);
  PatchLE32(picture, 4, 4);
  PatchLE32(picture, 8, 1);
  EXPECT_EQ(LodMemberContent(after, foo), picture + "0123456789ab");
  EXPECT_EQ(after.size(), foo.offset + foo.storedSize);
}

// Keys of one name need not be neighbours: "A1000" (key A100010002) sorts between the old A
// (A10001) and the new one (A10003). The old A still goes.
TEST_F(LodFixture, ReplacedNameGoesEvenWhenAnotherNameSortsBetweenItsKeys) {
  PutArchive({{"A", "old a"}, {"A1000", "a thousand"}});
  PutTemp("A", "new a");
  Add({"A"});
  EXPECT_EQ(Contents(), (Members{{"A1000", "a thousand"}, {"A", "new a"}}));
}

TEST_F(LodFixture, V3cMskAndMsgMembersAreStoredUnchanged) {
  PutArchive({});
  const Members files = {{"MAP.V3C", "campaign data"}, {"HERO.MSK", std::string(40, 'm')},
                         {"HERO.MSG", "msg"},         {"HERO.TXT", std::string(40, 't')}};
  for (const auto& [name, content] : files) PutTemp(name, content);
  Add({"map.v3c", "Hero.Msk", "HERO.MSG", "HERO.TXT"});
  const std::string after = ArchiveBytes();
  const LodImage img = ReadLod(after);
  ASSERT_EQ(img.entryCount, 4u);
  for (const LodRecord& r : img.records) {
    const bool stored = r.name != "HERO.TXT";
    EXPECT_EQ(r.storedSize == 0, stored) << r.name;
    if (stored) {
      EXPECT_EQ(LodStoredBytes(after, r), LodMemberContent(after, r)) << r.name;
    }
  }
  EXPECT_EQ(Contents(), (Members{{"HERO.MSG", "msg"}, {"HERO.MSK", std::string(40, 'm')},
                                 {"HERO.TXT", std::string(40, 't')}, {"MAP.V3C", "campaign data"}}));
}

TEST_F(LodFixture, LowerCaseBmpLineIsConvertedAndAddedAsPcx) {
  PutArchive({{"A.PCX", "1"}});
  BmpPicture p;
  p.width = 5;
  p.height = 2;
  p.bits = 8;
  p.rows = {"abcde", "fghij"};
  PutTemp("foo.bmp", MakeBmp(p));
  Add({"foo.bmp"});
  const std::string after = ArchiveBytes();
  const LodImage img = ReadLod(after);
  ASSERT_EQ(img.entryCount, 2u);
  const LodRecord& foo = img.records[1];
  EXPECT_EQ(foo.name, "FOO.PCX");
  EXPECT_EQ(foo.size, 790u);
  EXPECT_GT(foo.storedSize, 0u);
  const std::string picture = LodMemberContent(after, foo);
  EXPECT_EQ(picture.substr(12, 10), "abcdefghij");
  EXPECT_TRUE(TempFiles().empty());
}

// A member larger than CopyBuffer goes in whole, compressed or stored.
TEST_F(LodFixture, MembersLargerThanTheCopyBufferAreAddedWhole) {
  PutArchive({{"A.PCX", "1"}});
  const std::string big = Noise(CopyBufferSize * 2 + 12345, 1);
  const std::string bigText = std::string(CopyBufferSize + 99, 'x') + Noise(CopyBufferSize, 2);
  PutTemp("BIG.V3C", big);
  PutTemp("BIG.TXT", bigText);
  Add({"BIG.V3C", "BIG.TXT"});
  const std::string after = ArchiveBytes();
  const LodImage img = ReadLod(after);
  ASSERT_EQ(img.entryCount, 3u);
  EXPECT_EQ(img.records[1].name, "BIG.TXT");
  EXPECT_EQ(LodMemberContent(after, img.records[1]), bigText);
  EXPECT_EQ(LodStoredBytes(after, img.records[1]), DeflateLevel1(bigText));
  EXPECT_EQ(img.records[2].storedSize, 0u);
  EXPECT_EQ(LodMemberContent(after, img.records[2]), big);
}

// Members compressed on worker threads while the next ones are read come out byte for byte as
// when each is added in turn: stored and compressed members, a BMP converted onto the file of a
// member listed before it, a replaced record,
// many small members (more than the bytes let wait at once) and one larger than all of them.
TEST_F(LodFixture, MembersAddedTogetherMatchMembersAddedInTurn) {
  const std::vector<LodMember> old = {{"A.PCX", "old picture a"}, {"HERO.MSK", "old mask", false}};
  BmpPicture picture;
  picture.width = 7;
  picture.height = 3;
  picture.rows = {"abcdefg", "hijklmn", "opqrstu"};
  Members files = {{"A.PCX", "new picture a " + Noise(30'000, 4)},
                   {"HERO.MSK", std::string(300, 'm')},
                   {"MAP.V3C", Noise(70'000, 5)},
                   {"FACE.PCX", "an older face"},  // the picture below is converted onto its file
                   {"face.bmp", MakeBmp(picture)},
                   {"BIG.TXT", std::string(5'000'000, 'x') + Noise(4'500'000, 6)},
                   {"EMPTY.TXT", ""}};
  for (int i = 0; i < 400; ++i) {
    const std::string n = "M" + std::to_string(i) + (i % 7 == 0 ? ".MSG" : ".DEF");
    files.emplace_back(n, i % 2 == 0 ? Noise(20'000 + 37 * static_cast<std::size_t>(i), 100 + i)
                                     : std::string(25'000, static_cast<char>('a' + i % 26)));
  }
  std::vector<std::string> listed;
  for (const auto& [name, content] : files) listed.push_back(name);
  std::swap(listed[5], listed[200]);  // the large member between small ones

  const auto install = [&](bool together) {
    PutArchive(old);
    for (const auto& [name, content] : files) PutTemp(name, content);
    ArchiveWork work(lfs);
    LodArchive lod;
    lod.Open(work, archive);
    lod.CheckAdditions(listed);
    std::vector<std::string> keys;
    if (together) {
      lod.AddMembers(work, ctx.state.TempPath, listed, [&](const std::string& key) { keys.push_back(key); });
    } else {
      for (const std::string& n : listed) keys.push_back(lod.AddMember(work, ctx.state.TempPath, n));
    }
    EXPECT_EQ(work.CurrentFile, ctx.state.TempPath + LodMemberName(listed.back()));
    EXPECT_EQ(work.CurrentStep, "Delete File");
    lod.WriteDirectory(work);
    EXPECT_TRUE(TempFiles().empty());
    return std::make_pair(ArchiveBytes(), keys);
  };
  const auto inTurn = install(false);
  const auto together = install(true);
  EXPECT_EQ(together.second, inTurn.second);
  ASSERT_EQ(together.first.size(), inTurn.first.size());
  EXPECT_TRUE(together.first == inTurn.first);
  const LodImage img = ReadLod(together.first);
  EXPECT_EQ(img.entryCount, old.size() + files.size() - 3);
  EXPECT_EQ(LodMemberContent(together.first, img.records[0]), files[0].second);
}

// A member that is shorter than its size when read fails with the words and step of its own
// copy, after the members before it are in; nothing of it or after it is appended.
// Members compressed ahead (as they are unpacked): a file changed after that goes in as it is
// when it is added, whether rewritten in place with its length kept or replaced by another file.
TEST_F(LodFixture, MembersChangedAfterTheyWereCompressedAheadGoInAsTheyAreWhenAdded) {
  PutArchive({{"OLD.PCX", "old"}});
  PutTemp("A.PCX", Noise(30'000, 1));
  PutTemp("B.DEF", Noise(30'000, 2));
  PutTemp("C.DEF", "kept as it was");
  LodArchive lod;
  lod.StartPrecompressing();
  for (const char* name : {"A.PCX", "B.DEF", "C.DEF"}) lod.OfferForPrecompression((temp / name).string());
  lod.WaitForPrecompression();
  {
    std::fstream a(temp / "A.PCX", std::ios::in | std::ios::out | std::ios::binary);
    a.write("changed", 7);
  }
  std::string changedA = Noise(30'000, 1);
  changedA.replace(0, 7, "changed");
  fs::remove(temp / "B.DEF");
  PutTemp("B.DEF", "another file");

  ArchiveWork work(lfs);
  const std::vector<std::string> listed = {"A.PCX", "B.DEF", "C.DEF"};
  lod.Open(work, archive);
  lod.CheckAdditions(listed);
  lod.AddMembers(work, ctx.state.TempPath, listed, [](const std::string&) {});
  lod.WriteDirectory(work);
  lod.StopPrecompressing();
  EXPECT_EQ(Contents(), (Members{{"A.PCX", changedA}, {"B.DEF", "another file"}, {"C.DEF", "kept as it was"},
                                 {"OLD.PCX", "old"}}));
  const std::string bytes = ArchiveBytes();
  for (const auto& r : ReadLod(bytes).records) {
    if (r.name == "A.PCX") {
      EXPECT_EQ(bytes.substr(r.offset, r.storedSize), DeflateLevel1(changedA));
    }
  }
}

TEST_F(LodFixture, MemberShorterThanItsSizeFailsAfterTheMembersBeforeIt) {
  // A kernel file that announces a page and holds a line.
  const fs::path shortFile = "/sys/kernel/mm/transparent_hugepage/enabled";
  std::error_code ec;
  if (!fs::is_regular_file(shortFile, ec) || fs::file_size(shortFile, ec) <= ReadHostFile(shortFile).size())
    GTEST_SKIP() << "no file here is shorter than its size";
  struct Case {
    const char* name;
    const char* step;
  };
  for (const Case& c : {Case{"SHORT.TXT", "Write File"}, Case{"SHORT.MSK", "Read File"}}) {
    SCOPED_TRACE(c.name);
    for (const auto& e : fs::directory_iterator(temp)) fs::remove(e.path());
    win->ListBox1.Items.Clear();
    win->ListBox3.Items.Clear();
    PutArchive({{"A.PCX", "picture a"}});
    const std::string before = ArchiveBytes();
    PutTemp("B.TXT", Noise(50'000, 7));
    PutTemp("C.MSK", "mask");
    fs::create_symlink(shortFile, temp / c.name);
    PutTemp("D.TXT", "after");
    for (const char* n : {"B.TXT", "C.MSK", c.name, "D.TXT"}) win->ListBox3.Items.Add(n);
    try {
      win->AddToLoD(archive);
      FAIL() << "a short file was added";
    } catch (const InstallError& e) {
      EXPECT_EQ(std::string(e.what()), "File " + ctx.state.TempPath + c.name +
                                           " is shorter than its size: it changed while it was added");
    }
    EXPECT_EQ(ctx.work.CurrentFile, ctx.state.TempPath + c.name);
    EXPECT_EQ(ctx.work.CurrentStep, c.step);
    EXPECT_EQ(TempFiles(), (std::set<std::string>{c.name, "D.TXT"}));
    const std::string after = ArchiveBytes();
    EXPECT_EQ(after.substr(0, before.size()), before);
    EXPECT_EQ(after.size(), before.size() + DeflateLevel1(Noise(50'000, 7)).size() + 4);
  }
}

TEST_F(LodFixture, EmptyAddListLeavesTheArchiveAloneAndLogsNothing) {
  PutArchive({{"A.PCX", "1"}});
  const std::string before = ArchiveBytes();
  win->ListBox1.Items.Add("stale");
  win->AddToLoD(archive);
  EXPECT_EQ(ArchiveBytes(), before);
  EXPECT_EQ(ctx.state.InstallLog.Count(), 0u);
  EXPECT_TRUE(win->ListBox1.Items.Empty());
  EXPECT_EQ(ctx.work.CurrentStep, "Add File to LoD");
  // Not even a missing archive is looked at.
  win->AddToLoD(ctx.state.GamePath() + "Data\\none.lod");
}

TEST_F(LodFixture, ProgressAdvancesTheGaugeAndTheSlideshow) {
  PutArchive({});
  for (const char* n : {"1.TXT", "2.TXT", "3.TXT", "4.TXT", "5.TXT"}) PutTemp(n, n);
  for (const char* n : {"p1.jpg", "p2.jpg", "p3.jpg"}) PutTemp(n, "picture");
  ctx.work.ProgressInterval = 2;
  ctx.work.ProgressStep = 7;
  ctx.work.PictureCount = 3;
  ctx.work.PictureNames[1] = "p1.jpg";
  ctx.work.PictureNames[2] = "p2.jpg";
  ctx.work.PictureNames[3] = "p3.jpg";
  ctx.state.ProgressTotal = 12;  // 12 div 3 = 4: the picture moves on at m = 1, 2 and 4
  std::vector<int> gauge;
  std::vector<std::string> pictures;
  screen.onRepaint = [&](Window&, const TControl* c) {
    if (c == &win->Gu) gauge.push_back(win->Gu.Progress);
    if (c == &win->Image1) pictures.push_back(win->Image1.PictureFile);
  };
  Add({"1.TXT", "2.TXT", "3.TXT", "4.TXT", "5.TXT"});
  EXPECT_EQ(gauge, (std::vector<int>{7, 14}));
  const std::string t = ctx.state.TempPath;
  EXPECT_EQ(pictures, (std::vector<std::string>{t + "p2.jpg", t + "p3.jpg", t + "p3.jpg"}));
  EXPECT_EQ(ctx.work.PictureIndex, 3);
}

// Whatever fails, it names the file and the step, and the archive reads exactly as before.
TEST_F(LodFixture, FailuresNameFileAndStepAndLeaveTheArchiveAsItWas) {
  const std::vector<LodMember> members = {{"A.PCX", "picture a"}, {"B.TXT", "text b", false}, {"C.DEF", "sprite"}};
  struct Case {
    const char* what;
    std::vector<std::string> list;
    std::function<void(LodFixture&)> prepare;
    std::string file;  // relative to TempPath, or absolute when it starts with a drive
    std::string step;
  };
  const std::vector<Case> cases = {
      {"member missing after two were added", {"D.TXT", "a.pcx", "MISSING.TXT"},
       [](LodFixture& f) { f.PutTemp("D.TXT", "d"); f.PutTemp("A.PCX", "new a"); }, "MISSING.TXT", "Create file"},
      {"same file twice", {"D.TXT", "D.TXT"}, [](LodFixture& f) { f.PutTemp("D.TXT", "d"); }, "D.TXT", "Create file"},
      {"BMP that cannot be converted", {"D.TXT", "bad.bmp"},
       [](LodFixture& f) { f.PutTemp("D.TXT", "d"); f.PutTemp("BAD.BMP", "BM but nothing else"); }, "@BAD.BMP", "Delete File"},
      {"slideshow picture missing", {"D.TXT"},
       [](LodFixture& f) {
         f.PutTemp("D.TXT", "d");
         f.ctx.work.PictureCount = 2;
         f.ctx.work.PictureNames[2] = "gone.jpg";
         f.ctx.state.ProgressTotal = 2;
       },
       "D.TXT", "Load picture@gone.jpg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& e : fs::directory_iterator(temp)) fs::remove(e.path());
    ctx.work = WorkState{};
    win->ListBox1.Items.Clear();
    win->ListBox3.Items.Clear();
    PutArchive(members);
    const std::string before = ArchiveBytes();
    c.prepare(*this);
    for (const auto& n : c.list) win->ListBox3.Items.Add(n);
    EXPECT_THROW(win->AddToLoD(archive), InstallError);
    const std::string expectedFile = c.file[0] == '@' ? c.file.substr(1) : ctx.state.TempPath + c.file;
    EXPECT_EQ(ctx.work.CurrentFile, expectedFile);
    std::string step = c.step;
    if (auto at = step.find('@'); at != std::string::npos) step.replace(at, 1, ctx.state.TempPath);
    EXPECT_EQ(ctx.work.CurrentStep, step);
    const std::string after = ArchiveBytes();
    EXPECT_EQ(after.substr(0, before.size()), before);  // header, directory and old data untouched
    EXPECT_EQ(Contents(), (Members{{"A.PCX", "picture a"}, {"B.TXT", "text b"}, {"C.DEF", "sprite"}}));
  }
}

TEST_F(LodFixture, MissingArchiveFailsAtOpenFile) {
  PutTemp("A.TXT", "a");
  win->ListBox3.Items.Add("A.TXT");
  EXPECT_THROW(win->AddToLoD(archive), InstallError);
  EXPECT_EQ(ctx.work.CurrentFile, archive);
  EXPECT_EQ(ctx.work.CurrentStep, "Open File");
}

// Limits that the directory and its 32-bit fields set: refused before anything is appended.
TEST_F(LodFixture, RecordsBeyondTheTenThousandSlotsAreRefusedBeforeAnyChange) {
  std::vector<LodMember> full;
  for (int i = 0; i < 9'999; ++i) full.push_back({"F" + std::to_string(10'000 + i) + ".TXT", "", false});
  WriteHostFile(ArchiveHost(), BuildLod(full));
  const std::string before = ArchiveBytes();
  PutTemp("NEW1.TXT", "1");
  PutTemp("NEW2.TXT", "2");
  win->ListBox3.Items.Add("NEW1.TXT");
  win->ListBox3.Items.Add("NEW2.TXT");
  try {
    win->AddToLoD(archive);
    FAIL() << "10,001 records written";
  } catch (const InstallError& e) {
    EXPECT_NE(std::string(e.what()).find("10000"), std::string::npos) << e.what();
  }
  EXPECT_EQ(ArchiveBytes(), before);
  EXPECT_EQ(TempFiles(), (std::set<std::string>{"NEW1.TXT", "NEW2.TXT"}));

  // Replacing members of a full directory still fits: the rebuild drops the old records.
  win->ListBox1.Items.Clear();
  win->ListBox3.Items.Clear();
  PutTemp("F10000.TXT", "replaced");
  Add({"NEW1.TXT", "F10000.TXT"});
  const std::string after = ArchiveBytes();
  const LodImage img = ReadLod(after);
  EXPECT_EQ(img.entryCount, 10'000u);
  EXPECT_EQ(img.records[0].name, "F10000.TXT");
  EXPECT_EQ(LodMemberContent(after, img.records[0]), "replaced");
  EXPECT_EQ(img.records.back().name, "NEW1.TXT");
}

TEST_F(LodFixture, BadNamesAndDamagedArchivesAreRefusedBeforeAnyChange) {
  struct Case {
    const char* what;
    std::string archiveBytes;
    std::string listed;
  };
  const std::string good = BuildLod({{"A.PCX", "1"}});
  std::string overCounted = good;
  PatchLE32(overCounted, 8, 10'001);
  const std::vector<Case> cases = {
      {"name longer than 12 characters", good, "LONGNAME1.TXT"},
      {"name with a folder", good, "..\\OUT.TXT"},
      {"archive shorter than its directory", good.substr(0, 1000), "A.TXT"},
      {"entry count past the slots", overCounted, "A.TXT"},
      {"the parent folder's name", good, ".."},
      // Its key would not meet the old record's ("A.B.T"), and both records would stay.
      {"more than three characters after the first period", BuildLod({{"A.B.TXT", "old"}}), "A.B.TXT"},
  };
  WriteHostFile(dir.path() / "OUT.TXT", "outside the unpack folder");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteHostFile(ArchiveHost(), c.archiveBytes);
    if (c.listed.find('\\') == std::string::npos && c.listed != "..") PutTemp(c.listed, "content");
    win->ListBox1.Items.Clear();
    win->ListBox3.Items.Clear();
    win->ListBox3.Items.Add(c.listed);
    EXPECT_THROW(win->AddToLoD(archive), InstallError);
    EXPECT_EQ(ArchiveBytes(), c.archiveBytes);
  }
  EXPECT_EQ(ReadHostFile(dir.path() / "OUT.TXT"), "outside the unpack folder");
}

TEST_F(LodFixture, ArchiveThatWouldPassFourGibIsRefused) {
  PutArchive({{"A.PCX", "picture a"}});
  const std::string head = ArchiveBytes();
  // A sparse archive just short of 4 GiB: the new member's data would run past it.
  fs::resize_file(ArchiveHost(), LodMaxArchiveSize - 100);
  PutTemp("NOISE.TXT", Noise(1000, 3));
  win->ListBox3.Items.Add("NOISE.TXT");
  try {
    win->AddToLoD(archive);
    FAIL() << "a 32-bit offset overflowed";
  } catch (const InstallError& e) {
    EXPECT_NE(std::string(e.what()).find("4 GiB"), std::string::npos) << e.what();
  }
  std::ifstream in(ArchiveHost(), std::ios::binary);
  std::string start(head.size(), '\0');
  in.read(start.data(), static_cast<std::streamsize>(start.size()));
  EXPECT_EQ(start, head);
}

// InstallLod with real packages: the add list picks members out of the package, strips the
// language prefix and fills ListBox3.
struct InstallLodFixture : LodFixture {
  fs::path package = dir.path() / "pack.Yrn";
  void UsePackage(const std::vector<RarMember>& members) {
    MakeRar(package, members);
    ctx.RAR.ArchiveName = lfs.FromHost(package.string());
    ctx.RAR.TargetDir = ctx.state.TempPath;
  }
  std::vector<std::string> AddList() const { return win->ListBox3.Items.Items(); }
};

TEST_F(InstallLodFixture, PrefixedLinesInAnyCaseAreUnpackedAndRenamed) {
  UsePackage({{"rusA.TXT", "russian a"}, {"B.TXT", "plain b"}, {"RUSC.PCX", "russian c"}, {"unlisted.txt", "x"}});
  PutTemp("V3bitmap.txt", "rusA.TXT\r\nB.TXT\r\nRusC.PCX\r\n");
  ctx.work.LanguagePrefix = "RUS";
  win->InstallLod(ctx.state.TempPath + "V3bitmap.txt");
  EXPECT_EQ(AddList(), (std::vector<std::string>{"A.TXT", "B.TXT", "C.PCX"}));
  EXPECT_EQ(TempFiles(), (std::set<std::string>{"A.TXT", "B.TXT", "C.PCX", "V3bitmap.txt"}));
  EXPECT_EQ(ReadHostFile(temp / "A.TXT"), "russian a");
  EXPECT_TRUE(ctx.RAR.FilesToExtract.Empty());
  EXPECT_EQ(ctx.work.CurrentStep, "Close File");

  PutArchive({{"B.TXT", "old b"}});
  win->AddToLoD(archive);
  EXPECT_EQ(Contents(), (Members{{"A.TXT", "russian a"}, {"B.TXT", "plain b"}, {"C.PCX", "russian c"}}));
  EXPECT_EQ(TempFiles(), (std::set<std::string>{"V3bitmap.txt"}));
}

TEST_F(InstallLodFixture, WithoutPrefixEveryLineIsItsOwnName) {
  UsePackage({{"A.TXT", "a"}, {"RUSB.TXT", "b"}, {"C.TXT", "c"}});
  // LF and CR endings, a blank line, and Ctrl-Z ending the text.
  PutTemp("V3bitmap.txt", std::string("A.TXT\nRUSB.TXT\r\rC.TXT\x1a" "D.TXT\r\n"));
  win->InstallLod(ctx.state.TempPath + "V3bitmap.txt");
  EXPECT_EQ(AddList(), (std::vector<std::string>{"A.TXT", "RUSB.TXT", "C.TXT"}));
  EXPECT_EQ(TempFiles(), (std::set<std::string>{"A.TXT", "C.TXT", "RUSB.TXT", "V3bitmap.txt"}));
}

TEST_F(InstallLodFixture, EmptyListUnpacksNothing) {
  UsePackage({{"A.TXT", "a"}});
  for (const std::string& content : {std::string(), std::string("\x1a"), std::string("\r\n")}) {
    PutTemp("V3bitmap.txt", content);
    win->ListBox3.Items.Add("left over");
    win->InstallLod(ctx.state.TempPath + "V3bitmap.txt");
    EXPECT_TRUE(AddList().empty());
    EXPECT_EQ(TempFiles(), (std::set<std::string>{"V3bitmap.txt"}));
    EXPECT_EQ(ctx.work.CurrentStep, "Close File");
  }
}

TEST_F(InstallLodFixture, MissingListAndFolderNamesFailWithTheListNamed) {
  UsePackage({{"A.TXT", "a"}});
  const std::string list = ctx.state.TempPath + "V3sprite.txt";
  EXPECT_THROW(win->InstallLod(list), InstallError);
  EXPECT_EQ(ctx.work.CurrentFile, list);
  EXPECT_EQ(ctx.work.CurrentStep, "Open File");

  PutTemp("V3sprite.txt", "A.TXT\r\n..\\..\\evil.txt\r\n");
  EXPECT_THROW(win->InstallLod(list), InstallError);
  EXPECT_EQ(ctx.work.CurrentStep, "Readln");
  EXPECT_TRUE(ctx.RAR.FilesToExtract.Empty());
}

// A list naming more files than the directory could ever take is refused while it is read, before
// the names pile up or anything is unpacked; one name fewer is read and unpacked as usual.
TEST_F(InstallLodFixture, ListOfMoreNamesThanADirectoryTakesIsRefusedBeforeUnpacking) {
  UsePackage({{"N100000.TXT", "first"}});
  for (const std::size_t names : {LodWorkSlots, LodWorkSlots + 1}) {
    SCOPED_TRACE(names);
    std::string list;
    for (std::size_t i = 0; i < names; ++i) list += "N" + std::to_string(100'000 + i) + ".TXT\r\n";
    PutTemp("V3bitmap.txt", list);
    fs::remove(temp / "N100000.TXT");
    const std::string path = ctx.state.TempPath + "V3bitmap.txt";
    if (names == LodWorkSlots) {
      win->InstallLod(path);
      EXPECT_EQ(AddList().size(), LodWorkSlots);
      EXPECT_EQ(TempFiles(), (std::set<std::string>{"N100000.TXT", "V3bitmap.txt"}));
      continue;
    }
    try {
      win->InstallLod(path);
      ADD_FAILURE() << "the list was taken";
    } catch (const InstallError& e) {
      EXPECT_NE(std::string(e.what()).find("more than " + std::to_string(LodWorkSlots) + " files"), std::string::npos)
          << e.what();
    }
    EXPECT_EQ(ctx.work.CurrentStep, "Readln");
    EXPECT_EQ(TempFiles(), (std::set<std::string>{"V3bitmap.txt"}));
    EXPECT_TRUE(ctx.RAR.FilesToExtract.Empty());
  }
}

// A line that is the language prefix alone names nothing, like a blank line; "." and ".." name
// folders, not files.
TEST_F(InstallLodFixture, PrefixAloneNamesNothingAndDotNamesAreRefused) {
  UsePackage({{"A.TXT", "a"}, {"GER", "a member named like the prefix"}});
  const std::string list = ctx.state.TempPath + "V3bitmap.txt";
  ctx.work.LanguagePrefix = "GER";
  PutTemp("V3bitmap.txt", "ger\r\nA.TXT\r\n");
  win->InstallLod(list);
  EXPECT_EQ(AddList(), (std::vector<std::string>{"A.TXT"}));
  EXPECT_EQ(TempFiles(), (std::set<std::string>{"A.TXT", "V3bitmap.txt"}));

  for (const char* line : {"..", "GER..", "GER."}) {
    SCOPED_TRACE(line);
    PutTemp("V3bitmap.txt", std::string("A.TXT\r\n") + line + "\r\n");
    EXPECT_THROW(win->InstallLod(list), InstallError);
    EXPECT_TRUE(ctx.RAR.FilesToExtract.Empty());
  }
}

// The failed rename of a prefixed member whose plain name is already there is ignored: the
// plain file is the one that gets added.
TEST_F(InstallLodFixture, RenameOntoAnExistingPlainFileIsIgnored) {
  UsePackage({{"RUSA.TXT", "russian"}, {"A.TXT", "plain"}});
  PutTemp("V3bitmap.txt", "A.TXT\r\nRUSA.TXT\r\n");
  ctx.work.LanguagePrefix = "rus";
  win->InstallLod(ctx.state.TempPath + "V3bitmap.txt");
  EXPECT_EQ(AddList(), (std::vector<std::string>{"A.TXT", "A.TXT"}));
  EXPECT_EQ(ReadHostFile(temp / "A.TXT"), "plain");
  EXPECT_TRUE(fs::exists(temp / "RUSA.TXT"));
  EXPECT_EQ(ctx.work.CurrentStep, "Close File");
}
