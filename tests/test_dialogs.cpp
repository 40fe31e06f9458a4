// The welcome screen and the component and folder choice, driven as a user would.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/MainForm.h"
#include "support/InstallerFixture.h"
#include "support/RarPackage.h"
#include "ui/WelcomeScreen.h"
#include "ui/ComponentChoice.h"

namespace fs = std::filesystem;

namespace {

// Every entry of the message table says its own number, so a caption shows where it came from.
void NumberMessages(Installer& ctx) {
  // Entry i becomes "m" + i. For example, entry 22 becomes "m22", so each expected caption names
  // the table index it must come from.
  for (std::size_t i = 0; i < ctx.state.MessageTable.size(); ++i) ctx.state.MessageTable[i] = "m" + std::to_string(i);
}

// Mixes the gtest base with MachineFixture, which supplies the machine settings, the scripted
// screen, the packages folder and Start.
struct Dialogs : ::testing::Test, MachineFixture {
  ScopedCwd cwd{packages};
  std::unique_ptr<TInstallBulwix> mainForm;

  Installer& Run() {
    // AppPath is set before Start so the installer begins with GameWin as a known game folder.
    // Tests that need no game clear the machine and call Start themselves.
    machine[ModKey]["AppPath"] = GameWin;
    Installer& ctx = Start();
    mainForm = std::make_unique<TInstallBulwix>(ctx);
    // Numbering happens after the main form is built, so the table holds the numbered texts
    // whatever that construction left in it.
    NumberMessages(ctx);
    return ctx;
  }

  // Packages in the table as discovery and the information files leave them.
  void Packages(Installer& ctx, const std::vector<std::pair<std::string, std::string>>& titleAndFile) {
    // Fills the table from slot 1 upward and leaves slot 0 unused. For example,
    // {"Maps","maps.Yrn"} lands in slot 1 with about text "about maps.Yrn". Duplicate titles keep
    // separate slots.
    installType& t = ctx.state.PackageTable;
    t.PackageCount = 0;
    for (const auto& [title, file] : titleAndFile) {
      ++t.PackageCount;
      t.PackageTitle[t.PackageCount] = title;
      t.PackageFile[t.PackageCount] = file;
      t.PackageAbout[t.PackageCount] = "about " + file;
    }
  }

  void MakePackage(const std::string& name, bool withAction) {
    // Writes a RAR archive into the packages folder. action.txt is added only when asked, and the
    // test without a game relies on its absence.
    std::vector<RarMember> members = {{"inform.txt", "[GeneralName]\r\nX\r\n[WhatAboutVrotAbout]\r\nY\r\n"}};
    if (withAction) members.push_back({"action.txt", "[INSTALL]\r\n"});
    MakeRar(packages / name, members);
  }
};

using Step = ScriptedScreen::Step;

// Builds a script step that casts the shown window to the dialog type and clicks the button given
// by member pointer. There is one helper per dialog because the member pointer types differ.
Step Click(TButton Tbulwix_1::*button) {
  return [button](Window& w) { w.ClickButton(static_cast<Tbulwix_1&>(w).*button); };
}
Step Click2(TButton Tbulwix_2::*button) {
  return [button](Window& w) { w.ClickButton(static_cast<Tbulwix_2&>(w).*button); };
}

}  // namespace

TEST_F(Dialogs, WelcomeTakesEveryTextFromTheMessageTable) {
  Installer& ctx = Run();
  Tbulwix_1 w(ctx);
  w.FormPaint();
  // The captions use consecutive table entries: the form caption is 16, Label1 to Label15 are 17
  // to 31, and the two buttons are 32 and 33.
  const std::vector<std::pair<const TControl*, int>> expected = {
      {&w.Label1, 17},  {&w.Label2, 18},  {&w.Label3, 19},  {&w.Label4, 20},  {&w.Label5, 21},
      {&w.Label6, 22},  {&w.Label7, 23},  {&w.Label8, 24},  {&w.Label9, 25},  {&w.Label10, 26},
      {&w.Label11, 27}, {&w.Label12, 28}, {&w.Label13, 29}, {&w.Label14, 30}, {&w.Label15, 31},
      {&w.BitBtn1, 32}, {&w.BitBtn2, 33}};
  for (const auto& [control, entry] : expected) EXPECT_EQ(control->Caption, "m" + std::to_string(entry));
  EXPECT_EQ(w.Caption, "m16");
  EXPECT_EQ(w.Label16.Caption, "InstallBulwix Ver 2.0");  // form data, no message of the table
  // A language chosen later shows at the next paint.
  ctx.state.MessageTable[22] = "neu";
  // FormPaint reads the table on every paint rather than once, so a changed entry shows on the
  // next paint.
  w.FormPaint();
  EXPECT_EQ(w.Label6.Caption, "neu");
}

TEST_F(Dialogs, WelcomeGoOnClosesWithoutQuestion) {
  Installer& ctx = Run();
  Tbulwix_1 w(ctx);
  screen.Script("Tbulwix_1", Click(&Tbulwix_1::BitBtn1));
  EXPECT_EQ(screen.ShowModal(w), mrOk);
  EXPECT_TRUE(w.ContinuePressed);
  EXPECT_EQ(w.BitBtn2.Caption, "m33");
  EXPECT_TRUE(screen.boxes.empty());
}

TEST_F(Dialogs, WelcomeAsksBeforeItIsLeft) {
  Installer& ctx = Run();
  Tbulwix_1 w(ctx);
  // The answers go to the question boxes in the order they appear: Cancel keeps the window open,
  // then OK lets the close go ahead.
  screen.Answer(MessageAnswer::Cancel);
  screen.Answer(MessageAnswer::Ok);
  screen.Script("Tbulwix_1", Click(&Tbulwix_1::BitBtn2));  // Cancel: stays open
  screen.Script("Tbulwix_1", [](Window& win) {
    EXPECT_EQ(static_cast<Tbulwix_1&>(win).BitBtn2.Caption, "m33");
    win.Close();  // the close box: OK
  });
  screen.ShowModal(w);
  ASSERT_EQ(screen.boxes.size(), 2u);
  for (const auto& box : screen.boxes) {
    EXPECT_EQ(box.text, "m14");
    EXPECT_EQ(box.caption, "m15");
    EXPECT_EQ(box.buttons, MessageButtons::OkCancel);
  }
  // Only an accepted leave changes BitBtn2's caption to "!". Going on leaves it as "m33".
  EXPECT_EQ(w.BitBtn2.Caption, "!");
}

TEST_F(Dialogs, ChoiceListsTheComponentsAllTicked) {
  Installer& ctx = Run();
  Packages(ctx, {{"Maps", "maps.Yrn"}, {"Music", "music.Yrn"}});
  Tbulwix_2 w(ctx);
  // On show every item is ticked and every package is marked selected. The memo shows the first
  // item's about text, and L4 shows the game folder.
  w.FormShow();
  EXPECT_EQ(w.CLB1.Items, (std::vector<std::string>{"Maps", "Music"}));
  EXPECT_EQ(w.CLB1.Checked, (std::vector<bool>{true, true}));
  EXPECT_EQ(ctx.state.PackageTable.PackageSelected[1], 1);
  EXPECT_EQ(ctx.state.PackageTable.PackageSelected[2], 1);
  EXPECT_EQ(w.Memo1.Lines, std::vector<std::string>{"about maps.Yrn"});
  EXPECT_EQ(w.L4.Caption, GameWin);
  EXPECT_TRUE(w.BitBtn1.Enabled);
  EXPECT_EQ(w.Caption, "m43");
  EXPECT_EQ(w.BitBtn1.Caption, "m39");
  EXPECT_EQ(w.BitBtn2.Caption, "m33");
  EXPECT_EQ(w.Button1.Caption, "m40");
  EXPECT_EQ(w.Label1.Caption, "m41");
  EXPECT_EQ(w.Label2.Caption, "m42");
  w.CLB1Click(1);
  EXPECT_EQ(w.Memo1.Lines, std::vector<std::string>{"about music.Yrn"});
}

TEST_F(Dialogs, ChoiceGoesOnWithTheTickedComponents) {
  Installer& ctx = Run();
  Packages(ctx, {{"Maps", "maps.Yrn"}, {"Music", "music.Yrn"}, {"Video", "video.Yrn"}});
  Tbulwix_2 w(ctx);
  screen.Script("Tbulwix_2", [](Window& win) {
    auto& d = static_cast<Tbulwix_2&>(win);
    // CheckListBox indices start at 0 while the table starts at 1, so item 1 (Music) is package 2.
    d.CLB1.Checked[1] = false;
    d.CLB1ClickCheck(1);
    d.ClickButton(d.BitBtn1);
  });
  EXPECT_EQ(screen.ShowModal(w), mrOk);
  const auto& sel = ctx.state.PackageTable.PackageSelected;
  EXPECT_EQ(sel[1], 1);
  EXPECT_EQ(sel[2], 0);
  EXPECT_EQ(sel[3], 1);
  EXPECT_TRUE(w.ComponentsChosen);
  EXPECT_EQ(w.BitBtn2.Caption, "m33");
  const auto& log = ctx.state.InstallLog.Lines();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[log.size() - 2], "maps.Yrn is checking");
  EXPECT_EQ(log.back(), "video.Yrn is checking");
  EXPECT_TRUE(screen.boxes.empty());
}

TEST_F(Dialogs, ChoiceWithNothingTickedStaysOpenThenAsksOnCancel) {
  Installer& ctx = Run();
  Packages(ctx, {{"Maps", "maps.Yrn"}, {"Music", "music.Yrn"}});
  Tbulwix_2 w(ctx);
  // Cancel answers the first leave question and OK the second. The Ok-only notice for an empty
  // choice comes before both.
  screen.Answer(MessageAnswer::Cancel);
  screen.Answer(MessageAnswer::Ok);
  screen.Script("Tbulwix_2", [](Window& win) {
    auto& d = static_cast<Tbulwix_2&>(win);
    for (int k = 0; k < 2; ++k) {
      d.CLB1.Checked[k] = false;
      d.CLB1ClickCheck(k);
    }
    d.ClickButton(d.BitBtn1);
  });
  screen.Script("Tbulwix_2", [](Window& win) {
    EXPECT_EQ(static_cast<Tbulwix_2&>(win).BitBtn1.Caption, "m39");  // restored
  });
  screen.Script("Tbulwix_2", Click2(&Tbulwix_2::BitBtn2));  // Cancel: stays
  screen.Script("Tbulwix_2", Click2(&Tbulwix_2::BitBtn2));  // OK: abandoned
  // An abandoned choice returns mrCancel and leaves both packages unselected, as they were
  // unticked.
  EXPECT_EQ(screen.ShowModal(w), mrCancel);
  ASSERT_EQ(screen.boxes.size(), 3u);
  EXPECT_EQ(screen.boxes[0].text, "m35");
  EXPECT_EQ(screen.boxes[0].caption, "m3");
  EXPECT_EQ(screen.boxes[0].buttons, MessageButtons::Ok);
  EXPECT_EQ(screen.boxes[1].text, "m14");
  EXPECT_EQ(screen.boxes[1].caption, "m15");
  EXPECT_EQ(screen.boxes[2].text, "m14");
  EXPECT_EQ(w.BitBtn2.Caption, "!");
  EXPECT_EQ(ctx.state.PackageTable.PackageSelected[1], 0);
  EXPECT_EQ(ctx.state.PackageTable.PackageSelected[2], 0);
}

// One item stands for every package of its title: ticking it selects them all.
TEST_F(Dialogs, DuplicateTitlesShareOneItem) {
  Installer& ctx = Run();
  Packages(ctx, {{"Maps", "a.Yrn"}, {"Music", "b.Yrn"}, {"Maps", "c.Yrn"}, {"Video", "d.Yrn"}});
  Tbulwix_2 w(ctx);
  w.FormShow();
  // Items are merged by title in order of first appearance: Maps covers slots 1 and 3, Music slot
  // 2, and Video slot 4.
  EXPECT_EQ(w.CLB1.Items, (std::vector<std::string>{"Maps", "Music", "Video"}));
  EXPECT_EQ(w.CLB1.Checked, (std::vector<bool>{true, true, true}));
  const auto& sel = ctx.state.PackageTable.PackageSelected;
  for (int p = 1; p <= 4; ++p) EXPECT_EQ(sel[p], 1) << p;
  w.CLB1Click(2);
  // Item 2 is Video, whose only package is d.Yrn in slot 4.
  EXPECT_EQ(w.Memo1.Lines, std::vector<std::string>{"about d.Yrn"});  // the item's own package

  w.CLB1.Checked[0] = false;
  w.CLB1ClickCheck(0);
  EXPECT_EQ(sel[1], 0);
  EXPECT_EQ(sel[3], 0);
  EXPECT_EQ(sel[2], 1);
  w.CLB1.Checked[0] = true;
  w.CLB1ClickCheck(0);
  w.CLB1.Checked[2] = false;
  w.CLB1ClickCheck(2);
  EXPECT_EQ(sel[1], 1);
  EXPECT_EQ(sel[3], 1);
  EXPECT_EQ(sel[4], 0);
  w.BitBtn1Click();
  const auto& log = ctx.state.InstallLog.Lines();
  ASSERT_GE(log.size(), 3u);
  // Checking follows the item order, not the table order. Maps gives a then c, Music gives b, and
  // the unticked Video adds nothing.
  EXPECT_EQ(std::vector<std::string>(log.end() - 3, log.end()),
            (std::vector<std::string>{"a.Yrn is checking", "c.Yrn is checking", "b.Yrn is checking"}));
}

// No game at start: the folder must be chosen before going on; folders without both archives
// are refused and the browser opens again.
TEST_F(Dialogs, BrowseRefusesFoldersWithoutBothArchives) {
  // With the machine cleared, no game folder is known at start.
  machine.clear();
  Installer& ctx = Start();
  mainForm = std::make_unique<TInstallBulwix>(ctx);
  NumberMessages(ctx);
  MakePackage("maps.Yrn", true);
  Packages(ctx, {{"Maps", "maps.Yrn"}});
  // "half" holds only the bitmap archive and "empty" holds nothing. Both must be refused before
  // the third answer is accepted.
  fs::create_directories(dir.path() / "half" / "DATA");
  Put(dir.path() / "half" / "DATA" / "v3bitmap.lod", "LOD");  // no sprite archive
  fs::create_directories(dir.path() / "empty");
  const std::string gameFolder = "c:\\games\\VALMORA III";

  Tbulwix_2 w(ctx);
  // The browser answers are queued in order and given as Windows paths on drive Z:.
  screen.Browse("Z:" + WinOf(dir.path() / "half"));
  screen.Browse("Z:" + WinOf(dir.path() / "empty"));
  screen.Browse(gameFolder);
  screen.Script("Tbulwix_2", [&](Window& win) {
    auto& d = static_cast<Tbulwix_2&>(win);
    // Without a game, L4 shows message 36 and going on is disabled until a folder is accepted.
    EXPECT_EQ(d.L4.Caption, "m36");
    EXPECT_FALSE(d.BitBtn1.Enabled);
    EXPECT_EQ(ctx.state.PackageTable.GamePath, "");
    d.ClickButton(d.BitBtn1);  // disabled: nothing happens
    // Button1 opens the browser, which takes the three queued answers in turn, reopening after
    // each refusal.
    d.ClickButton(d.Button1);
  });
  screen.Script("Tbulwix_2", Click2(&Tbulwix_2::BitBtn1));
  EXPECT_EQ(screen.ShowModal(w), mrOk);

  const std::string game = gameFolder + "\\";
  // The prompt is message 37 alone, because no current folder is known to append.
  EXPECT_EQ(screen.browsePrompts, (std::vector<std::string>{"m37", "m37", "m37"}));
  ASSERT_EQ(screen.boxes.size(), 2u);  // two refusals, no write-test notice
  for (const auto& box : screen.boxes) {
    EXPECT_EQ(box.text, "m38");
    EXPECT_EQ(box.caption, "m3");
  }
  // An accepted folder gains a trailing backslash, and TempPath is built from it. For example,
  // "c:\games\VALMORA III\" gives "c:\games\VALMORA III\InstallYrn.temp\".
  EXPECT_EQ(ctx.state.PackageTable.GamePath, game);
  EXPECT_EQ(ctx.state.TempPath, game + "InstallYrn.temp\\");
  EXPECT_EQ(ctx.RAR.TargetDir, game);  // the write test leaves it on the folder it tried
  EXPECT_EQ(w.L4.Caption, game);
  EXPECT_TRUE(w.BitBtn1.Enabled);
  // The write test leaves no action.txt in the game folder.
  EXPECT_FALSE(fs::exists(MachineFixture::game / "action.txt"));
}

TEST_F(Dialogs, BrowsePromptNamesTheCurrentGameFolder) {
  Installer& ctx = Run();
  MakePackage("maps.Yrn", true);
  Packages(ctx, {{"Maps", "maps.Yrn"}});
  Tbulwix_2 w(ctx);
  w.FormShow();
  w.Button1Click();  // cancelled
  // With a game known, the prompt is message 37 followed by that folder.
  EXPECT_EQ(screen.browsePrompts, std::vector<std::string>{std::string("m37") + GameWin});
  // A cancelled browser keeps the game folder it had and shows no box.
  EXPECT_EQ(ctx.state.PackageTable.GamePath, GameWin);
  EXPECT_TRUE(screen.boxes.empty());
}

// Cancelling with no game known still sets the unpack folder from the empty game path, and the
// write test runs: here the package has no action.txt, so its notice shows.
TEST_F(Dialogs, CancelledBrowserWithoutGame) {
  machine.clear();
  Installer& ctx = Start();
  mainForm = std::make_unique<TInstallBulwix>(ctx);
  NumberMessages(ctx);
  MakePackage("maps.Yrn", false);
  Packages(ctx, {{"Maps", "maps.Yrn"}});
  Tbulwix_2 w(ctx);
  w.FormShow();
  w.Button1Click();
  EXPECT_EQ(ctx.state.PackageTable.GamePath, "");
  // An empty game path leaves only the bare "InstallYrn.temp\" as the unpack folder.
  EXPECT_EQ(ctx.state.TempPath, "InstallYrn.temp\\");
  EXPECT_EQ(w.L4.Caption, "");
  EXPECT_FALSE(w.BitBtn1.Enabled);
  ASSERT_EQ(screen.boxes.size(), 1u);
  // The notice for a package without action.txt uses text 57 and caption 47 with only an OK
  // button.
  EXPECT_EQ(screen.boxes[0].text, "m57");
  EXPECT_EQ(screen.boxes[0].caption, "m47");
  EXPECT_EQ(screen.boxes[0].buttons, MessageButtons::Ok);
}
