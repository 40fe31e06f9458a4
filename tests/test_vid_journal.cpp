// What the undo journal keeps of a video archive that a component wrote anew: once the component
// is in, the old archive's directory and the data of the entries it replaced, not the whole old
// file; taking the component out makes the old archive again byte for byte. Components are
// installed for real (a RAR package, AddtoViD, a committed transaction) into a game folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "install/ComponentTransaction.h"
#include "install/InstallWindow.h"
#include "install/Uninstall.h"
#include "support/LocalInstaller.h"
#include "support/Noise.h"
#include "support/Rar4Writer.h"
#include "support/TempDir.h"
#include "support/VidBuilder.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t EntrySize = 20000;

std::vector<VidMember> SixEntries() {
  std::vector<VidMember> m;
  for (unsigned i = 0; i < 6; ++i) m.push_back({"CLIP" + std::to_string(i) + ".BIK", Noise(EntrySize, 10 + i)});
  return m;
}

class VidJournal : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(Data());
    fs::create_directories(Temp());
  }

  fs::path Game() const { return dir_.path() / "game"; }
  fs::path Data() const { return Game() / "Data"; }
  fs::path Temp() const { return dir_.path() / "temp"; }
  fs::path Archive() const { return Data() / "video.vid"; }
  fs::path JournalRoot() const { return Game() / "yrnlogs/journal"; }

  // One run of the installer over the game.
  struct Run {
    LocalInstaller local;
    Installer& ctx = local.ctx;
    Run(const VidJournal& t) {
      ctx.state.TempPath = local.lfs.FromHost(t.Temp().string()) + "\\";
      ctx.state.GamePath() = local.lfs.FromHost(t.Game().string()) + "\\";
      ctx.RAR.TargetDir = ctx.state.TempPath;
    }
  };

  // Installs a component whose package holds videos (name, data), all listed for the archive.
  void Install(const std::string& title, const std::vector<Rar4Member>& videos) {
    const fs::path package = dir_.path() / (title + ".Yrn");
    WriteRar4(package, videos);
    std::string list;
    for (const auto& v : videos) list += v.name + "\r\n";
    WriteHostFile(Temp() / "video.txt", list);
    Run run(*this);
    run.ctx.RAR.ArchiveName = run.local.lfs.FromHost(package.string());
    ComponentTransaction component(run.ctx, title, package.filename().string());
    TBulwixInstall win(run.ctx);
    win.AddtoViD(run.ctx.state.GamePath() + "Data\\video.vid");
    component.Commit();
    for (const auto& e : fs::directory_iterator(Temp())) fs::remove_all(e.path());
  }

  UninstallResult Uninstall(const std::string& title, bool force = false) {
    Run run(*this);
    return UninstallComponent(run.ctx, title, force);
  }

  std::vector<InstalledComponent> Installed() {
    Run run(*this);
    return ListInstalledComponents(run.ctx);
  }

  void Recover() {
    Run run(*this);
    RecoverInterruptedComponents(run.ctx);
  }

  fs::path Journal(const char* number = "0001") const { return JournalRoot() / number; }
  std::string JournalText(const char* number = "0001") const { return ReadHostFile(Journal(number) / "journal.txt"); }
  // The fields of the journal's first record of kind, or none.
  std::vector<std::string> RecordOf(const std::string& kind, const char* number = "0001") const {
    const std::string text = JournalText(number);
    const std::size_t at = text.find(kind + "\t");
    if (at == std::string::npos || (at > 0 && text[at - 1] != '\n')) return {};
    std::vector<std::string> fields;
    const std::string line = text.substr(at, text.find('\n', at) - at);
    for (std::size_t s = 0, t; s <= line.size(); s = t + 1) {
      t = line.find('\t', s);
      if (t == std::string::npos) t = line.size();
      fields.push_back(line.substr(s, t - s));
    }
    return fields;
  }
  std::uint64_t Kept(const char* number = "0001") const {
    std::uint64_t total = 0;
    for (const auto& e : fs::directory_iterator(Journal(number)))
      if (e.path().filename() != "journal.txt") total += fs::file_size(e.path());
    return total;
  }

  TempDir dir_;
};

}  // namespace

// The component replaces one video and adds one: its journal keeps about the replaced entry and
// the directory, and taking it out gives the old archive byte for byte. The replaced entry is
// told apart by its bytes, not by its size; entries the new archive holds unchanged (also a
// video the package brings again as it was, and one of two equal names) come from the new one.
TEST_F(VidJournal, KeepsTheDirectoryAndTheReplacedEntriesOnlyAndTakingTheComponentOutGivesTheOldArchive) {
  struct Case {
    const char* what;
    std::vector<VidMember> old;
    std::vector<Rar4Member> videos;
    std::uint64_t keptData;  // of the old entries' data, what the journal keeps
  };
  std::vector<VidMember> duplicate = SixEntries();
  duplicate[4].name = "clip1.bik";  // the new archive holds this later one's data under CLIP1.BIK
  const std::vector<Case> cases = {
      {"replaced by another size", SixEntries(),
       {{"clip2.bik", Noise(EntrySize + 777, 90)}, {"added.bik", Noise(5000, 91)}}, EntrySize},
      {"replaced by the same size", SixEntries(),
       {{"clip2.bik", Noise(EntrySize, 90)}, {"added.bik", Noise(5000, 91)}}, EntrySize},
      {"brought again unchanged", SixEntries(),
       {{"clip2.bik", Noise(EntrySize, 12)}, {"added.bik", Noise(5000, 91)}}, 0},
      {"an earlier one of two equal names", duplicate, {{"added.bik", Noise(5000, 91)}}, EntrySize},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(Game());
    SetUp();
    const std::string old = BuildVid(c.old);
    WriteHostFile(Archive(), old);
    Install("Videos", c.videos);
    const std::string installed = ReadHostFile(Archive());
    ASSERT_NE(installed, old);

    const auto record = RecordOf(KeptVideoRecord);
    ASSERT_EQ(record.size(), 6u) << JournalText();
    EXPECT_TRUE(RecordOf("replace").empty()) << JournalText();
    EXPECT_FALSE(fs::exists(Journal() / record[2])) << "the whole old file is gone";
    const std::uint64_t keptData = c.keptData;
    const std::uint64_t directory = 4 + 44 * c.old.size();
    EXPECT_EQ(fs::file_size(Journal() / record[3]), directory);
    EXPECT_EQ(fs::file_size(Journal() / record[4]), keptData);
    EXPECT_LT(Kept(), keptData + directory + 200);

    const auto listed = Installed();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].keptBytes, Kept());
    bool line = false;
    for (const auto& l : listed[0].changes)
      line = line || l.rfind("video.vid: entries added or replaced (the old archive is kept as its directory", 0) == 0;
    EXPECT_TRUE(line);

    const UninstallResult result = Uninstall("Videos");
    EXPECT_EQ(result.status, UninstallResult::Status::Removed);
    EXPECT_TRUE(result.notRestored.empty()) << result.notRestored[0];
    EXPECT_TRUE(ReadHostFile(Archive()) == old);
    EXPECT_FALSE(fs::exists(Journal()));
    EXPECT_FALSE(fs::exists(Data() / "video.vid.undo"));
  }
}

// Bytes between the directory and the first entry belong to no entry: the old archive cannot be
// made from its parts, so the old file stays kept whole, and is put back whole.
TEST_F(VidJournal, OldArchiveWithBytesOutsideItsEntriesStaysKeptWhole) {
  const std::string tail = std::string(64, 'g') + Noise(EntrySize, 1) + Noise(EntrySize, 2);
  const std::uint32_t start = 4 + 44 * 2;
  const std::string old = BuildVidRaw(2, {{"A.BIK", start + 64}, {"B.BIK", start + 64 + EntrySize}}, tail);
  WriteHostFile(Archive(), old);
  Install("Videos", {{"a.bik", Noise(300, 3)}});
  const auto record = RecordOf("replace");
  ASSERT_EQ(record.size(), 3u) << JournalText();
  EXPECT_TRUE(ReadHostFile(Journal() / record[2]) == old);
  EXPECT_TRUE(RecordOf(KeptVideoRecord).empty());
  EXPECT_EQ(Uninstall("Videos").status, UninstallResult::Status::Removed);
  EXPECT_TRUE(ReadHostFile(Archive()) == old);
}

// A kill between the steps of the shrink (parts written; record swapped; old file deleted) or
// during a removal (the archive made again and renamed, the temporary file left): the journal
// still reads, the next start finishes the shrink, and the removal gives the old archive.
TEST_F(VidJournal, ShrinkOrRemovalCutShortStillPutsTheOldArchiveBack) {
  const std::string old = BuildVid(SixEntries());
  enum class Left { PartsWritten, RecordSwapped, Done, RemovalRenamed };
  for (const Left left : {Left::PartsWritten, Left::RecordSwapped, Left::Done, Left::RemovalRenamed}) {
    for (const bool recoverFirst : {false, true}) {
      SCOPED_TRACE(std::to_string(static_cast<int>(left)) + (recoverFirst ? ", recovered first" : ""));
      fs::remove_all(Game());
      SetUp();
      WriteHostFile(Archive(), old);
      Install("Videos", {{"clip3.bik", Noise(100, 4)}, {"added.bik", Noise(5000, 91)}});
      const std::string installed = ReadHostFile(Archive());
      const auto record = RecordOf(KeptVideoRecord);
      ASSERT_EQ(record.size(), 6u);
      const fs::path link = Journal() / record[2];
      // The states the steps leave, from the finished one.
      if (left == Left::PartsWritten || left == Left::RecordSwapped) WriteHostFile(link, old);
      if (left == Left::PartsWritten) {
        std::string text = JournalText();
        const std::string line = record[0] + "\t" + record[1] + "\t" + record[2] + "\t" + record[3] + "\t" + record[4] + "\t" + record[5];
        text.replace(text.find(line), line.size(), "replace\t" + record[1] + "\t" + record[2]);
        WriteHostFile(Journal() / "journal.txt", text);
        WriteHostFile(Journal() / "journal.txt.new", text.substr(0, 10));
      }
      if (left == Left::RemovalRenamed) {
        WriteHostFile(Archive(), old);
        WriteHostFile(Data() / "video.vid.undo", "half");
        std::ofstream(Journal() / "journal.txt", std::ios::app) << "uninstall\tplain\n";
      }

      if (recoverFirst) {
        Recover();
        if (left != Left::RemovalRenamed) {
          // The shrink is finished: nothing but the parts is kept, whichever step was cut.
          EXPECT_TRUE(ReadHostFile(Archive()) == installed);
          ASSERT_EQ(RecordOf(KeptVideoRecord).size(), 6u) << JournalText();
          EXPECT_LT(Kept(), 4 * EntrySize / 3) << JournalText();
          EXPECT_FALSE(fs::exists(Journal() / "journal.txt.new"));
        }
      }
      if (left == Left::RemovalRenamed) {
        if (!recoverFirst) {
          Run run(*this);
          auto journal = UndoJournal::Open(Journal().string());
          FinishUninstall(run.ctx, *journal);
        }
      } else if (recoverFirst) {
        EXPECT_EQ(Uninstall("Videos").status, UninstallResult::Status::Removed);
      } else {
        // Taken out straight from the state the kill left, as a removal killed at once would be.
        Run run(*this);
        auto journal = UndoJournal::Open(Journal().string());
        ASSERT_TRUE(journal->Committed());
        journal->MarkUninstall("plain");
        EXPECT_TRUE(FinishUninstall(run.ctx, *journal).notRestored.empty());
      }
      EXPECT_TRUE(ReadHostFile(Archive()) == old);
      EXPECT_FALSE(fs::exists(Journal()));
      EXPECT_FALSE(fs::exists(Data() / "video.vid.undo"));
    }
  }
}

// A later component changed the archive again: the removal is refused; forced, the archive is left
// as it is and named. An archive changed behind the journals' back is not "put back" from the
// wrong entries: it is left as it is, and named.
TEST_F(VidJournal, ArchiveChangedSinceIsLeftAsItIsAndNamed) {
  const std::string old = BuildVid(SixEntries());
  WriteHostFile(Archive(), old);
  Install("First", {{"clip1.bik", Noise(100, 4)}});
  const std::string afterFirst = ReadHostFile(Archive());
  Install("Second", {{"more.bik", Noise(300, 5)}});
  ASSERT_EQ(RecordOf(KeptVideoRecord, "0002").size(), 6u);
  const std::string afterSecond = ReadHostFile(Archive());

  UninstallResult result = Uninstall("First");
  EXPECT_EQ(result.status, UninstallResult::Status::Refused);
  const auto names = [](const std::vector<std::string>& lines, const std::string& text) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
  };
  EXPECT_TRUE(names(result.conflicts, "video.vid (changed again by Second)"));
  result = Uninstall("First", true);
  EXPECT_EQ(result.status, UninstallResult::Status::Removed);
  EXPECT_TRUE(names(result.notRestored, "video.vid (changed again by Second)"));
  EXPECT_TRUE(ReadHostFile(Archive()) == afterSecond);
  // The second one's journal still makes the archive it found.
  EXPECT_EQ(Uninstall("Second").status, UninstallResult::Status::Removed);
  EXPECT_TRUE(ReadHostFile(Archive()) == afterFirst);

  // Again from the start, and an entry the journal takes from the archive is changed in place.
  fs::remove_all(Game());
  SetUp();
  WriteHostFile(Archive(), old);
  Install("First", {{"clip1.bik", Noise(100, 4)}});
  std::string changed = ReadHostFile(Archive());
  changed[changed.size() - 10] ^= 1;  // in the last old entry, taken from the new archive
  WriteHostFile(Archive(), changed);
  result = Uninstall("First");
  ASSERT_EQ(result.notRestored.size(), 1u);
  EXPECT_NE(result.notRestored[0].find("is no longer the one the component left"), std::string::npos) << result.notRestored[0];
  EXPECT_TRUE(ReadHostFile(Archive()) == changed);
  EXPECT_FALSE(fs::exists(Data() / "video.vid.undo"));
}
