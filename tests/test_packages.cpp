/*
 * Exercises the installer's package search, information-file reading, write check and selection of
 * archive members by folder, against real RAR archives written into a temporary folder. The
 * fixture makes "pkgs" the current folder and "game" the game folder. SetUp fills the message
 * table and the game and temporary paths. Helpers build packages and enter them in the package
 * table in order. Each test calls one installer routine and checks the table, the install log and
 * the boxes the scripted screen recorded. Tests that loop over cases reset the table and the log
 * between cases, since the fixture state carries over from one case to the next.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/Installer.h"
#include "app/Packages.h"
#include "platform/Codepage.h"
#include "platform/LineReader.h"
#include "platform/LinuxFileSystem.h"
#include "platform/Text.h"
#include "support/LocalInstaller.h"
#include "support/Noise.h"
#include "support/Rar4Writer.h"
#include "support/RarPackage.h"
#include "support/ScriptedScreen.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

namespace {

// The packages lie in "pkgs" (the current folder); the game folder is "game".
struct PackagesTest : ::testing::Test, LocalInstaller {
  // Declared first, so it is built before the paths taken from it and destroyed after cwd has left
  // the folder; members are built in declaration order and destroyed in reverse.
  TempDir dir;
  fs::path pkgs = dir.path() / "pkgs";
  fs::path game = dir.path() / "game";
  // The comma expression creates "pkgs" before ScopedCwd enters it, because SetUp runs only after
  // every member is initialised; without it the change of folder would target a folder that does
  // not exist yet.
  ScopedCwd cwd{(fs::create_directories(dir.path() / "pkgs"), pkgs)};
  // A reference into the installer's own state, so `table = installType{}` in the loops below
  // resets the very table the routines fill.
  installType& table = ctx.state.PackageTable;

  void SetUp() override {
    fs::create_directories(game / "UPDATE");
    ctx.state.MessageTable = DefaultMessageTable();
    // The host path is turned into the installer's backslash form with a trailing backslash, so
    // joins such as TempPath and "UPDATE\\" give well-formed paths.
    ctx.state.GamePath() = lfs.FromHost(game.string()) + "\\";
    ctx.state.TempPath = ctx.state.GamePath() + "InstallYrn.temp\\";
  }

  // A real package in the current folder, entered as the next table entry.
  void Package(const std::string& name, const std::vector<RarMember>& members) {
    MakeRar(pkgs / name, members);
    // Pre-increment: entries start at index 1, which is the range Entries() walks, from 1 to
    // PackageCount.
    table.PackageFile[++table.PackageCount] = name;
  }
  void InfoPackage(const std::string& name, const std::string& inform) { Package(name, {{"inform.txt", inform}}); }

  Lines Log() const { return ctx.state.InstallLog.Lines(); }
  // The log line expected for each package that opened, carrying the archive's size on disk.
  std::string SizeLine(const std::string& name) const {
    return name + " - OK.  size of file: " + std::to_string(fs::file_size(pkgs / name));
  }
  // The language slots have a fixed count; only trailing empty slots are dropped, so an empty name
  // followed by a real one is kept.
  Lines LanguageNames(int k) const {
    Lines out;
    for (const auto& n : table.LanguageNames[k]) out.push_back(n);
    while (!out.empty() && out.back().empty()) out.pop_back();
    return out;
  }
  Lines Prefixes(int k) const {
    Lines out;
    // Takes one prefix per trimmed name, so a language written without a prefix shows up as "".
    for (std::size_t n = 0; n < LanguageNames(k).size(); ++n) out.push_back(table.LanguagePrefixes[k][n]);
    return out;
  }
  std::vector<std::string> Found(const std::string& folder) {
    std::vector<std::string> names;
    // The host's own enumeration order for "*.Yrn", which the search must keep for ordinary
    // packages.
    for (const auto& f : lfs.FindFiles(folder, "*.Yrn")) names.push_back(f.Name);
    return names;
  }
  Lines Entries() const {
    Lines out;
    for (std::uint32_t k = 1; k <= table.PackageCount; ++k) out.push_back(table.PackageFile[k]);
    return out;
  }
};

// ---------------------------------------------------------------- discovery

TEST_F(PackagesTest, OrdinaryPackagesComeFirstInFolderOrderThenPatchesAlphabetically) {
  // A name with another extension and a dot-prefixed name must not be entered, a read-only package
  // must be, and a folder named like a package must be skipped.
  for (const char* name : {"b.Yrn", "Patch2.Yrn", "a.Yrn", "PATCH1.Yrn", "readme.txt", ".hidden.Yrn"})
    WriteHostFile(pkgs / name, "x");
  WriteHostFile(pkgs / "locked.YRN", "x");
  fs::permissions(pkgs / "locked.YRN", fs::perms::owner_read);
  fs::create_directories(pkgs / "folder.Yrn");

  ASSERT_TRUE(SearchNewResFile(ctx));
  // The host decides the order of the ordinary names; the patches follow, sorted without case.
  Lines expected;
  // Found itself yields neither the hidden name nor the folder, as the sorted comparison below
  // proves.
  for (const auto& n : Found("")) {
    if (UpperAscii(n.substr(0, 5)) != "PATCH") expected.push_back(n);
  }
  expected.push_back("PATCH1.Yrn");
  expected.push_back("Patch2.Yrn");
  EXPECT_EQ(Entries(), expected);
  // Sorting all but the two trailing patches gives the host-ordered part a fixed order to compare;
  // end() - 2 leaves the patches where the search put them.
  std::sort(expected.begin(), expected.end() - 2);
  EXPECT_EQ(expected, (Lines{"a.Yrn", "b.Yrn", "locked.YRN", "PATCH1.Yrn", "Patch2.Yrn"}));
  EXPECT_TRUE(screen.boxes.empty());
}

TEST_F(PackagesTest, PatchesSortWithoutRegardToCase) {
  // A plain byte comparison would put "patc.Yrn" after "PatchB.Yrn", since upper-case letters come
  // first; the expected order only holds when case is ignored.
  for (const char* name : {"patchC.Yrn", "PATCHa.Yrn", "PatchB.Yrn", "patc.Yrn"}) WriteHostFile(pkgs / name, "x");
  ASSERT_TRUE(SearchNewResFile(ctx));
  EXPECT_EQ(Entries(), (Lines{"patc.Yrn", "PATCHa.Yrn", "PatchB.Yrn", "patchC.Yrn"}));
}

TEST_F(PackagesTest, StartedInTheGameFolderOnlyUpdateIsSearchedWithFullPaths) {
  WriteHostFile(pkgs / "beside.Yrn", "x");
  // "two.yrn" has a lower-case extension and is still found, while "beside.Yrn" in the current
  // folder must be ignored.
  for (const char* name : {"one.Yrn", "PATCH0.Yrn", "two.yrn"}) WriteHostFile(game / "UPDATE" / name, "x");
  ctx.state.StartedInGameFolder = true;

  ASSERT_TRUE(SearchNewResFile(ctx));
  Lines expected;
  // Each found name is prefixed with the UPDATE folder so that it matches the full paths the
  // search enters.
  for (const auto& n : Found(ctx.state.GamePath() + "UPDATE\\")) expected.push_back(ctx.state.GamePath() + "UPDATE\\" + n);
  // PATCH0.Yrn stays in host order; the patches are moved to the end only in the current-folder
  // search.
  EXPECT_EQ(Entries(), expected);  // no patch ordering here
  EXPECT_EQ(expected.size(), 3u);
  // Each entry must resolve through the installer's file system, which shows that the prefix is a
  // usable path.
  for (const auto& e : expected) EXPECT_TRUE(lfs.FileExists(e)) << e;
}

TEST_F(PackagesTest, NothingFoundTellsTheUser) {
  WriteHostFile(pkgs / "other.rar", "x");
  // Neither a file with another extension nor a folder with the package extension counts as a
  // package.
  fs::create_directories(pkgs / "dir.Yrn");
  EXPECT_FALSE(SearchNewResFile(ctx));
  EXPECT_EQ(table.PackageCount, 0u);
  ASSERT_EQ(screen.boxes.size(), 1u);
  EXPECT_EQ(screen.boxes[0].text, ctx.Msg(2));
  EXPECT_EQ(screen.boxes[0].caption, ctx.Msg(3));
  // The notice offers an OK button only and uses texts from the message table.
  EXPECT_EQ(screen.boxes[0].buttons, MessageButtons::Ok);
}

TEST_F(PackagesTest, PackagesPastTheTableAreLeftOutAndLogged) {
  // The 150 ordinary packages fill the table. The two patches, sorted after them, are the ones
  // dropped, and each is logged by name.
  for (int i = 0; i < 150; ++i) WriteHostFile(pkgs / ("p" + std::to_string(i) + ".Yrn"), "x");
  WriteHostFile(pkgs / "PATCH1.Yrn", "x");
  WriteHostFile(pkgs / "PATCH2.Yrn", "x");
  ASSERT_TRUE(SearchNewResFile(ctx));
  EXPECT_EQ(table.PackageCount, 150u);
  EXPECT_EQ(Log(), (Lines{"Too many packages, ignored: PATCH1.Yrn", "Too many packages, ignored: PATCH2.Yrn"}));
}

// A package split with `rar a -v` is offered once, by its first volume; the later ones, which
// match the search as well, are only logged.
TEST_F(PackagesTest, ASplitPackageIsOfferedByItsFirstVolumeOnly) {
  // The 60,000 bytes of noise are split into 20k volumes, which yields at least three volumes,
  // named with ".partN" before the extension.
  const auto volumes = MakeRarVolumes(pkgs, "maps", ".Yrn", {{"inform.txt", "x"}, {"big.bin", Noise(60'000, 1)}}, "20k");
  ASSERT_GE(volumes.size(), 3u);
  MakeRar(pkgs / "whole.Yrn", {{"inform.txt", "x"}});
  ASSERT_TRUE(SearchNewResFile(ctx));
  Lines entries = Entries();
  // The search order comes from the host, so both the entries and the log are sorted before they
  // are compared.
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, (Lines{"maps.part1.Yrn", "whole.Yrn"}));
  Lines log = Log();
  std::sort(log.begin(), log.end());
  Lines expected;
  // Starting at 1 skips the first volume, the only one that is offered.
  for (std::size_t n = 1; n < volumes.size(); ++n)
    expected.push_back("Volume of a split package, installed with its first volume: " + volumes[n].filename().string());
  EXPECT_EQ(log, expected);
}

// ---------------------------------------------------------------- information files

TEST_F(PackagesTest, ReadsEveryInformationFileAndReportsOneWithout) {
  // This file uses CRLF endings, has a comment line and an empty line after the title, and lists
  // one language without a real prefix, "English(@@@)", whose prefix is read as empty.
  InfoPackage("one.Yrn",
              "; comment\r\n[GeneralName]\r\nFirst component\r\n\r\n[WhatAboutVrotAbout]\r\nMaps and towns\r\n"
              "[MULTYLANGUAGE]\r\nDeutsch(GER)\r\nEnglish(@@@)\r\n");
  // A package without inform.txt is logged as ERROR and reported in a box, but reading goes on and
  // the call still succeeds.
  Package("none.Yrn", {{"readme.txt", "no information here"}});
  // The member name differs in case from "inform.txt" and is still found; LF endings and no
  // language label.
  Package("three.Yrn", {{"Inform.TXT", "[GeneralName]\nThird\n[WhatAboutVrotAbout]\nMusic\n"}});
  // The first package's inform.txt is still in TempPath when the second is read: it must not count.

  ASSERT_TRUE(ExtractInfoResFile(ctx));
  EXPECT_EQ(Log(), (Lines{SizeLine("one.Yrn"), "Extract Information File  - OK", "  General label was found  - OK",
                          "  About label was found  - OK", "  MultyLanguage label was found  - OK",
                          "   Deutsch language was found  - OK", "   English language was found  - OK",
                          "none.Yrn - ERROR", SizeLine("three.Yrn"), "Extract Information File  - OK",
                          "  General label was found  - OK", "  About label was found  - OK"}));
  ASSERT_EQ(screen.boxes.size(), 1u);
  // The message names the package between two texts of the message table.
  EXPECT_EQ(screen.boxes[0].text, ctx.Msg(9) + "none.Yrn" + ctx.Msg(10));
  EXPECT_EQ(screen.boxes[0].caption, ctx.Msg(3));

  EXPECT_EQ(table.PackageCount, 3u);
  EXPECT_EQ(table.PackageTitle[1].str(), "First component");
  EXPECT_EQ(table.PackageAbout[1].str(), "Maps and towns");
  EXPECT_EQ(LanguageNames(1), (Lines{"Deutsch", "English"}));
  EXPECT_EQ(Prefixes(1), (Lines{"GER", ""}));
  EXPECT_EQ(table.PackageFile[2].str(), "none.Yrn");
  EXPECT_TRUE(table.PackageTitle[2].empty());
  EXPECT_TRUE(table.PackageAbout[2].empty());
  EXPECT_TRUE(LanguageNames(2).empty());
  EXPECT_EQ(table.PackageTitle[3].str(), "Third");
  EXPECT_EQ(table.PackageAbout[3].str(), "Music");
  // Set by the first package, the flag stays true even though the third package has no language
  // label.
  EXPECT_TRUE(table.MultiLanguageFound);
  EXPECT_TRUE(ctx.RAR.FilesToExtract.Empty());
  EXPECT_EQ(ctx.RAR.TargetDir, ctx.state.TempPath);
  // The last package's inform.txt is left in TempPath after reading.
  EXPECT_EQ(ReadWholeFile(lfs, ctx.state.TempPath + "inform.txt"), "[GeneralName]\nThird\n[WhatAboutVrotAbout]\nMusic\n");
}

struct InfoCase {
  const char* what;
  std::string inform;
  std::string title, about;
  Lines names, prefixes;
  bool multiLogged;
  Lines extraLog;  // lines expected past the fixed ones
};

TEST_F(PackagesTest, InformationFileLayouts) {
  // These lengths exceed the cuts seen in the expected values: 50 for a language name, 120 for a
  // title, 250 for a description.
  const std::string longName(60, 'N');
  const std::string longTitle(130, 'T');
  const std::string longAbout(300, 'A');
  Lines twelve;
  std::string twelveText;
  for (int i = 0; i < 12; ++i) {
    // Each entry is a name with a bracketed prefix and a CR ending; i % 10 makes the prefix of
    // entry 10 "P0X". Of the twelve names, only the first eleven are expected to be kept.
    twelveText += "L" + std::to_string(i) + "[P" + std::to_string(i % 10) + "X]\r";
    if (i < 11) twelve.push_back("L" + std::to_string(i));
  }
  const std::vector<InfoCase> cases = {
      {"language label last", "[GeneralName]\nT\n[WhatAboutVrotAbout]\nA\n[MULTYLANGUAGE]", "T", "A", {}, {}, false, {}},
      {"language label then empty line", "[GeneralName]\nT\n[WhatAboutVrotAbout]\nA\n[MULTYLANGUAGE]\n\nDeutsch(GER)\n",
       "T", "A", {}, {}, false, {}},
      {"long texts cut", "[GeneralName]\n" + longTitle + "\n[WhatAboutVrotAbout]\n" + longAbout + "\n[MULTYLANGUAGE]\n" +
           longName + "(RUS)\n",
       longTitle.substr(0, 120), longAbout.substr(0, 250), {longName.substr(0, 50)}, {"RUS"}, true,
       {"   " + longName.substr(0, 50) + " language was found  - OK"}},
      {"short lines skipped, list ends at empty line",
       "[GeneralName]\rT\r[WhatAboutVrotAbout]\rA\r[MULTYLANGUAGE]\rabc\r(@@@)\rPolski[POL]\r\rCesky(CZE)\r", "T", "A",
       {"", "Polski"}, {"", "POL"}, true,
       {"    language was found  - OK", "   Polski language was found  - OK"}},
      {"first labels count; description searched from the name line",
       "[WhatAboutVrotAbout]\nearly\n[GeneralName]\n[WhatAboutVrotAbout]\nabout\n[GeneralName]\nlater\n", "[WhatAboutVrotAbout]",
       "about", {}, {}, false, {}},
      {"labels compare exactly", "[generalname]\nx\n[GeneralName]\nT\n[WhatAboutVrotAbout] \nno\n[WhatAboutVrotAbout]\nA\n"
                                 "[MultyLanguage]\nDeutsch(GER)\n",
       "T", "A", {}, {}, false, {}},
      {"label as last line leaves the text empty", "[GeneralName]\nT\n[WhatAboutVrotAbout]", "T", "", {}, {}, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The reset also clears the table's GamePath, so it is restored; after the reset, PackageCount
    // is 0 and InfoPackage enters p.Yrn at index 1 again.
    table = installType{};
    table.GamePath = ctx.state.GamePath();
    ctx.state.InstallLog = TInstallLog{};
    // The previous case's archive is removed so that MakeRar writes a fresh one.
    fs::remove(pkgs / "p.Yrn");
    InfoPackage("p.Yrn", c.inform);
    ASSERT_TRUE(ExtractInfoResFile(ctx));
    EXPECT_EQ(table.PackageTitle[1].str(), c.title);
    EXPECT_EQ(table.PackageAbout[1].str(), c.about);
    Lines names, prefixes;
    for (std::size_t n = 0; n < c.names.size(); ++n) {
      names.push_back(table.LanguageNames[1][n]);
      prefixes.push_back(table.LanguagePrefixes[1][n]);
    }
    EXPECT_EQ(names, c.names);
    EXPECT_EQ(prefixes, c.prefixes);
    // The flag and its log line appear only in cases where at least one language line was read
    // after the label.
    EXPECT_EQ(table.MultiLanguageFound, c.multiLogged);
    Lines log = {SizeLine("p.Yrn"), "Extract Information File  - OK", "  General label was found  - OK",
                 "  About label was found  - OK"};
    if (c.multiLogged) log.push_back("  MultyLanguage label was found  - OK");
    log.insert(log.end(), c.extraLog.begin(), c.extraLog.end());
    EXPECT_EQ(Log(), log);
  }

  SCOPED_TRACE("twelve languages");
  table = installType{};
  ctx.state.InstallLog = TInstallLog{};
  fs::remove(pkgs / "p.Yrn");
  InfoPackage("p.Yrn", "[GeneralName]\rT\r[WhatAboutVrotAbout]\rA\r[MULTYLANGUAGE]\r" + twelveText);
  ASSERT_TRUE(ExtractInfoResFile(ctx));
  EXPECT_EQ(LanguageNames(1), twelve);
  // The eleventh kept name's prefix, at index 10, is the one produced by the wrap-around of i %
  // 10.
  EXPECT_EQ(table.LanguagePrefixes[1][10].str(), "P0X");
  EXPECT_EQ(Log().back(), "Too many languages in p.Yrn, ignored: L11");
  EXPECT_EQ(Log()[Log().size() - 2], "   L10 language was found  - OK");
}

TEST_F(PackagesTest, MalformedInformationFileEndsTheReadingWithAMessage) {
  struct Case {
    const char* inform;
    const char* label;
  };
  // There are three ways to lack a label: no name label at all; a name label after the only
  // description label, because the description is searched from the name line onward; an empty
  // file.
  for (const Case& c : {Case{"[WhatAboutVrotAbout]\nA\nname\n", "[GeneralName]"},
                        Case{"[WhatAboutVrotAbout]\nA\n[GeneralName]\nT\n", "[WhatAboutVrotAbout]"},
                        Case{"", "[GeneralName]"}}) {
    SCOPED_TRACE(c.inform);
    table = installType{};
    ctx.state.InstallLog = TInstallLog{};
    screen.boxes.clear();
    fs::remove(pkgs / "bad.Yrn");
    fs::remove(pkgs / "good.Yrn");
    InfoPackage("bad.Yrn", c.inform);
    InfoPackage("good.Yrn", "[GeneralName]\nT\n[WhatAboutVrotAbout]\nA\n");

    // The call fails and good.Yrn, entered after bad.Yrn, is never read.
    EXPECT_FALSE(ExtractInfoResFile(ctx));
    ASSERT_EQ(screen.boxes.size(), 1u);
    EXPECT_NE(screen.boxes[0].text.find("bad.Yrn"), std::string::npos);
    EXPECT_NE(screen.boxes[0].text.find(c.label), std::string::npos);
    EXPECT_EQ(screen.boxes[0].caption, ctx.Msg(3));
    ASSERT_FALSE(Log().empty());
    EXPECT_EQ(Log().back(), std::string("bad.Yrn - ERROR: inform.txt has no ") + c.label + " label");
    // Reading stopped: the next package was not touched.
    EXPECT_TRUE(table.PackageTitle[2].empty());
    EXPECT_TRUE(ctx.RAR.FilesToExtract.Empty());
  }
}

// A line past the line reader's cap is no text of the package: the reading ends with a message
// naming the package and the line, as for a missing label; a line at the cap is read.
TEST_F(PackagesTest, AnInformationLineLongerThanTheCapEndsTheReading) {
  // Exactly MaxLineLength characters is at the cap and must be read; the extra "!" in bad.Yrn puts
  // its title one past the cap.
  const std::string longest(MaxLineLength, 'T');
  InfoPackage("long.Yrn", "[GeneralName]\n" + longest + "\n[WhatAboutVrotAbout]\nA\n");
  InfoPackage("bad.Yrn", "[GeneralName]\n" + longest + "!\n[WhatAboutVrotAbout]\nA\n");
  InfoPackage("good.Yrn", "[GeneralName]\nT\n[WhatAboutVrotAbout]\nA\n");

  EXPECT_FALSE(ExtractInfoResFile(ctx));
  // long.Yrn is read to its end before bad.Yrn stops the reading.
  EXPECT_EQ(table.PackageAbout[1].str(), "A");
  // The line number counts from 1; the title is the second line, and the path is the copy unpacked
  // into TempPath.
  const std::string why = "Line 2 of " + ctx.state.TempPath + "inform.txt is longer than 65536 characters";
  ASSERT_EQ(screen.boxes.size(), 1u);
  EXPECT_EQ(screen.boxes[0].text, ctx.Msg(9) + "bad.Yrn: " + why);
  ASSERT_FALSE(Log().empty());
  EXPECT_EQ(Log().back(), "bad.Yrn - ERROR: " + why);
  // The third package, good.Yrn, stays untouched.
  EXPECT_TRUE(table.PackageTitle[3].empty());
  EXPECT_TRUE(ctx.RAR.FilesToExtract.Empty());
}

// Points the host's temporary folder somewhere else for one scope.
struct ScopedTmpDir {
  // The previous TMPDIR is saved only if it was set, so the destructor can restore it or unset it
  // again.
  explicit ScopedTmpDir(const fs::path& folder) {
    if (const char* old = std::getenv("TMPDIR")) saved = old, had = true;
    ::setenv("TMPDIR", folder.c_str(), 1);
  }
  ~ScopedTmpDir() { had ? ::setenv("TMPDIR", saved.c_str(), 1) : ::unsetenv("TMPDIR"); }
  std::string saved;
  bool had = false;
};

TEST_F(PackagesTest, WarnsWhenTheGameFolderIsTheTemporaryFolder) {
  InfoPackage("one.Yrn", "[GeneralName]\nT\n[WhatAboutVrotAbout]\nA\n");
  const fs::path tmp = dir.path() / "tmp";
  fs::create_directories(tmp);
  ScopedTmpDir scopedTmp(tmp);
  // lfs.TempFolder() then resolves to tmp, as the final existence check shows.
  ctx.state.GamePath() = lfs.TempFolder();
  ctx.state.TempPath = ctx.state.GamePath() + "InstallYrn.temp\\";

  // The warning does not stop the reading: it is shown and logged first, ahead of the package's
  // size line.
  EXPECT_TRUE(ExtractInfoResFile(ctx));
  ASSERT_EQ(screen.boxes.size(), 1u);
  EXPECT_EQ(screen.boxes[0].text, ctx.Msg(11));
  EXPECT_EQ(screen.boxes[0].caption, "Warning");
  ASSERT_GE(Log().size(), 2u);
  EXPECT_EQ(Log()[0], ctx.Msg(11));
  EXPECT_EQ(Log()[1], SizeLine("one.Yrn"));
  EXPECT_EQ(table.PackageTitle[1].str(), "T");
  EXPECT_TRUE(fs::exists(tmp / "InstallYrn.temp" / "inform.txt"));
}

// ---------------------------------------------------------------- write test

TEST_F(PackagesTest, CheckPathUnpacksTheFirstActionScriptAndRemovesIt) {
  // Only the first package's action.txt is unpacked into the folder as a write probe, and it is
  // deleted afterwards.
  Package("first.Yrn", {{"inform.txt", "x"}, {"action.txt", "[COPY]\n"}});
  Package("second.Yrn", {{"inform.txt", "x"}});
  const std::string folder = ctx.state.GamePath();
  EXPECT_TRUE(CheckPath(ctx, folder));
  EXPECT_FALSE(fs::exists(game / "action.txt"));
  EXPECT_TRUE(ctx.RAR.FilesToExtract.Empty());
  EXPECT_EQ(ctx.RAR.TargetDir, folder);
  EXPECT_EQ(ctx.RAR.ArchiveName, "first.Yrn");

  // Unreachable folders are not writable.
  EXPECT_FALSE(CheckPath(ctx, "Q:\\Games\\Valmora\\"));
  // Permission bits do not bind root, so the read-only check is skipped when running as root.
  if (::geteuid() != 0) {
    fs::create_directories(dir.path() / "ro");
    fs::permissions(dir.path() / "ro", fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_FALSE(CheckPath(ctx, lfs.FromHost((dir.path() / "ro").string()) + "\\"));
  }
}

TEST_F(PackagesTest, CheckPathFailsWhenTheFirstPackageHasNoActionScript) {
  Package("first.Yrn", {{"inform.txt", "x"}});
  // An action.txt in a later package does not help; only the first package is tried.
  Package("second.Yrn", {{"action.txt", "x"}});
  EXPECT_FALSE(CheckPath(ctx, ctx.state.GamePath()));
  EXPECT_FALSE(fs::exists(game / "action.txt"));
}

// ---------------------------------------------------------------- member selection by folder

TEST_F(PackagesTest, ListFileSelectsTheMembersBelowAFolder) {
  auto header = [](const std::string& name) {
    RARHeaderDataEx h{};
    // The header is zero-initialised and the copy stops one byte short of the field, so the name
    // always ends with a zero.
    std::memcpy(h.FileName, name.data(), std::min(name.size(), sizeof h.FileName - 1));
    return h;
  };
  struct Case {
    std::string argument;
    Lines members;
    Lines selected;  // sorted, as the component keeps them
  };
  const std::vector<Case> cases = {
      {"Data\\Maps", {"data\\maps\\x.h3m", "DATA\\MAPS\\Sub\\y.txt", "Data\\Mapsold.txt", "Data\\other.txt", "Data"},
       {"DATA\\MAPSOLD.TXT", "DATA\\MAPS\\SUB\\Y.TXT", "DATA\\MAPS\\X.H3M"}},
      {"Data\\x.h3m", {"Data\\x.h3m", "Data\\x.h3m\\inner"}, {}},      // a file: this handler selects nothing
      {"Data\\x.h3mm", {"Data\\x.h3mm\\a"}, {"DATA\\X.H3MM\\A"}},       // dot elsewhere: still a folder
      {"M\\", {"m\\a", "mm\\b"}, {"M\\A"}},                                // shorter than four characters
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argument);
    ctx.RAR.FilesToExtract.Clear();
    ctx.action.FirstArgument = c.argument;
    for (const auto& m : c.members) RARListFile(ctx, header(m));
    EXPECT_EQ(ctx.RAR.FilesToExtract.Items(), c.selected);
  }

  // A name that fills the whole header field is read up to the field's end.
  RARHeaderDataEx full{};
  // The field is filled with no terminating zero, and the selected name is exactly the field's
  // length, upper-cased.
  std::memset(full.FileName, 'a', sizeof full.FileName);
  ctx.RAR.FilesToExtract.Clear();
  ctx.action.FirstArgument = "A";
  RARListFile(ctx, full);
  EXPECT_EQ(ctx.RAR.FilesToExtract.Items(), (Lines{std::string(sizeof full.FileName, 'A')}));
}

TEST_F(PackagesTest, ListFileBoundToTheComponentWalksARealPackage) {
  Package("maps.Yrn", {{"Data/Maps/one.h3m", "1"}, {"data/maps/Two.h3m", "2"}, {"Data/v3bitmap.txt", "3"}, {"inform.txt", "4"}});
  // Binding the handler makes ListArchive pass each member header to RARListFile. Members stored
  // with forward slashes come back with backslashes.
  ctx.RAR.OnListFile = [this](TRAR&, const RARHeaderDataEx& h) { RARListFile(ctx, h); };
  ctx.RAR.ArchiveName = "maps.Yrn";
  ctx.RAR.FilesToExtract.Clear();

  ctx.action.FirstArgument = "DATA\\maps";
  ctx.RAR.ListArchive();
  EXPECT_EQ(ctx.RAR.FilesToExtract.Items(), (Lines{"DATA\\MAPS\\ONE.H3M", "DATA\\MAPS\\TWO.H3M"}));

  ctx.RAR.FilesToExtract.Clear();
  // An argument that names an existing member as a file still selects nothing.
  ctx.action.FirstArgument = "Data\\Maps\\one.h3m";
  ctx.RAR.ListArchive();
  EXPECT_TRUE(ctx.RAR.FilesToExtract.Empty());
}

// An older Russian package: RAR 4 with 8-bit OEM names. Unpacking one folder, named in another
// letter case, selects that folder's members only, and they land under their Cyrillic names, not
// in the game's root.
TEST_F(PackagesTest, ListFileSelectsAFolderOfAnOldEightBitPackage) {
  // The argument is given in the ANSI code page and the member names in the OEM one, so the two
  // must be converted before they are compared without case.
  lfs.SetCodePage(1251);
  const std::string maps = "\x8A\xA0\xE0\xE2\xEB";  // "Карты" in CP 866
  WriteRar4(pkgs / "old.Yrn", {{maps + "\\\xE1\xA0\xA4.h3m", "map"},
                               {maps + "\\new.h3m", "new"},
                               {"action.txt", "[UNRA]"},
                               {"inform.txt", "info"}});
  ctx.RAR.OnListFile = [this](TRAR&, const RARHeaderDataEx& h) { RARListFile(ctx, h); };
  ctx.RAR.ArchiveName = "old.Yrn";
  ctx.RAR.TargetDir = ctx.state.GamePath();
  ctx.RAR.FilesToExtract.Clear();
  ctx.action.FirstArgument = "\xCA\xC0\xD0\xD2\xDB";  // "КАРТЫ" in CP 1251
  ctx.RAR.ListArchive();
  // Only the two members of the folder are selected, so action.txt and inform.txt must not be
  // extracted.
  EXPECT_EQ(ctx.RAR.FilesToExtract.Count(), 2u);
  EXPECT_TRUE(ctx.RAR.ExtractArchive());
  EXPECT_EQ(ReadHostFile(game / "Карты" / "сад.h3m"), "map");
  EXPECT_EQ(ReadHostFile(game / "Карты" / "new.h3m"), "new");
  EXPECT_FALSE(fs::exists(game / "action.txt"));
  EXPECT_FALSE(fs::exists(game / "inform.txt"));
}

// Names are compared as the user's locale compares them in its ANSI code page, and host names as
// Windows compares file names.
TEST_F(PackagesTest, NamesComparedWithoutCaseAsTheUsersLocaleDoes) {
  struct Case {
    int codePage;
    std::string a, b;
    bool same;
  };
  const std::vector<Case> cases = {
      {1251, "\xEA\xE0\xF0\xF2\xE0 \xB8", "\xCA\xC0\xD0\xD2\xC0 \xA8", true},  // карта ё, КАРТА Ё
      {1251, "\xE0", "\xC1", false},                                             // а, Б
      {1252, "caf\xE9 \xFF \xE6", "CAF\xC9 \x9F \xC6", true},                   // café ÿ æ, CAFÉ Ÿ Æ
      {1252, "\xDF \xB5", "SS \xB5", false},                                      // ß stays one letter
      {1252, "\xEA", "\xCA", true},
      {1251, "\xEA", "\xCA", true},                                              // к and К there
      {1252, "ab", "ABC", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a);
    // The ANSI comparison, upper-casing in the ANSI code page and the host's UTF-8 name comparison
    // must agree on every case.
    EXPECT_EQ(SameTextAnsi(c.a, c.b, c.codePage), c.same);
    EXPECT_EQ(UpperAnsi(c.a, c.codePage) == UpperAnsi(c.b, c.codePage), c.same);
    EXPECT_EQ(SameNameUtf8(AnsiToUtf8(c.a, c.codePage), AnsiToUtf8(c.b, c.codePage)), c.same);
  }
  // Letters of the extension are upper-cased along with the rest of the name.
  EXPECT_EQ(UpperAnsi("\xEA\xE0\xF0\xF2\xE0.txt", 1251), "\xCA\xC0\xD0\xD2\xC0.TXT");
  // The same bytes upper-case to the same values under the other code page.
  EXPECT_EQ(UpperAnsi("\xEA\xE0\xF0\xF2\xE0", 1252), "\xCA\xC0\xD0\xD2\xC0");  // êàðòà
}

}  // namespace
