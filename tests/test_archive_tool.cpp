// installbulwix-archive, run as a real process on archives made by the tests' builders and on the
// demo's installed archives.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "install/InstallWindow.h"
#include "support/BmpBuilder.h"
#include "support/DemoSandbox.h"
#include "support/GameFixture.h"
#include "support/LocalInstaller.h"
#include "support/LodBuilder.h"
#include "support/TempDir.h"
#include "support/VidBuilder.h"

namespace fs = std::filesystem;

namespace {

// The built executable in the build tree; every test starts it as a separate process instead of
// calling its code.
const std::string Tool = IB_BUILD_DIR "/src/cli/installbulwix-archive";

// status stays -1 until Run stores the exit status; Lines counts newline characters, so a last
// line with no trailing newline is not counted.
struct ToolRun {
  int status = -1;
  std::string output;
  bool Says(const std::string& text) const { return output.find(text) != std::string::npos; }
  std::size_t Lines() const { return static_cast<std::size_t>(std::count(output.begin(), output.end(), '\n')); }
};

using Contents = std::map<std::string, std::string>;

// Keys members by name so comparisons ignore member order; if a name occurs twice, the later
// content wins.
Contents LodMap(const fs::path& archive) {
  Contents out;
  for (const auto& [name, content] : LodContents(archive)) out[name] = content;
  return out;
}

// Same as LodMap for video archives, built from the records ReadVid finds in the file's bytes.
Contents VidMap(const fs::path& archive) {
  Contents out;
  for (const auto& r : ReadVid(ReadHostFile(archive))) out[r.name] = r.data;
  return out;
}

// Only the folder's direct entries, not recursive; tests compare these sets to prove that nothing
// extra was written.
std::set<std::string> FolderNames(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

// Each test gets its own TempDir. The tool's TMPDIR and HOME point at scratch so leftovers can be
// checked, and work is its working directory, so archive names given without a folder resolve
// there.
class ArchiveTool : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path scratch = dir.path() / "scratch";
  fs::path work = dir.path() / "work";

  // Both folders must exist before Run, because work is used as the process's working directory.
  void SetUp() override {
    fs::create_directories(scratch);
    fs::create_directories(work);
  }

  // The tool's path goes first as the program to start; TMPDIR and HOME are set to scratch for
  // this run.
  ToolRun Run(std::vector<std::string> args) {
    args.insert(args.begin(), Tool);
    ToolRun run;
    run.status = RunWithEnvironment(args, {{"TMPDIR", scratch.string()}, {"HOME", scratch.string()}}, work, &run.output);
    return run;
  }

  // Returns the full path, so a test can pass either the bare name (resolved in work) or this
  // path.
  fs::path Put(const std::string& name, const std::string& bytes) {
    WriteHostFile(work / name, bytes);
    return work / name;
  }
};

// A 3 x 2 8-bit BMP for the add test to feed to both the installer and the tool.
std::string Picture8() {
  BmpPicture p;
  p.width = 3;
  p.height = 2;
  p.bits = 8;
  p.rows = {"abc", "def"};
  return MakeBmp(p);
}

}  // namespace

// Usage errors exit with 2: no arguments, an unknown command, list with no archive or with two,
// add with no files, -C with no folder, and an unknown option. A missing archive is a run failure
// instead: exit 1 and a message naming it.
TEST_F(ArchiveTool, HelpUsageAndExitStatuses) {
  const ToolRun help = Run({"--help"});
  EXPECT_EQ(help.status, 0);
  // The rfind check at position 0 accepts a heading at the very start of the output, which has no
  // newline before it.
  for (const char* section : {"NAME", "SYNOPSIS", "DESCRIPTION", "COMMANDS", "EXIT STATUS"})
    EXPECT_TRUE(help.Says(std::string("\n") + section + "\n") || help.output.rfind(section, 0) == 0) << section;
  const std::vector<std::vector<std::string>> usage = {
      {}, {"frobnicate", "x.lod"}, {"list"}, {"list", "a.lod", "b.lod"}, {"add", "a.lod"}, {"extract", "a.lod", "-C"},
      {"verify", "--bogus", "a.lod"}};
  for (const auto& args : usage) {
    const ToolRun run = Run(args);
    EXPECT_EQ(run.status, 2) << (args.empty() ? "(no arguments)" : args[0]) << ": " << run.output;
  }
  const ToolRun missing = Run({"list", "nothing.lod"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_TRUE(missing.Says("nothing.lod")) << missing.output;
}

TEST_F(ArchiveTool, ListsAndExtractsInflatedMembersByNameOrPatternInAnyCase) {
  // 70,000 bytes of one letter, so the JSON listing must report the full inflated size.
  const std::string big(70'000, 'q');
  // beta.MSK is built with the builder's false flag and the others with its default, so list and
  // extract are checked on both kinds of member.
  Put("Bits.lod", BuildLod({{"Alpha.pcx", "alpha picture"}, {"beta.MSK", "mask", false}, {"GAMMA.TXT", big}}));
  Put("Video.vid", BuildVid({{"INTRO.BIK", "intro"}, {"OUTRO.BIK", "outro!"}}));

  const ToolRun list = Run({"list", "Bits.lod"});
  EXPECT_EQ(list.status, 0);
  // One heading line plus one line per member: 1 + 3 = 4.
  EXPECT_EQ(list.Lines(), 4u);  // heading and three members
  EXPECT_TRUE(list.Says("beta.MSK")) << list.output;
  const ToolRun json = Run({"list", "--json", "Video.vid"});
  EXPECT_EQ(json.status, 0);
  // Size and stored are both 6, the length of "outro!", and compressed is false for a video
  // member.
  EXPECT_TRUE(json.Says(R"({"name": "OUTRO.BIK", "size": 6, "stored": 6, "offset": 97, "compressed": false})"))
      << json.output;
  EXPECT_TRUE(Run({"list", "--json", "Bits.lod"}).Says(R"("name": "GAMMA.TXT", "size": 70000)"));

  struct Case {
    std::string archive;
    std::vector<std::string> wanted;
    Contents expected;
  };
  // No names extracts every member. Names match whatever their case, but files keep the archive's
  // spelling (ALPHA.PCX writes Alpha.pcx). * and ? work as wildcards, several patterns may be
  // given, and the video case shows the same matching.
  const std::vector<Case> cases = {
      {"Bits.lod", {}, {{"Alpha.pcx", "alpha picture"}, {"beta.MSK", "mask"}, {"GAMMA.TXT", big}}},
      {"Bits.lod", {"ALPHA.PCX"}, {{"Alpha.pcx", "alpha picture"}}},
      {"Bits.lod", {"*.txt", "b?ta.*"}, {{"beta.MSK", "mask"}, {"GAMMA.TXT", big}}},
      {"Video.vid", {"outro.bik"}, {{"OUTRO.BIK", "outro!"}}},
  };
  int n = 0;
  for (const Case& c : cases) {
    // A fresh folder for each case, so files from an earlier case cannot enter the comparison.
    const fs::path out = dir.path() / ("out" + std::to_string(++n));
    fs::create_directories(out);
    std::vector<std::string> args = {"extract", c.archive};
    args.insert(args.end(), c.wanted.begin(), c.wanted.end());
    args.insert(args.end(), {"-C", out.string()});
    const ToolRun run = Run(args);
    EXPECT_EQ(run.status, 0) << run.output;
    Contents got;
    // Comparing the whole folder with the expected map also proves that no unwanted member was
    // written.
    for (const auto& name : FolderNames(out)) got[name] = ReadHostFile(out / name);
    EXPECT_EQ(got, c.expected) << "case " << n;
  }
  // A pattern matching nothing is a failure with status 1, and the message repeats the pattern.
  const ToolRun none = Run({"extract", "Bits.lod", "nope*", "-C", dir.path().string()});
  EXPECT_EQ(none.status, 1);
  EXPECT_TRUE(none.Says("no member matches nope*")) << none.output;
}

// Member names that are paths: nothing is written outside the folder, and the run says so.
TEST_F(ArchiveTool, ExtractNeverWritesOutsideTheFolder) {
  // "..", "../up.txt" and "a\\b.txt" would each leave the folder or make a subfolder; only OK.TXT
  // is a plain name. The output folder is two levels down, so a write into either parent would be
  // seen.
  Put("Bad.lod", BuildLod({{"..", "dots"}, {"../up.txt", "up"}, {"a\\b.txt", "sub"}, {"OK.TXT", "fine"}}));
  const fs::path out = dir.path() / "deep" / "out";
  fs::create_directories(out);
  // Snapshot of the top level before the run, to catch a stray file such as up.txt landing there.
  const auto before = FolderNames(dir.path());
  const ToolRun run = Run({"extract", "Bad.lod", "-C", out.string()});
  // Status 1 although OK.TXT is still extracted: bad names are reported and skipped, and the
  // remaining members are written.
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(run.Says("not a plain file name")) << run.output;
  EXPECT_EQ(FolderNames(out), std::set<std::string>{"OK.TXT"});
  EXPECT_EQ(FolderNames(dir.path() / "deep"), std::set<std::string>{"out"});
  EXPECT_EQ(FolderNames(dir.path()), before);
}

// The tool adds exactly as the installer does: the same files added to the same archive by both
// give the same bytes.
TEST_F(ArchiveTool, AddGivesTheInstallersArchive) {
  // KEEP.PCX must survive unchanged, while LOGO.PCX and UNIT.MSK get replaced.
  const std::string original = BuildLod({{"KEEP.PCX", "kept"}, {"LOGO.PCX", "old logo"}, {"UNIT.MSK", "old mask", false}});
  // logo.bmp ends up as LOGO.PCX, as the run's output and the count of four members show (KEEP,
  // LOGO, UNIT, NEW.TXT). UNIT.MSK replaces the member of that name, and New.txt is added.
  const std::vector<std::pair<std::string, std::string>> files = {
      {"logo.bmp", Picture8()}, {"UNIT.MSK", "new mask"}, {"New.txt", std::string(5000, 'n')}};

  // The installer: the files unpacked into TempPath, named in ListBox3.
  LocalInstaller installer;
  const fs::path temp = dir.path() / "temp";
  fs::create_directories(temp);
  // TempPath is a DOS-style path with a trailing backslash, so the installer can append a file
  // name directly.
  installer.ctx.state.TempPath = installer.lfs.FromHost(temp.string()) + "\\";
  WriteHostFile(dir.path() / "installer.lod", original);
  TBulwixInstall win(installer.ctx);
  for (const auto& [name, content] : files) {
    WriteHostFile(temp / name, content);
    win.ListBox3.Items.Add(name);
  }
  // AddToLoD takes the files named in ListBox3 from TempPath and writes them into installer.lod.
  win.AddToLoD(installer.lfs.FromHost((dir.path() / "installer.lod").string()));

  Put("tool.lod", original);
  std::vector<std::string> args = {"add", "tool.lod"};
  // The tool gets full paths to the copies in work, while the installer got bare names in
  // TempPath.
  for (const auto& [name, content] : files) args.push_back(Put(name, content).string());
  const ToolRun run = Run(args);
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_TRUE(run.Says("LOGO.PCX")) << run.output;

  // Byte-for-byte equality. EXPECT_TRUE is used instead of EXPECT_EQ so a failure does not print
  // both archives.
  EXPECT_TRUE(ReadHostFile(work / "tool.lod") == ReadHostFile(dir.path() / "installer.lod"));
  const Contents got = LodMap(work / "tool.lod");
  EXPECT_EQ(got.size(), 4u);
  EXPECT_EQ(got.at("UNIT.MSK"), "new mask");
  // The added files stay where they were; the tool's scratch folder is gone.
  EXPECT_EQ(ReadHostFile(work / "logo.bmp"), Picture8());
  // An empty scratch shows the tool removed whatever it put under TMPDIR; no tool.lod.dir shows no
  // work folder is left beside the archive.
  EXPECT_TRUE(FolderNames(scratch).empty());
  EXPECT_FALSE(fs::exists(work / "tool.lod.dir"));
}

TEST_F(ArchiveTool, AddToAVideoArchiveKeepsNameOrderAndReplacesByName) {
  // intro.bik replaces INTRO.BIK because names match whatever their case. Mid.bik is added as
  // MID.BIK, and entries are kept in name order, so it sits between INTRO and ZED.
  Put("video.vid", BuildVid({{"INTRO.BIK", "old intro"}, {"ZED.BIK", "zed"}}));
  const ToolRun run = Run({"add", "video.vid", Put("intro.bik", "new intro").string(), Put("Mid.bik", "mid").string()});
  ASSERT_EQ(run.status, 0) << run.output;
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& r : ReadVid(ReadHostFile(work / "video.vid"))) got.emplace_back(r.name, r.data);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                     {"INTRO.BIK", "new intro"}, {"MID.BIK", "mid"}, {"ZED.BIK", "zed"}}));
  EXPECT_FALSE(fs::exists(work / "video.vid.new"));
  // A name too long for a video entry fails the whole add with status 1, and the archive keeps its
  // three entries.
  const ToolRun tooLong = Run({"add", "video.vid", Put("a-name-too-long.bik", "x").string()});
  EXPECT_EQ(tooLong.status, 1);
  EXPECT_EQ(VidMap(work / "video.vid").size(), 3u);
}

// Each fault gives one line naming it, and exit status 1.
TEST_F(ArchiveTool, VerifyNamesEachProblem) {
  // Returns a copy with a little-endian 32-bit value written at the given byte offset.
  auto patched = [](std::string bytes, std::size_t at, std::uint32_t value) {
    PatchLE32(bytes, at, value);
    return bytes;
  };
  const std::string good = BuildLod({{"A.TXT", std::string(500, 'a')}, {"B.MSK", "mask", false}});
  // Offsets of the first two directory records as this test uses them. Records are 32 bytes apart,
  // and the cases patch the fields at +16 and +20 of a record.
  const std::size_t record0 = 92, record1 = 92 + 32;
  // XORs two bytes near the start of A.TXT's stored data and leaves the directory intact; verify
  // must still blame record 1.
  const std::string withBadStream = [&] {
    std::string b = good;
    const auto r = ReadLod(b).records[0];
    b[r.offset + 2] = static_cast<char>(b[r.offset + 2] ^ 0x55);
    b[r.offset + 3] = static_cast<char>(b[r.offset + 3] ^ 0x55);
    return b;
  }();
  struct Case {
    const char* what;
    std::string name;
    std::string bytes;
    std::vector<std::string> says;
  };
  // Each case breaks one thing, and messages number records and entries from 1. The header is
  // patched at offsets 8 (10,001 is one past the slots) and 0 (the mark). X.TXT and x.txt count as
  // the same name. BuildVidRaw writes a given entry count, entries and data for the video checks.
  const std::vector<Case> cases = {
      {"count past the slots", "a.lod", patched(good, 8, 10'001), {"more than the 10000 slots"}},
      {"no mark", "m.lod", patched(good, 0, 0x12345678), {"mark LOD"}},
      {"record past the end", "b.lod", patched(good, record1 + 16, static_cast<std::uint32_t>(good.size())),
       {"record 2 (B.MSK)", "past the end"}},
      {"record in the directory", "c.lod", patched(good, record0 + 16, 1000), {"record 1 (A.TXT)", "overlaps the header"}},
      {"size not matching", "d.lod", patched(good, record0 + 20, 499), {"record 1", "more than its size"}},
      {"damaged stream", "e.lod", withBadStream, {"record 1"}},
      {"same name twice", "f.lod", BuildLod({{"X.TXT", "one"}, {"x.txt", "two"}}), {"record 2 (x.txt) has the name of record 1"}},
      {"short file", "g.lod", good.substr(0, 1000), {"shorter than its header and directory"}},
      {"video out of order", "h.vid", BuildVidRaw(2, {{"A.BIK", 100}, {"B.BIK", 94}}, std::string(20, 'v')),
       {"entry 2 (B.BIK)", "before the data"}},
      {"video past the end", "i.vid", BuildVidRaw(1, {{"A.BIK", 500}}, "v"), {"entry 1", "past the end"}},
      {"video names", "j.vid", BuildVid({{"A.BIK", "1"}, {"a.bik", "2"}}), {"entry 2 (a.bik) has the name of entry 1"}},
      {"video directory past the end", "k.vid", BuildVidRaw(1000, {}, ""), {"does not fit"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Put(c.name, c.bytes);
    const ToolRun run = Run({"verify", c.name});
    EXPECT_EQ(run.status, 1) << run.output;
    // Exactly one line per faulty archive, and it begins with the file name as given followed by
    // ": ".
    EXPECT_EQ(run.Lines(), 1u) << run.output;
    for (const auto& text : c.says) EXPECT_TRUE(run.Says(text)) << run.output;
    EXPECT_TRUE(run.output.rfind(c.name + ": ", 0) == 0) << run.output;
  }
  Put("good.lod", good);
  const ToolRun sound = Run({"verify", "good.lod"});
  EXPECT_EQ(sound.status, 0) << sound.output;
  // A sound archive exits 0 and prints nothing at all.
  EXPECT_EQ(sound.output, "");
}

// The demo installed twice: its archives verify; compacting gives back the dead space the second
// run left and keeps every member's content; the result verifies.
TEST_F(ArchiveTool, DemoArchivesVerifyAndCompactAfterAReinstall) {
  DemoSandbox demo(dir.path() / "demo");
  demo.Install();
  const fs::path data = demo.Data();
  const std::vector<std::string> archives = {"V3Bitmap.lod", "V3sprite.lod", "video.vid"};
  std::map<std::string, std::uintmax_t> firstSize;
  // Every archive must verify after the first install; its size then is the limit that compacting
  // must get back under.
  for (const auto& a : archives) {
    firstSize[a] = fs::file_size(data / a);
    const ToolRun run = Run({"verify", (data / a).string()});
    EXPECT_EQ(run.status, 0) << a << ": " << run.output;
  }
  const Contents bitmaps = LodMap(data / "V3Bitmap.lod");
  const Contents sprites = LodMap(data / "V3sprite.lod");
  const Contents videos = VidMap(data / "video.vid");

  // The second install makes V3Bitmap.lod larger while its members stay the same, so the growth is
  // space that no member uses.
  demo.Install();
  EXPECT_GT(fs::file_size(data / "V3Bitmap.lod"), firstSize["V3Bitmap.lod"]);
  EXPECT_EQ(LodMap(data / "V3Bitmap.lod"), bitmaps);

  for (const auto& a : archives) {
    SCOPED_TRACE(a);
    const std::uintmax_t before = fs::file_size(data / a);
    // The installations' journals name the archives: compacting them needs --force.
    const ToolRun run = Run({"compact", "--force", (data / a).string()});
    ASSERT_EQ(run.status, 0) << run.output;
    const std::uintmax_t after = fs::file_size(data / a);
    // The saving the tool reports must equal the exact drop in file size.
    EXPECT_TRUE(run.Says(": " + std::to_string(before - after) + " bytes saved")) << run.output;
    // Nothing but the data of the directory's members is left.
    EXPECT_LE(after, firstSize[a]);
    if (a != "video.vid") {
      // Expected size is this fixed base plus each record's stored bytes, using storedSize and
      // falling back to size when storedSize is 0.
      std::uintmax_t live = 320'092;
      const std::string bytes = ReadHostFile(data / a);
      for (const auto& r : ReadLod(bytes).records) live += r.storedSize > 0 ? r.storedSize : r.size;
      EXPECT_EQ(after, live);
    }
    const ToolRun verify = Run({"verify", (data / a).string()});
    EXPECT_EQ(verify.status, 0) << verify.output;
    EXPECT_FALSE(fs::exists(data / (a + ".new")));
  }
  // Less than the first size plus one, that is, no larger than after the first install.
  EXPECT_LT(fs::file_size(data / "V3Bitmap.lod"), firstSize["V3Bitmap.lod"] + 1);
  EXPECT_EQ(LodMap(data / "V3Bitmap.lod"), bitmaps);
  EXPECT_EQ(LodMap(data / "V3sprite.lod"), sprites);
  EXPECT_EQ(VidMap(data / "video.vid"), videos);

  // The same content comes out of the compacted archive.
  const fs::path out = dir.path() / "extracted";
  fs::create_directories(out);
  // The compacted archive must extract to exactly the members read before the reinstall.
  ASSERT_EQ(Run({"extract", (data / "V3Bitmap.lod").string(), "-C", out.string()}).status, 0);
  Contents extracted;
  for (const auto& name : FolderNames(out)) extracted[name] = ReadHostFile(out / name);
  EXPECT_EQ(extracted, bitmaps);
}
