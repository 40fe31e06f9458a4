#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/InstallError.h"
#include "platform/LinuxFileSystem.h"
#include "rar/RarComponent.h"
#include "support/Noise.h"
#include "support/RarPackage.h"
#include "support/Rar4Writer.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;
using Log = std::vector<std::string>;

namespace {

std::string Text(std::size_t lines, const std::string& word) {
  std::string s;
  for (std::size_t i = 0; i < lines; ++i) s += word + " line " + std::to_string(i) + "\r\n";
  return s;
}

// A temp folder with an archive folder and a target folder, the component, and a log of every
// event it raises, one line per event.
struct RarTest : ::testing::Test {
  // Logs OnExtracting as well (not bound by default: most tests follow the outcomes only).
  void LogExtracting() {
    rar.OnExtracting = [this](TRAR&, const RARHeaderDataEx& h) { log.push_back("extracting " + Name(h)); };
  }

  TempDir dir;
  LinuxFileSystem lfs;
  TRAR rar{lfs};
  Log log;
  fs::path target = dir.path() / "target";

  void SetUp() override {
    fs::create_directories(target);
    rar.TargetDir = Win(target) + "\\";
    rar.OnExtract = [this](TRAR&, const RARHeaderDataEx& h, bool ok) {
      log.push_back((ok ? "extracted " : "failed ") + Name(h));
    };
    rar.OnError = [this](TRAR&, std::int32_t code) { log.push_back("error " + std::to_string(code)); };
    rar.OnListFile = [this](TRAR&, const RARHeaderDataEx& h) { log.push_back("listed " + Name(h)); };
    rar.OnComment = [this](TRAR&, const TComment& c) { log.push_back("comment " + std::string(c.Text)); };
  }

  static std::string Name(const RARHeaderDataEx& h) { return h.FileName; }
  std::string Win(const fs::path& host) { return lfs.FromHost(host.string()); }

  // Makes an archive with rar in the temp folder and points the component at it.
  fs::path Make(const std::string& name, const std::vector<RarMember>& members,
                const std::vector<std::string>& args = {}) {
    const fs::path archive = dir.path() / name;
    MakeRar(archive, members, args);
    rar.ArchiveName = Win(archive);
    return archive;
  }
  fs::path Make4(const std::string& name, const std::vector<Rar4Member>& members) {
    const fs::path archive = dir.path() / name;
    WriteRar4(archive, members);
    rar.ArchiveName = Win(archive);
    return archive;
  }

  // The member names in archive order, as listing reports them.
  Log Listed() {
    Log names;
    auto keep = rar.OnListFile;
    rar.OnListFile = [&](TRAR&, const RARHeaderDataEx& h) { names.push_back(h.FileName); };
    rar.ListArchive();
    rar.OnListFile = keep;
    return names;
  }

  std::string Target(const std::string& relative) { return ReadHostFile(target / relative); }
  bool InTarget(const std::string& relative) { return fs::exists(target / relative); }
};

const std::vector<RarMember> kGameFiles = {
    {"Data/Maps/Big.h3m", Text(4000, "map")},
    {"readme.txt", "read me\r\n"},
    {"Data/empty.txt", ""},
    {"Data/noise.bin", Noise(70000, 7)},
};

}  // namespace

// Compressed and solid RAR 5 archives extract whole, in archive order, with Windows member names
// and the unpacked data reported block by block with the member's running count.
TEST_F(RarTest, ExtractsCompressedAndSolidArchives) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{"-m3"}, {"-s", "-m5"}}) {
    SCOPED_TRACE(args.back());
    fs::remove_all(target);
    log.clear();
    Make("game.rar", kGameFiles, args);
    Log expected;
    for (const auto& name : Listed()) expected.push_back("extracted " + name);
    std::map<std::string, std::string> data;
    std::map<std::string, std::int32_t> position;
    std::string current;
    rar.OnExtracting = [&](TRAR&, const RARHeaderDataEx& h) { current = h.FileName; };
    rar.OnProcessData = [&](TRAR&, const std::uint8_t* addr, std::int32_t size, std::int32_t pos) {
      EXPECT_EQ(pos, position[current] + size);
      position[current] = pos;
      data[current].append(reinterpret_cast<const char*>(addr), static_cast<std::size_t>(size));
      return 1;
    };

    EXPECT_TRUE(rar.ExtractArchive());
    EXPECT_EQ(log, expected);
    ASSERT_EQ(expected.size(), kGameFiles.size());
    for (const auto& m : kGameFiles) {
      std::string win = m.name;
      std::replace(win.begin(), win.end(), '/', '\\');
      EXPECT_EQ(Target(m.name), m.content) << m.name;
      EXPECT_EQ(data[win], m.content) << m.name;
      EXPECT_EQ(position[win], static_cast<std::int32_t>(m.content.size())) << m.name;
    }
  }
}

// Listing reports every member with backslashes and the Windows path of the archive, writes
// nothing, and ends when the listing handler sets Stop, which it clears.
TEST_F(RarTest, ListsMembersAndStops) {
  const fs::path archive = Make("game.rar", kGameFiles);
  std::string arcName;
  rar.OnListFile = [&](TRAR& sender, const RARHeaderDataEx& h) {
    log.push_back("listed " + Name(h));
    arcName = h.ArcName;
    if (log.size() == 2) sender.Stop = true;
  };
  rar.ListArchive();
  EXPECT_EQ(log, (Log{"listed Data\\Maps\\Big.h3m", "listed readme.txt"}));
  EXPECT_FALSE(rar.Stop);
  EXPECT_EQ(arcName, Win(archive));

  EXPECT_EQ(Listed(), (Log{"Data\\Maps\\Big.h3m", "readme.txt", "Data\\empty.txt", "Data\\noise.bin"}));
  EXPECT_TRUE(fs::is_empty(target));
}

// FilesToExtract names whole stored names, folder part included, without regard to case; an empty
// list takes every member. Skipping works in solid archives too, where the library must unpack.
TEST_F(RarTest, FilesToExtractSelectsMembers) {
  struct Case {
    std::vector<std::string> names;
    std::vector<std::string> extracted;
  };
  const std::vector<Case> cases = {
      {{}, {"Data\\Maps\\Big.h3m", "readme.txt", "Data\\empty.txt", "Data\\noise.bin"}},
      {{"DATA\\maps\\big.H3M"}, {"Data\\Maps\\Big.h3m"}},
      {{"data\\NOISE.bin", "README.TXT", "readme.txt"}, {"readme.txt", "Data\\noise.bin"}},
      // no folder part, part of it, the host's separator
      {{"Big.h3m", "Maps\\Big.h3m", "Data/Maps/Big.h3m"}, {}},
  };
  for (const bool solid : {false, true}) {
    Make("game.rar", kGameFiles, solid ? std::vector<std::string>{"-s"} : std::vector<std::string>{});
    const Log order = Listed();
    for (const auto& c : cases) {
      SCOPED_TRACE((solid ? "solid: " : "") + (c.names.empty() ? std::string("all") : c.names[0]));
      fs::remove_all(target);
      log.clear();
      rar.FilesToExtract.Clear();
      for (const auto& n : c.names) rar.FilesToExtract.Add(n);
      EXPECT_TRUE(rar.ExtractArchive());
      Log expected;
      for (const auto& n : order) {
        if (std::find(c.extracted.begin(), c.extracted.end(), n) != c.extracted.end())
          expected.push_back("extracted " + n);
      }
      EXPECT_EQ(log, expected);
      const bool readme = std::find(c.extracted.begin(), c.extracted.end(), "readme.txt") != c.extracted.end();
      EXPECT_EQ(InTarget("readme.txt"), readme);
      if (readme) {
        EXPECT_EQ(Target("readme.txt"), "read me\r\n");
      }
    }
  }
  // The list is sorted and keeps one of names that differ only in case.
  EXPECT_EQ(rar.FilesToExtract.Items(), (std::vector<std::string>{"Big.h3m", "Data/Maps/Big.h3m", "Maps\\Big.h3m"}));
  rar.FilesToExtract.Add("big.H3M");
  EXPECT_EQ(rar.FilesToExtract.Count(), 3u);
}

// The archive comment reaches OnComment, its length counting the terminating zero as the library
// does, in both operations. One that does not fit the 65,535-byte buffer is not reported, and the
// buffer is not overrun. (Member comments: RAR 5 has none, and the library reports none for RAR 4.)
TEST_F(RarTest, ArchiveComment) {
  const fs::path comment = dir.Write("comment.txt", "Yrn package\nversion 2");
  Make("commented.rar", {{"a.txt", "a"}}, {"-z" + comment.string()});
  std::int32_t length = 0;
  rar.OnComment = [&](TRAR&, const TComment& c) {
    log.push_back("comment " + std::string(c.Text));
    length = c.Length;
  };
  EXPECT_TRUE(rar.ExtractArchive());
  rar.ListArchive();
  EXPECT_EQ(log, (Log{"comment Yrn package\nversion 2", "extracted a.txt", "comment Yrn package\nversion 2",
                      "listed a.txt"}));
  EXPECT_EQ(length, 22);

  log.clear();
  const fs::path big = dir.Write("big.txt", Text(4000, "comment"));
  ASSERT_GT(fs::file_size(big), CommentBufferSize);
  Make("big.rar", {{"a.txt", "a"}}, {"-z" + big.string()});
  EXPECT_TRUE(rar.ExtractArchive());
  EXPECT_EQ(log, (Log{"extracted a.txt"}));
}

// Encrypted data: without a password handler the library has none and the walk ends; the handler's
// password carries from member to member, and an empty answer keeps the library's password.
TEST_F(RarTest, EncryptedMembers) {
  const std::vector<RarMember> members = {{"one.txt", Text(50, "one")}, {"two.txt", Text(50, "two")}};
  Make("secret.rar", members, {"-pSECRET"});
  LogExtracting();

  EXPECT_FALSE(rar.ExtractArchive());
  EXPECT_EQ(log, (Log{"extracting one.txt", "failed one.txt", "error 22"}));
  EXPECT_FALSE(InTarget("one.txt"));

  log.clear();
  Log seen;
  rar.OnReqPassword = [&](TRAR&, const RARHeaderDataEx& h, std::string& password) {
    EXPECT_NE(h.Flags & 0x04, 0u);
    seen.push_back(h.FileName + std::string(" ") + password);
    password = seen.size() == 1 ? "SECRET" : "";
  };
  EXPECT_TRUE(rar.ExtractArchive());
  EXPECT_EQ(seen, (Log{"one.txt ", "two.txt SECRET"}));
  EXPECT_EQ(Target("one.txt"), members[0].content);
  EXPECT_EQ(Target("two.txt"), members[1].content);

  log.clear();
  rar.OnReqPassword = [&](TRAR&, const RARHeaderDataEx&, std::string& password) { password = "wrong"; };
  EXPECT_FALSE(rar.ExtractArchive());
  EXPECT_EQ(log, (Log{"extracting one.txt", "failed one.txt", "error 24"}));
}

// Encrypted headers: the library needs the password before any header can be read, so the walk
// fails at once (code 22) and the password handler is never asked.
TEST_F(RarTest, EncryptedHeadersCannotBeRead) {
  Make("hidden.rar", {{"one.txt", "one"}}, {"-hpSECRET"});
  bool asked = false;
  rar.OnReqPassword = [&](TRAR&, const RARHeaderDataEx&, std::string&) { asked = true; };
  EXPECT_FALSE(rar.ExtractArchive());
  rar.ListArchive();
  EXPECT_EQ(log, (Log{"error 22", "error 22"}));
  EXPECT_FALSE(asked);
  EXPECT_TRUE(fs::is_empty(target));
}

// A volume set: the volume handler hears of each next volume and its answer goes back to the
// library, for which 0 means give up.
TEST_F(RarTest, MultiVolumeSet) {
  const std::vector<RarMember> members = {{"Video\\intro.bik", Noise(150000, 3)}, {"after.txt", "after"}};
  Make("set.rar", members, {"-m0", "-v50k"});
  ASSERT_TRUE(fs::exists(dir.path() / "set.part3.rar"));
  rar.ArchiveName = Win(dir.path() / "set.part1.rar");
  const std::string base = Win(dir.path()) + "\\set.part";
  Log volumes;
  int answer = 1;
  rar.OnVolumeChange = [&](TRAR&, const char* name, std::int32_t mode) {
    volumes.push_back(std::string(name) + " " + std::to_string(mode));
    return answer;
  };

  EXPECT_TRUE(rar.ExtractArchive());
  EXPECT_EQ(Target("Video/intro.bik"), members[0].content);
  EXPECT_EQ(Target("after.txt"), "after");
  EXPECT_EQ(volumes, (Log{base + "2.rar 1", base + "3.rar 1"}));
  EXPECT_EQ(log, (Log{"extracted Video\\intro.bik", "extracted after.txt"}));

  // Refused when announced: the member is cut short.
  volumes.clear();
  log.clear();
  fs::remove_all(target);
  answer = 0;
  EXPECT_FALSE(rar.ExtractArchive());
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(volumes[0], base + "2.rar 1");
  EXPECT_EQ(log[0], "failed Video\\intro.bik");
  EXPECT_EQ(log[1], "error 12");
  EXPECT_FALSE(InTarget("Video/intro.bik"));

  // A missing volume is asked for; refusing it fails the member and ends the walk.
  volumes.clear();
  log.clear();
  fs::remove(dir.path() / "set.part2.rar");
  EXPECT_FALSE(rar.ExtractArchive());
  EXPECT_EQ(volumes, (Log{base + "2.rar 0"}));
  EXPECT_EQ(log, (Log{"failed Video\\intro.bik", "error 15"}));
}

namespace {

const std::vector<RarMember> kThree = {
    {"a.txt", Text(100, "alpha")}, {"b.txt", Text(100, "bravo")}, {"c.txt", Text(100, "charlie")}};

// Damages an archive in place: the byte at offset from where text starts gets value.
void Damage(const fs::path& archive, const std::string& text, std::ptrdiff_t offset, char value) {
  std::string bytes = ReadHostFile(archive);
  const std::size_t at = bytes.find(text);
  ASSERT_NE(at, std::string::npos) << text;
  bytes.at(static_cast<std::size_t>(static_cast<std::ptrdiff_t>(at) + offset)) = value;
  WriteHostFile(archive, bytes);
}

}  // namespace

// Damaged data fails its member with code 12 and the walk goes on. A header the library cannot
// parse ends the walk with code 12 without failing it; one whose only fault is its checksum is
// still used by the library, which reports 12 at the end. RAR 5 (made by rar) and RAR 4 alike.
TEST_F(RarTest, DamagedArchives) {
  std::vector<Rar4Member> three4;
  for (const auto& m : kThree) three4.push_back({m.name, m.content});
  // Stored members: b's header starts where a's data ends.
  const std::ptrdiff_t headerOfB = static_cast<std::ptrdiff_t>(kThree[0].content.size());
  for (const bool rar4 : {false, true}) {
    SCOPED_TRACE(rar4 ? "RAR 4" : "RAR 5");
    const auto make = [&] { return rar4 ? Make4("broken.rar", three4) : Make("broken.rar", kThree, {"-m0"}); };
    const auto run = [&] {
      fs::remove_all(target);
      log.clear();
      return rar.ExtractArchive();
    };

    // data
    Damage(make(), "bravo line 50", 3, '!');
    EXPECT_FALSE(run());
    EXPECT_EQ(log, (Log{"extracted a.txt", "failed b.txt", "error 12", "extracted c.txt"}));
    EXPECT_EQ(Target("c.txt"), kThree[2].content);
    EXPECT_FALSE(InTarget("b.txt"));  // the library removes what it could not unpack whole

    // header size too small to hold a header (RAR 5: the byte after the CRC32; RAR 4: HEAD_SIZE)
    Damage(make(), kThree[0].content, headerOfB + (rar4 ? 5 : 4), rar4 ? '\x03' : '\x00');
    EXPECT_TRUE(run());
    EXPECT_EQ(log, (Log{"extracted a.txt", "error 12"}));
    EXPECT_FALSE(InTarget("c.txt"));
    log.clear();
    rar.ListArchive();
    EXPECT_EQ(log, (Log{"listed a.txt", "error 12"}));

    // checksum only: a byte of the name
    Damage(make(), "b.txt", 2, '!');
    EXPECT_TRUE(run());
    EXPECT_EQ(log, (Log{"extracted a.txt", "extracted b.!xt", "extracted c.txt", "error 12"}));
  }
}

// A member replaces a file that is there only once it is unpacked whole: one whose data fails its
// check leaves the file as it was, with nothing of the member beside it.
TEST_F(RarTest, DamagedMemberLeavesTheFileItWouldReplace) {
  std::vector<Rar4Member> three4;
  for (const auto& m : kThree) three4.push_back({m.name, m.content});
  for (const bool rar4 : {false, true}) {
    SCOPED_TRACE(rar4 ? "RAR 4" : "RAR 5");
    fs::remove_all(target);
    fs::create_directories(target);
    WriteHostFile(target / "B.TXT", "the game's own b");
    Damage(rar4 ? Make4("broken.rar", three4) : Make("broken.rar", kThree, {"-m0"}), "bravo line 50", 3, '!');
    log.clear();
    EXPECT_FALSE(rar.ExtractArchive());
    EXPECT_EQ(log, (Log{"extracted a.txt", "failed b.txt", "error 12", "extracted c.txt"}));
    const std::string b = Target("B.TXT");
    EXPECT_TRUE(b == "the game's own b") << "B.TXT now holds " << b.size() << " bytes";
    Log names;
    for (const auto& e : fs::directory_iterator(target)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (Log{"B.TXT", "a.txt", "c.txt"}));
  }
}

// Stop set while a member is announced: the walk ends at the next header, that member having
// been extracted, and Stop is cleared.
TEST_F(RarTest, StopFromOnExtracting) {
  Make("three.rar", kThree);
  rar.OnExtracting = [&](TRAR& sender, const RARHeaderDataEx& h) {
    if (Name(h) == "b.txt") sender.Stop = true;
  };
  EXPECT_TRUE(rar.ExtractArchive());
  EXPECT_EQ(log, (Log{"extracted a.txt", "extracted b.txt"}));
  EXPECT_FALSE(InTarget("c.txt"));
  EXPECT_FALSE(rar.Stop);
}

// No archive name: code 13 and a false result without a call to the library; no handler needed.
TEST_F(RarTest, EmptyArchiveName) {
  rar.ArchiveName.clear();
  EXPECT_FALSE(rar.ExtractArchive());
  EXPECT_EQ(log, (Log{"error 13"}));
  rar.OnError = nullptr;
  EXPECT_FALSE(rar.ExtractArchive());
  // An archive that is not there fails to open.
  rar.OnError = [this](TRAR&, std::int32_t code) { log.push_back("error " + std::to_string(code)); };
  log.clear();
  rar.ArchiveName = Win(dir.path() / "missing.rar");
  EXPECT_FALSE(rar.ExtractArchive());
  rar.ListArchive();
  EXPECT_EQ(log, (Log{"error 15", "error 15"}));
}

// A member that cannot be created (a folder of its name is in the way) fails with 16 and the
// next member is still extracted.
TEST_F(RarTest, MemberThatCannotBeCreated) {
  Make("three.rar", kThree);
  fs::create_directories(target / "B.TXT" / "inside");
  LogExtracting();
  EXPECT_FALSE(rar.ExtractArchive());
  EXPECT_EQ(log, (Log{"extracting a.txt", "extracted a.txt", "extracting b.txt", "failed b.txt", "error 16",
                      "extracting c.txt", "extracted c.txt"}));
  EXPECT_TRUE(fs::is_directory(target / "B.TXT" / "inside"));
}

// Members land on existing files and folders of any letter case, which they replace or reuse;
// missing folders are made with the archive's names. An empty TargetDir is the current folder.
TEST_F(RarTest, ReusesExistingNamesOfAnyCase) {
  WriteHostFile(target / "video.bik", "old video");
  fs::create_directories(target / "DATA");
  Make("case.rar", {{"VIDEO.BIK", "new video"}, {"data/Maps/Deep/new.txt", "new"}});
  EXPECT_TRUE(rar.ExtractArchive());
  EXPECT_EQ(Target("video.bik"), "new video");
  EXPECT_EQ(Target("DATA/Maps/Deep/new.txt"), "new");
  Log names;
  for (const auto& e : fs::directory_iterator(target)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (Log{"DATA", "video.bik"}));

  fs::remove_all(target);
  fs::create_directories(target);
  const ScopedCwd cwd(target);
  rar.TargetDir.clear();
  EXPECT_TRUE(rar.ExtractArchive());
  EXPECT_EQ(Target("VIDEO.BIK"), "new video");
  EXPECT_EQ(Target("data/Maps/Deep/new.txt"), "new");
}

// A target folder reached through symbolic links (a game folder kept on another disk, linked into
// the prefix) stays linked: the members go into the folder the links lead to.
TEST_F(RarTest, LinksAlongTheTargetFolderStayLinks) {
  const fs::path real = dir.path() / "other disk" / "game";
  fs::create_directories(real / "Maps");
  fs::create_directory_symlink(real, dir.path() / "linked game");
  fs::create_directory_symlink(real / "Maps", dir.path() / "maps link");
  Make("game.rar", {{"Maps/Big.h3m", "map"}, {"readme.txt", "read me"}});
  for (const fs::path& link : {dir.path() / "linked game", dir.path() / "maps link"}) {
    SCOPED_TRACE(link.filename().string());
    log.clear();
    rar.TargetDir = Win(dir.path()) + "\\" + link.filename().string() + "\\";
    EXPECT_TRUE(rar.ExtractArchive());
    EXPECT_EQ(log, (Log{"extracted Maps\\Big.h3m", "extracted readme.txt"}));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(ReadHostFile(link / "Maps" / "Big.h3m"), "map");
    EXPECT_EQ(ReadHostFile(link / "readme.txt"), "read me");
  }
  EXPECT_TRUE(fs::is_symlink(dir.path() / "linked game"));
}

// Links the user made below the target folder before the installation (a Data folder kept on
// another disk, Maps shared between games) stay links: the members go where they lead, whatever
// the letter case of the member's name. The library alone would replace each by an empty folder.
TEST_F(RarTest, UsersLinksBelowTheTargetFolderAreFollowed) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> links;  // made in order: below dir -> where it leads
    std::vector<std::pair<std::string, std::string>> members;  // name -> where it lands, below dir
  };
  const std::vector<Case> cases = {
      {"to a folder inside",
       {{"target/Data", "target/Real"}},
       {{"Data/Maps/a.h3m", "target/Real/Maps/a.h3m"}, {"readme.txt", "target/readme.txt"}}},
      {"to another disk",
       {{"target/Data", "disk/Data"}},
       {{"Data/a.txt", "disk/Data/a.txt"}, {"Data/Maps/New/b.txt", "disk/Data/Maps/New/b.txt"}}},
      {"relative, to another disk", {{"target/Data", "../disk/Data"}}, {{"Data/a.txt", "disk/Data/a.txt"}}},
      {"nested",
       {{"target/Data", "disk/Data"}, {"disk/Data/Maps", "shared/Maps"}},
       {{"Data/Maps/a.h3m", "shared/Maps/a.h3m"}, {"Data/x.txt", "disk/Data/x.txt"}}},
      {"named in other letter case",
       {{"target/Data", "disk/Data"}},
       {{"DATA/a.txt", "disk/Data/a.txt"}, {"data/Sub/b.txt", "disk/Data/Sub/b.txt"}}},
      {"with folder members (a name ending in a slash)",
       {{"target/Data", "disk/Data"}},
       {{"Data/", "disk/Data"}, {"Data/Sub/", "disk/Data/Sub"}, {"Data/Sub/a.txt", "disk/Data/Sub/a.txt"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* top : {"target", "disk", "shared"}) fs::remove_all(dir.path() / top);
    fs::create_directories(target);
    for (const auto& [link, to] : c.links) {
      const bool relative = to[0] == '.';
      fs::create_directories(relative ? (dir.path() / link).parent_path() / to : dir.path() / to);
      fs::create_directory_symlink(relative ? fs::path(to) : dir.path() / to, dir.path() / link);
    }
    // Made by rar; folder members are stored in the RAR 4 layout, where they are plain to write.
    std::vector<RarMember> members;
    std::vector<Rar4Member> members4;
    Log expected;
    for (const auto& [name, at] : c.members) {
      std::string win = name;
      std::replace(win.begin(), win.end(), '/', '\\');
      const bool folder = win.back() == '\\';
      if (folder) win.pop_back();
      members.push_back({name, "content of " + name});
      members4.push_back({win, folder ? "" : "content of " + name, folder});
      expected.push_back("extracted " + win);
    }
    const bool folders = std::any_of(c.members.begin(), c.members.end(), [](const auto& m) { return m.first.back() == '/'; });
    if (folders)
      Make4("game.rar", members4);
    else
      Make("game.rar", members);
    log.clear();

    EXPECT_TRUE(rar.ExtractArchive());
    EXPECT_EQ(log, expected);
    for (const auto& [link, to] : c.links) EXPECT_TRUE(fs::is_symlink(dir.path() / link)) << link;
    for (const auto& [name, at] : c.members) {
      if (name.back() == '/') {
        EXPECT_TRUE(fs::is_directory(dir.path() / at)) << at;
      } else {
        ASSERT_TRUE(fs::exists(dir.path() / at)) << at;
        EXPECT_EQ(ReadHostFile(dir.path() / at), "content of " + name);
      }
    }
  }
}

// Links an archive holds are installed only when they lead to a place inside the target folder,
// and no later member is written through one: an archive cannot reach out of the folder it is
// extracted into through links it made, not with its names in another letter case, nor from a
// folder the user linked to another disk.
TEST_F(RarTest, ArchiveLinksLeadNowhereOutside) {
  const fs::path disk = dir.path() / "disk";
  fs::create_directories(disk / "Data" / "Shared");
  fs::create_directory_symlink(disk / "Data", target / "Data");
  const fs::path archive = dir.path() / "links.rar";
  // Each step is added from a staging folder of its own, so that a later member can sit where an
  // earlier one is a link.
  const auto add = [&](const std::vector<std::pair<std::string, std::string>>& entries) {
    TempDir staging;
    std::vector<std::string> argv = {"env", "HOME=" + dir.path().string(), "TMPDIR=" + dir.path().string(),
                                     "rar", "a", "-idq", "-ma5", "-ola", archive.string()};
    for (const auto& [name, link] : entries) {
      if (link.empty()) {
        staging.Write(name, "content of " + name);
      } else {
        fs::create_directories((staging.path() / name).parent_path());
        fs::create_symlink(link, staging.path() / name);
      }
      argv.push_back(name);
    }
    std::string out;
    ASSERT_EQ(RunProgram(argv, staging.path(), &out), 0) << out;
  };
  add({{"Sub/self", ".."},
       {"Sub/out", "../.."},
       {"Sub/abs", (dir.path() / "outside").string()},
       {"Data/Maps/shared", "../Shared"},
       {"Data/up", ".."},
       {"Data/odd", "Maps/../.."}});
  add({{"Sub/self/Sub/self", ".."}, {"a/b/l1", ".."}});
  add({{"a/b/l1/l2", ".."}});
  add({{"Sub/self/Sub/self/escape.txt", ""},
       {"SUB/SELF/case.txt", ""},
       {"a/b/l1/l2/escape.txt", ""},
       {"Data/Maps/shared/through.txt", ""},
       {"Data/fine.txt", ""}});
  rar.ArchiveName = Win(archive);
  const std::map<std::string, bool> installs = {
      {"Sub\\self", true},          {"Sub\\out", false},
      {"Sub\\abs", false},          {"Data\\Maps\\shared", true},
      {"Data\\up", false},          {"Data\\odd", false},
      {"Sub\\self\\Sub\\self", false}, {"a\\b\\l1", true},
      {"a\\b\\l1\\l2", false},    {"Sub\\self\\Sub\\self\\escape.txt", false},
      {"SUB\\SELF\\case.txt", false}, {"a\\b\\l1\\l2\\escape.txt", false},
      {"Data\\Maps\\shared\\through.txt", false}, {"Data\\fine.txt", true},
  };
  Log expected;
  for (const auto& name : Listed()) {
    ASSERT_EQ(installs.count(name), 1u) << name;
    expected.push_back((installs.at(name) ? "extracted " : "failed ") + name);
    if (!installs.at(name)) expected.push_back("error " + std::to_string(ERAR_ECREATE));
  }

  EXPECT_FALSE(rar.ExtractArchive());
  EXPECT_EQ(log, expected);
  EXPECT_TRUE(fs::is_symlink(target / "Data"));
  EXPECT_EQ(ReadHostFile(disk / "Data" / "fine.txt"), "content of Data/fine.txt");
  EXPECT_EQ(fs::read_symlink(disk / "Data" / "Maps" / "shared"), fs::path("../Shared"));
  EXPECT_EQ(fs::read_symlink(target / "Sub" / "self"), fs::path(".."));
  EXPECT_TRUE(fs::is_empty(disk / "Data" / "Shared"));
  // Nothing landed beside the target folder, nor beside the user's linked one.
  Log beside, besideData;
  for (const auto& e : fs::directory_iterator(dir.path())) beside.push_back(e.path().filename().string());
  for (const auto& e : fs::directory_iterator(disk)) besideData.push_back(e.path().filename().string());
  std::sort(beside.begin(), beside.end());
  EXPECT_EQ(beside, (Log{"disk", "links.rar", "target"}));
  EXPECT_EQ(besideData, (Log{"Data"}));
  for (const auto& e : fs::recursive_directory_iterator(target))
    EXPECT_NE(e.path().filename(), "escape.txt") << e.path();
}

// Older packages in the RAR 4 layout: folder members, Windows names with backslashes and Unix
// names with slashes all reach the installer as Windows paths.
TEST_F(RarTest, ReadsRar4Archives) {
  Make4("old.rar", {{"Data", "", true},
                    {"Data\\Sub\\a.txt", "alpha"},
                    {"unix/b.txt", "bravo", false, 3},
                    {"Data\\Empty", "", true}});
  EXPECT_EQ(Listed(), (Log{"Data", "Data\\Sub\\a.txt", "unix\\b.txt", "Data\\Empty"}));
  EXPECT_TRUE(rar.ExtractArchive());
  EXPECT_EQ(log, (Log{"extracted Data", "extracted Data\\Sub\\a.txt", "extracted unix\\b.txt",
                      "extracted Data\\Empty"}));
  EXPECT_EQ(Target("Data/Sub/a.txt"), "alpha");
  EXPECT_EQ(Target("unix/b.txt"), "bravo");
  EXPECT_TRUE(fs::is_directory(target / "Data" / "Empty"));

  fs::remove_all(target);
  log.clear();
  rar.FilesToExtract.Add("DATA\\SUB\\A.TXT");
  EXPECT_TRUE(rar.ExtractArchive());
  EXPECT_EQ(log, (Log{"extracted Data\\Sub\\a.txt"}));
}

// A member whose name would leave the target folder is refused with 16 and the walk goes on;
// nothing is written outside the target.
TEST_F(RarTest, RefusesNamesLeavingTheTarget) {
  const std::string tag = "ib-rar-" + std::to_string(::getpid());
  const std::vector<std::string> bad = {"..\\" + tag + "-up.txt",
                                        "..\\..\\" + tag + "-evil.txt",
                                        "Sub\\..\\..\\" + tag + "-sub.txt",
                                        "\\" + tag + "-root.txt",
                                        "C:\\" + tag + "-drive.txt",
                                        "z:" + tag + "-relative.txt",
                                        "..",
                                        "..\\" + tag + "-dir"};
  std::vector<Rar4Member> members;
  Log expected;
  for (const auto& name : bad) {
    members.push_back({name, "bad", name.back() != 't'});
    expected.insert(expected.end(), {"failed " + name, "error 16"});
  }
  members.push_back({"/" + tag + "-abs.txt", "bad", false, 3});
  expected.insert(expected.end(), {"failed \\" + tag + "-abs.txt", "error 16"});
  members.push_back({"ok\\good.txt", "good"});
  expected.push_back("extracted ok\\good.txt");
  Make4("evil.rar", members);

  EXPECT_FALSE(rar.ExtractArchive());
  EXPECT_EQ(log, expected);
  EXPECT_EQ(Target("ok/good.txt"), "good");
  for (const fs::path& folder : {dir.path(), dir.path().parent_path(), fs::path("/"), target}) {
    for (const auto& e : fs::directory_iterator(folder))
      EXPECT_EQ(e.path().filename().string().find(tag), std::string::npos) << e.path();
  }
}

// Member names come in the installer's code page; the files get the host's UTF-8 names.
TEST_F(RarTest, NamesInTheInstallersCodePage) {
  lfs.SetCodePage(1251);
  Make("ru.rar", {{"Данные/файл.txt", "data"}, {"other.txt", "other"}});
  const std::string ansi = "\xC4\xE0\xED\xED\xFB\xE5\\\xF4\xE0\xE9\xEB.txt";
  EXPECT_EQ(Listed(), (Log{ansi, "other.txt"}));
  rar.FilesToExtract.Add(ansi);
  EXPECT_TRUE(rar.ExtractArchive());
  EXPECT_EQ(log, (Log{"extracted " + ansi}));
  EXPECT_EQ(Target("Данные/файл.txt"), "data");
}

// A handler's exception inside the library's callbacks comes out of the operation, and the
// component works again afterwards.
TEST_F(RarTest, HandlerExceptionsLeaveTheComponentUsable) {
  Make("three.rar", kThree);
  rar.OnProcessData = [](TRAR&, const std::uint8_t*, std::int32_t, std::int32_t) -> std::int32_t {
    throw InstallError("handler failed");
  };
  EXPECT_THROW(rar.ExtractArchive(), InstallError);
  rar.OnProcessData = nullptr;
  log.clear();
  EXPECT_TRUE(rar.ExtractArchive());
  EXPECT_EQ(log, (Log{"extracted a.txt", "extracted b.txt", "extracted c.txt"}));
}

// Names longer than the old 260-byte header field are read whole: two members that share their
// first 300 characters are both listed and installed under their own names. A name the library
// itself can only give cut is refused with an error naming it, and nothing is written under it.
TEST_F(RarTest, LongMemberNamesAreReadWhole) {
  const std::string folders = "Data/" + std::string(150, 'f') + "/" + std::string(150, 'g') + "/";
  const std::string one = folders + "one.txt", two = folders + "two.txt";
  ASSERT_GT(one.size(), 300u);
  Make("long.rar", {{one, "first"}, {two, "second"}});
  std::string winOne = one, winTwo = two;
  std::replace(winOne.begin(), winOne.end(), '/', '\\');
  std::replace(winTwo.begin(), winTwo.end(), '/', '\\');
  EXPECT_EQ(Listed(), (Log{winOne, winTwo}));
  rar.FilesToExtract.Add(winTwo);
  EXPECT_TRUE(rar.ExtractArchive());
  EXPECT_EQ(log, (Log{"extracted " + winTwo}));
  rar.FilesToExtract.Clear();
  log.clear();
  EXPECT_TRUE(rar.ExtractArchive());
  EXPECT_EQ(log, (Log{"extracted " + winOne, "extracted " + winTwo}));
  EXPECT_EQ(Target(one), "first");
  EXPECT_EQ(Target(two), "second");

  std::string deep = "Deep";
  for (int i = 0; i < 6; ++i) deep += "/" + std::string(200, static_cast<char>('a' + i));
  Make("deep.rar", {{"a.txt", "a"}, {deep + "/x.txt", "cut"}});
  fs::remove_all(target);
  fs::create_directories(target);
  log.clear();
  for (const bool listing : {false, true}) {
    try {
      listing ? rar.ListArchive() : static_cast<void>(rar.ExtractArchive());
      ADD_FAILURE() << "no error for the cut name";
    } catch (const InstallError& e) {
      EXPECT_NE(std::string(e.what()).find("Deep\\aaaa"), std::string::npos) << e.what();
    }
  }
  EXPECT_EQ(log, (Log{"extracted a.txt", "listed a.txt"}));
  EXPECT_FALSE(InTarget("Deep"));
}

// RAR 4 headers without a Unicode name hold the archiver's 8-bit bytes: the OEM code page of the
// archiver's locale for DOS and Windows hosts, the host's character set for Unix. They reach the
// installer in its own code page, the folder separator kept, and land under their Unicode names.
TEST_F(RarTest, EightBitRar4NamesDecodedWithTheArchiversCodePage) {
  struct Case {
    int codePage;
    std::string stored;
    std::uint8_t hostOS;
    std::string installer;  // as listed, in the installer's code page
    std::string host;       // the file made below the target
  };
  const std::vector<Case> cases = {
      // CP 850: "Maps\Caféne.h3m"; CP 866: "Карты\сад.h3m", whose name part alone is valid UTF-8
      {1252, "Maps\\Caf\x82ne.h3m", 2, "Maps\\Caf\xE9ne.h3m", "Maps/Caféne.h3m"},
      {1251, "\x8A\xA0\xE0\xE2\xEB\\\xE1\xA0\xA4.h3m", 2, "\xCA\xE0\xF0\xF2\xFB\\\xF1\xE0\xE4.h3m", "Карты/сад.h3m"},
      {1251, "\xE1\xA0\xA4.txt", 0, "\xF1\xE0\xE4.txt", "сад.txt"},
      {1251, "unix/Карта.txt", 3, "unix\\\xCA\xE0\xF0\xF2\xE0.txt", "unix/Карта.txt"},
      {1252, "unix/Caf\xE9.txt", 3, "unix\\Caf\xE9.txt", "unix/Café.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    lfs.SetCodePage(c.codePage);
    fs::remove_all(target);
    fs::create_directories(target);
    log.clear();
    Make4("old.rar", {{c.stored, "map", false, c.hostOS}});
    EXPECT_EQ(Listed(), (Log{c.installer}));
    rar.FilesToExtract.Add(c.installer);
    EXPECT_TRUE(rar.ExtractArchive());
    rar.FilesToExtract.Clear();
    EXPECT_EQ(log, (Log{"extracted " + c.installer}));
    EXPECT_EQ(Target(c.host), "map");
  }
}

// A hard link stored by rar -oh (and a copy stored by -oi) holds no data: it is installed as a
// copy of the member it names, read from the archive whether or not that member is selected.
// One whose member the archive does not hold is refused with an error naming it.
TEST_F(RarTest, LinkedMembersInstalledAsCopies) {
  TempDir source;
  const std::string content = Text(5000, "original");  // -oi looks at files of 64 KB and more
  source.Write("Data/orig.txt", content);
  fs::create_hard_link(source.path() / "Data" / "orig.txt", source.path() / "Data" / "link.txt");
  source.Write("Data/same.txt", content);
  source.Write("after.txt", "after");
  const fs::path archive = dir.path() / "links.rar";
  const auto rarTool = [&](std::vector<std::string> args) {
    std::vector<std::string> argv = {"env", "HOME=" + dir.path().string(), "TMPDIR=" + dir.path().string(), "rar"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string out;
    ASSERT_EQ(RunProgram(argv, source.path(), &out), 0) << out;
  };
  rarTool({"a", "-idq", "-ma5", "-oh", "-oi", archive.string(), "Data/orig.txt", "Data/link.txt",
           "Data/same.txt", "after.txt"});
  rar.ArchiveName = Win(archive);
  Log expected;
  for (const auto& name : Listed()) expected.push_back("extracted " + name);
  ASSERT_EQ(expected.size(), 4u);

  EXPECT_TRUE(rar.ExtractArchive());
  EXPECT_EQ(log, expected);
  EXPECT_EQ(Target("Data/link.txt"), content);
  EXPECT_EQ(Target("Data/same.txt"), content);
  EXPECT_EQ(fs::hard_link_count(target / "Data" / "link.txt"), 1u);

  fs::remove_all(target);
  log.clear();
  rar.FilesToExtract.Add("data\\LINK.txt");
  rar.FilesToExtract.Add("DATA\\same.TXT");
  EXPECT_TRUE(rar.ExtractArchive());
  EXPECT_EQ(log, (Log{"extracted Data\\link.txt", "extracted Data\\same.txt"}));
  EXPECT_EQ(Target("Data/link.txt"), content);
  EXPECT_EQ(Target("Data/same.txt"), content);
  EXPECT_FALSE(InTarget("Data/orig.txt"));

  rarTool({"d", "-idq", archive.string(), "Data/orig.txt"});
  fs::remove_all(target);
  log.clear();
  rar.FilesToExtract.Clear();
  rar.FilesToExtract.Add("Data\\link.txt");
  try {
    rar.ExtractArchive();
    ADD_FAILURE() << "no error for the link without its member: " << ::testing::PrintToString(log);
  } catch (const InstallError& e) {
    EXPECT_NE(std::string(e.what()).find("Data\\link.txt"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(InTarget("Data/link.txt"));
  EXPECT_TRUE(!fs::exists(target / "Data") || fs::is_empty(target / "Data"));
}

// FilesToExtract matches without regard to case as the user's locale does: Cyrillic letters in
// 1251, accented Latin ones in 1252; E and É stay different letters.
TEST_F(RarTest, FilesToExtractIgnoresCaseOfTheUsersLetters) {
  struct Case {
    int codePage;
    std::string wanted;  // in the installer's code page
    bool extracted;
  };
  const std::vector<Case> cases = {
      {1251, "\xC4\xC0\xCD\xCD\xDB\xC5\\\xD4\xC0\xC9\xCB.TXT", true},   // ДАННЫЕ\ФАЙЛ.TXT
      {1251, "\xE4\xE0\xED\xED\xFB\xE5\\\xF4\xE0\xE9\xEB.txt", true},   // данные\файл.txt
      {1251, "\xE4\xE0\xED\xED\xFB\xE5\\\xF4\xE0\xE9\xEB\xFB.txt", false},  // another name
      {1252, "CAF\xC9\\\xC9T\xC9.TXT", true},                            // CAFÉ\ÉTÉ.TXT
      {1252, "CAF\xC9\\\xE9T\xE9.TXT", true},
      {1252, "CAFE\\ETE.TXT", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wanted);
    lfs.SetCodePage(c.codePage);
    if (c.codePage == 1251)
      Make("names.rar", {{"Данные/Файл.txt", "data"}, {"other.txt", "other"}});
    else
      Make("names.rar", {{"Café/été.txt", "data"}, {"other.txt", "other"}});
    fs::remove_all(target);
    fs::create_directories(target);
    log.clear();
    rar.FilesToExtract.Clear();
    rar.FilesToExtract.Add(c.wanted);
    EXPECT_TRUE(rar.ExtractArchive());
    EXPECT_EQ(log.size(), c.extracted ? 1u : 0u);
    EXPECT_EQ(InTarget("other.txt"), false);
  }
}

// An archive walked whole before and unchanged since may be walked for a selection only up to its
// last selected member: the events, the files and the cleared Stop are those of a whole walk. An
// archive replaced at the same path, with the same time, is read anew.
TEST_F(RarTest, SelectionsOfAnArchiveWalkedBefore) {
  const auto lastWeek = fs::file_time_type::clock::now() - std::chrono::hours(24 * 7);
  const auto make = [&](const std::vector<RarMember>& members) {
    fs::last_write_time(Make("known.rar", members, {"-m0"}), lastWeek);
  };
  make({{"a.txt", "alpha"}, {"b.txt", "bravo"}, {"c.txt", "charlie"}, {"d.txt", "delta"}});
  struct Case {
    std::vector<std::string> names;
    Log events;
    std::string stopAt;  // OnExtracting sets Stop at this member
  };
  const std::vector<Case> cases = {
      {{"A.TXT"}, {"extracted a.txt"}, ""},
      {{"c.txt", "B.txt"}, {"extracted b.txt", "extracted c.txt"}, ""},
      {{"d.txt"}, {"extracted d.txt"}, ""},
      {{"e.txt"}, {}, ""},
      {{"b.txt"}, {"extracted b.txt"}, "b.txt"},
      {{"a.txt", "d.txt"}, {"extracted a.txt"}, "a.txt"},
  };
  for (const int round : {1, 2}) {
    for (const auto& c : cases) {
      SCOPED_TRACE("round " + std::to_string(round) + ": " + c.names[0] + " " + c.stopAt);
      fs::remove_all(target);
      fs::create_directories(target);
      log.clear();
      rar.OnExtracting = [&](TRAR& sender, const RARHeaderDataEx& h) {
        if (Name(h) == c.stopAt) sender.Stop = true;
      };
      rar.FilesToExtract.Clear();
      for (const auto& n : c.names) rar.FilesToExtract.Add(n);
      EXPECT_TRUE(rar.ExtractArchive());
      EXPECT_EQ(log, c.events);
      EXPECT_FALSE(rar.Stop);
    }
    if (round == 1) Listed();  // a listing reads every name as well
  }
  rar.OnExtracting = nullptr;

  for (const auto& members : std::vector<std::vector<RarMember>>{
           {{"d.txt", "delta"}, {"c.txt", "charlie"}, {"b.txt", "bravo"}, {"a.txt", "ALPHA"}},
           {{"a.txt", "alpha"}, {"b.txt", "bravo"}, {"c.txt", "charlie"}, {"d.txt", "delta"}, {"e.txt", "echo"}}}) {
    make(members);
    for (const auto& m : members) {
      SCOPED_TRACE(std::to_string(members.size()) + " " + m.name);
      fs::remove_all(target);
      fs::create_directories(target);
      log.clear();
      rar.FilesToExtract.Clear();
      rar.FilesToExtract.Add(m.name);
      EXPECT_TRUE(rar.ExtractArchive());
      EXPECT_EQ(log, Log{"extracted " + m.name});
      EXPECT_EQ(Target(m.name), m.content);
    }
  }
}
