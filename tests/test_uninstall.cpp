// Taking components back out of the demo game: the demo's two packages, installed with the real
// command-line program, removed again with it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/PrefixSnapshot.h"
#include "support/DemoSandbox.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The demo's prefix and packages, made once, copied for each game.
class Uninstall : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    pristineDir_ = new TempDir();
    const std::string make = std::string(IB_BUILD_DIR "/demo/demo-sandbox make ") + Pristine().string() + " >/dev/null";
    ASSERT_EQ(std::system(make.c_str()), 0);
  }
  static void TearDownTestSuite() {
    delete pristineDir_;
    pristineDir_ = nullptr;
  }
  static fs::path Pristine() { return pristineDir_->path() / "sandbox"; }

  void SetUp() override {
    fs::copy(Pristine(), Sandbox(), fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    fs::create_directories(dir_.path() / "home");
  }
  void Reset() {
    fs::remove_all(Sandbox());
    SetUp();
  }

  fs::path Sandbox() const { return dir_.path() / "sandbox"; }
  fs::path Prefix() const { return Sandbox() / "prefix"; }
  fs::path Game() const { return Prefix() / "drive_c/Games/Valmora III"; }

  int Run(const std::string& program, const std::vector<std::string>& args, std::string* output = nullptr) const {
    std::vector<std::string> argv = {std::string(IB_BUILD_DIR "/src/cli/") + program};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string ignored;
    return RunWithEnvironment(argv, {{"WINEPREFIX", Prefix().string()}, {"HOME", (dir_.path() / "home").string()},
                                     {"TMPDIR", dir_.path().string()}},
                              Sandbox() / "packages", output != nullptr ? output : &ignored);
  }
  int Cli(std::vector<std::string> args, std::string* output = nullptr) const {
    args.insert(args.begin(), {"--files-language", "Deutsch"});
    return Run("installbulwix-cli", args, output);
  }
  // Name, size and stored size of each record; not the offsets, which dead space moves.
  std::string Records(const std::string& archive) const {
    std::string out;
    EXPECT_EQ(Run("installbulwix-archive", {"list", (Game() / "Data" / archive).string()}, &out), 0) << out;
    std::istringstream in(out);
    std::string records;
    for (std::string line; std::getline(in, line);) records += line.substr(0, line.find_last_of(' ')) + "\n";
    return records;
  }
  // Titles in the order they were installed, as the journals tell.
  std::vector<std::string> InstalledTitles() const {
    std::vector<std::string> titles;
    for (const char* n : {"0001", "0002"}) {
      const std::string journal = ReadFile(Game() / "yrnlogs/journal" / n / "journal.txt");
      const std::string mark = "info\ttitle\t";
      const std::size_t at = journal.find(mark);
      if (at != std::string::npos) titles.push_back(journal.substr(at + mark.size(), journal.find('\n', at + mark.size()) - at - mark.size()));
    }
    return titles;
  }

  TempDir dir_;
  static TempDir* pristineDir_;
};

TempDir* Uninstall::pristineDir_ = nullptr;

}  // namespace

TEST_F(Uninstall, RemovingTheNewestThenTheOtherPutsTheGameBackStepByStep) {
  const auto before = SnapshotPrefix(Prefix());
  ASSERT_EQ(Cli({}), 0);
  const std::vector<std::string> titles = InstalledTitles();
  ASSERT_EQ(titles.size(), 2u);
  const auto both = SnapshotPrefix(Prefix());
  Reset();
  ASSERT_EQ(Cli({"--components", titles[0]}), 0);
  const auto first = SnapshotPrefix(Prefix());
  Reset();
  ASSERT_EQ(Cli({}), 0);

  std::string out;
  ASSERT_EQ(Cli({"--list-installed"}, &out), 0) << out;
  for (const std::string& t : titles) EXPECT_NE(out.find(t + "\n  package: "), std::string::npos) << out;
  EXPECT_NE(out.find("V3Bitmap.lod: 1 record added"), std::string::npos) << out;
  EXPECT_NE(out.find("video.vid: entries added or replaced"), std::string::npos) << out;
  EXPECT_NE(out.find("kept for uninstalling: "), std::string::npos) << out;

  ASSERT_EQ(Cli({"--uninstall", titles[1]}, &out), 0) << out;
  EXPECT_NE(out.find("Log: "), std::string::npos) << out;
  EXPECT_EQ(SnapshotPrefix(Prefix()), first) << PrefixDifference(first, SnapshotPrefix(Prefix()));
  EXPECT_FALSE(fs::exists(Game() / "yrnlogs/journal/0002"));
  ASSERT_EQ(Cli({"--uninstall", titles[0]}, &out), 0) << out;
  EXPECT_EQ(SnapshotPrefix(Prefix()), before) << PrefixDifference(before, SnapshotPrefix(Prefix()));
  EXPECT_NE(SnapshotPrefix(Prefix()), both);

  EXPECT_EQ(Cli({"--uninstall", titles[0]}, &out), 2) << "nothing left to remove: " << out;
  ASSERT_EQ(Cli({"--list-installed"}, &out), 0);
  EXPECT_NE(out.find("No component is installed"), std::string::npos) << out;
  // A log of each removal, numbered on from the installation's.
  EXPECT_TRUE(fs::exists(Game() / "yrnlogs/YrnDebug3.txt"));
}

// A run killed half-way leaves its component to be taken back at the next start; listing, which
// takes no lock and so cannot do that, tells of it and changes nothing.
TEST_F(Uninstall, ListingTellsOfAComponentAKilledRunLeftHalfInstalled) {
  ASSERT_EQ(Cli({}), 0);
  const std::vector<std::string> titles = InstalledTitles();
  ASSERT_EQ(titles.size(), 2u);
  // The second component's journal as a kill before its commit left it.
  const fs::path journal = Game() / "yrnlogs/journal/0002/journal.txt";
  std::string text = ReadFile(journal);
  const std::size_t commit = text.rfind("\ncommit");
  ASSERT_NE(commit, std::string::npos) << text;
  text.erase(commit + 1);
  std::ofstream(journal, std::ios::binary | std::ios::trunc) << text;
  const auto killed = SnapshotPrefix(Prefix());

  std::string out;
  ASSERT_EQ(Cli({"--list-installed"}, &out), 0) << out;
  EXPECT_NE(out.find(titles[0] + "\n  package: "), std::string::npos) << out;
  EXPECT_EQ(out.find(titles[1] + "\n  package: "), std::string::npos) << out;
  EXPECT_NE(out.find("Interrupted: the installation of " + titles[1] + " is taken back at the next start\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(SnapshotPrefix(Prefix()), killed) << PrefixDifference(killed, SnapshotPrefix(Prefix()));
}

// The first component made the folder and the registry key the second one wrote into: taking the
// first out is refused and changes nothing; forced, it takes out what is its own alone, and its
// LOD records go from an archive the second one appended to.
TEST_F(Uninstall, RemovingAComponentThatALaterOneBuiltOnIsRefusedUnlessForced) {
  const std::string pristineRecords = Records("V3Bitmap.lod");
  ASSERT_EQ(Cli({}), 0);
  const std::vector<std::string> titles = InstalledTitles();
  ASSERT_EQ(titles.size(), 2u);
  const auto both = SnapshotPrefix(Prefix());
  Reset();
  ASSERT_EQ(Cli({"--components", titles[1]}), 0);
  const std::string secondOnly = Records("V3Bitmap.lod");
  Reset();
  ASSERT_EQ(Cli({}), 0);

  std::string out;
  EXPECT_EQ(Cli({"--uninstall", titles[0]}, &out), 1);
  EXPECT_NE(out.find("remove in reverse order"), std::string::npos) << out;
  EXPECT_NE(out.find("changed again by " + titles[1]), std::string::npos) << out;
  EXPECT_EQ(SnapshotPrefix(Prefix()), both) << PrefixDifference(both, SnapshotPrefix(Prefix()));

  // The archive still holds what the journals need: compacting it is refused unless forced.
  const std::string lod = (Game() / "Data/V3Bitmap.lod").string();
  EXPECT_EQ(Run("installbulwix-archive", {"compact", lod}, &out), 1);
  EXPECT_NE(out.find(titles[0]), std::string::npos) << out;
  EXPECT_EQ(SnapshotPrefix(Prefix()), both);

  EXPECT_EQ(Cli({"--uninstall", titles[0], "--force"}, &out), 1) << "what was left is listed";
  EXPECT_NE(out.find("Not put back:"), std::string::npos) << out;
  EXPECT_NE(out.find("dead space"), std::string::npos) << out;
  EXPECT_EQ(Records("V3Bitmap.lod"), secondOnly);
  EXPECT_EQ(Run("installbulwix-archive", {"verify", lod}, &out), 0) << out;

  // The second one's journal follows: taking it out now does not bring the first one's records back.
  EXPECT_EQ(Cli({"--uninstall", titles[1]}, &out), 0) << out;
  EXPECT_EQ(Records("V3Bitmap.lod"), pristineRecords);
  const std::string sprites = Records("V3sprite.lod");
  Reset();
  EXPECT_EQ(sprites, Records("V3sprite.lod"));
}

TEST_F(Uninstall, DamagedJournalIsReportedNotFollowed) {
  ASSERT_EQ(Cli({}), 0);
  const fs::path journal = Game() / "yrnlogs/journal/0002/journal.txt";
  std::string text = ReadFile(journal);
  // Numbers that are not numbers, a bad escape, a kept file that is not there.
  text.insert(text.find("commit"), "length\t" + (Game() / "Data/V3Bitmap.lod").string() + "\tzz%G\nrange\tx\t1\t99999999999999999999\tb99999999999\n");
  std::ofstream(journal, std::ios::binary | std::ios::trunc) << text;
  std::string out;
  EXPECT_EQ(Cli({"--list-installed"}, &out), 0) << out;
  const std::vector<std::string> titles = InstalledTitles();
  ASSERT_EQ(titles.size(), 2u);
  const int status = Cli({"--uninstall", titles[1]}, &out);
  EXPECT_EQ(status, 1) << out;
  EXPECT_NE(out.find("damaged"), std::string::npos) << out;
}
