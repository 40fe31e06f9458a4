// One installation run from the main block: the stages, their notices and log lines, the
// clean-up and the saved log, with real packages in the folder the installer starts from.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "app/MainBlock.h"
#include "app/FilesLanguageDialog.h"
#include "app/MainForm.h"
#include "app/InterfaceLanguageDialog.h"
#include "install/InstallWindow.h"
#include "platform/InstallError.h"
#include "support/InstallerFixture.h"
#include "support/RarPackage.h"
#include "ui/WelcomeScreen.h"
#include "ui/ComponentChoice.h"

namespace fs = std::filesystem;

namespace {

// Joins the test framework with MachineFixture, whose packages, game, screen, user and machine
// members the tests below use; bases are built before members, so packages exists when cwd is
// initialised from it.
struct Stages : ::testing::Test, MachineFixture {
  // Each test runs with the packages folder as the current folder, for the whole life of the
  // fixture.
  ScopedCwd cwd{packages};
  // The unpack folder is under the game; ExpectEnded requires it gone after every run.
  fs::path unpack = game / "InstallYrn.temp";
  // Stays null until Begin; RunInstaller dereferences it and ExpectEnded asserts it is set.
  Installer* ctx = nullptr;

  // The game's path is written before any test body calls Begin.
  Stages() { machine[ModKey]["AppPath"] = GameWin; }

  // Builds the information file with CRLF lines; Inform("Maps") gives
  // "[GeneralName]\r\nMaps\r\n[WhatAboutVrotAbout]\r\nAbout Maps\r\n", and a non-empty language
  // list appends a [MULTYLANGUAGE] section with one line per entry.
  static std::string Inform(const std::string& title, const std::vector<std::string>& languages = {}) {
    std::string text = "[GeneralName]\r\n" + title + "\r\n[WhatAboutVrotAbout]\r\nAbout " + title + "\r\n";
    if (!languages.empty()) {
      text += "[MULTYLANGUAGE]\r\n";
      for (const auto& l : languages) text += l + "\r\n";
    }
    return text;
  }
  // Writes a package archive into the packages folder; by default action.txt holds only an
  // [INSTALL] header and the bitmap list is empty, and withAction false leaves action.txt out
  // altogether.
  void Package(const std::string& name, const std::string& inform, bool withAction = true,
               const std::string& action = "[INSTALL]\r\n", const std::string& bitmaps = "") {
    // Empty add lists: the component adds nothing to the game's archives.
    std::vector<RarMember> members = {{"inform.txt", inform}, {"V3bitmap.txt", bitmaps}, {"V3sprite.txt", ""}};
    if (withAction) members.push_back({"action.txt", action});
    MakeRar(packages / name, members);
  }

  // A fresh run: registry written and a new screen; scripts come after this.
  void Begin() { ctx = &Start(); }
  // Must follow Begin, since it dereferences ctx.
  void RunInstaller() { RunMainBlock(*ctx); }

  std::vector<std::string> SavedLog(int number = 1) const { return ReadSavedLog(game, number); }
  // Matches whole lines only, so "installing" does not match "End installing without error".
  bool Logged(const std::string& line) const {
    const auto log = SavedLog();
    return std::find(log.begin(), log.end(), line) != log.end();
  }
  // The run ended as every run does: the unpack folder cleaned and gone, one log saved.
  void ExpectEnded() const {
    EXPECT_FALSE(fs::exists(unpack));
    EXPECT_FALSE(SavedLog().empty());
    // A second debug log would mean more than one log was saved for the run.
    EXPECT_FALSE(fs::exists(game / "yrnlogs" / "YrnDebug2.txt"));
    ASSERT_NE(ctx, nullptr);
    // Checked after the run, so the main block must have released its forms by the time it
    // returns.
    EXPECT_EQ(ctx->mainForm, nullptr);  // the main block's forms are gone
  }
  // Message box texts in the order the boxes were shown.
  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    for (const auto& b : screen.boxes) texts.push_back(b.text);
    return texts;
  }

  // Returns a step that clicks a button picked by pointer-to-member; the static_cast assumes the
  // step is scripted under the matching form name, "Tbulwix_1".
  static ScriptedScreen::Step Click(TButton Tbulwix_1::*button) {
    return [button](Window& w) { w.ClickButton(static_cast<Tbulwix_1&>(w).*button); };
  }
  // Same as Click for the component-choice form, "Tbulwix_2".
  static ScriptedScreen::Step Click2(TButton Tbulwix_2::*button) {
    return [button](Window& w) { w.ClickButton(static_cast<Tbulwix_2&>(w).*button); };
  }
};

// Expected texts and captions are taken by index from the default table, so these tests follow
// that table rather than repeating its strings.
const std::vector<std::string> Default = DefaultMessageTable();

}  // namespace

TEST_F(Stages, NoPackageEndsAfterOneMessage) {
  // A leftover file placed before the run shows that the clean-up removes a folder that already
  // existed, not only one the run made.
  Put(unpack / "Instmult.txt", "left over");
  Begin();
  RunInstaller();
  ASSERT_EQ(screen.boxes.size(), 1u);
  EXPECT_EQ(screen.boxes[0].text, Default[2]);
  EXPECT_EQ(screen.boxes[0].caption, Default[3]);
  EXPECT_TRUE(screen.shown.empty());
  ExpectEnded();
  // The saved log opens with the version line even when no package is found.
  EXPECT_EQ(SavedLog().front(), "InstallBulwix Ver 2.0");
  EXPECT_FALSE(Logged("Start searching for multilanguage files"));
}

TEST_F(Stages, AbandonInTheWelcomeScreen) {
  Package("maps.Yrn", Inform("Maps"));
  Begin();
  // BitBtn2 on the welcome screen abandons the run, and the only box that follows is Default[14].
  screen.Script("Tbulwix_1", Click(&Tbulwix_1::BitBtn2));
  RunInstaller();
  EXPECT_EQ(screen.shown, std::vector<std::string>{"Tbulwix_1"});
  EXPECT_EQ(Texts(), std::vector<std::string>{Default[14]});
  const auto log = SavedLog();
  // The size line uses the archive's real size, since the archive's bytes, and so its size, are
  // not fixed by the test.
  const std::vector<std::string> tail = {"Start searching for multilanguage files", "Extracting",
                                         "maps.Yrn - OK.  size of file: " + std::to_string(fs::file_size(packages / "maps.Yrn")),
                                         "Extract Information File  - OK", "  General label was found  - OK",
                                         "  About label was found  - OK", "Extracting complete",
                                         "Stop searching for multilanguage files"};
  // Guards the iterator arithmetic below, which would run before the log's start if the log were
  // shorter than the tail.
  ASSERT_GE(log.size(), tail.size());
  EXPECT_EQ(std::vector<std::string>(log.end() - tail.size(), log.end()), tail);
  EXPECT_FALSE(Logged("Choose companents for install"));
  EXPECT_FALSE(Logged("installing"));
  ExpectEnded();
}

TEST_F(Stages, AbandonInTheComponentChoice) {
  Package("maps.Yrn", Inform("Maps"));
  Begin();
  screen.Script("Tbulwix_1", Click(&Tbulwix_1::BitBtn1));
  // BitBtn1 goes on from the welcome screen; BitBtn2 on the component choice abandons there.
  screen.Script("Tbulwix_2", Click2(&Tbulwix_2::BitBtn2));
  RunInstaller();
  EXPECT_EQ(screen.shown, (std::vector<std::string>{"Tbulwix_1", "Tbulwix_2"}));
  const auto log = SavedLog();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[log.size() - 2], "Choose companents for install");
  EXPECT_EQ(log.back(), "End of Choose components for install");
  ExpectEnded();
}

// Notices of the checks never stop the run: each case still reaches the welcome screen.
TEST_F(Stages, NoticesOfTheChecksLetTheRunGoOn) {
  struct Case {
    const char* what;
    std::string locale;
    bool withAction;
    std::vector<std::size_t> notices;
  };
  // Notice indices expected before the final Default[14]; the German and missing locales raise 56,
  // and packages lacking action.txt raise 57.
  const std::vector<Case> cases = {
      {"supported locale, writable game", "00000409", true, {}},
      {"Russian", "00000419", true, {}},
      {"German locale", "00000407", true, {56}},
      {"no locale", "", true, {56}},
      {"packages without action.txt", "00000C09", false, {57}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Removes the previous case's logs, so SavedLog and the debug-log check see only this run.
    fs::remove_all(game / "yrnlogs");
    // No locale means the value is erased, not set to an empty string.
    if (c.locale.empty()) user[IntlKey].erase("Locale");
    else user[IntlKey]["Locale"] = c.locale;
    // The probe takes the first package found, and the host lists files in no set order: both
    // packages carry action.txt or neither does.
    Package("maps.Yrn", Inform("Maps"), c.withAction);
    Package("more.Yrn", Inform("More"), c.withAction);
    Begin();
    screen.Script("Tbulwix_1", Click(&Tbulwix_1::BitBtn2));
    RunInstaller();
    std::vector<std::string> expected;
    for (std::size_t n : c.notices) expected.push_back(Default[n]);
    expected.push_back(Default[14]);
    EXPECT_EQ(Texts(), expected);
    // Every box but the last is a notice; i + 1 < size keeps the loop empty when no box was shown,
    // where size - 1 on the unsigned size would wrap.
    for (std::size_t i = 0; i + 1 < screen.boxes.size(); ++i) {
      EXPECT_EQ(screen.boxes[i].caption, Default[47]);
      EXPECT_EQ(screen.boxes[i].buttons, MessageButtons::Ok);
    }
    EXPECT_EQ(screen.shown, std::vector<std::string>{"Tbulwix_1"});
    ExpectEnded();
  }
}

// The choice of the multi-language files shows only when a package offers more than English.
TEST_F(Stages, MultiLanguageChoiceOnlyWithMoreThanItsFirstEntry) {
  for (bool german : {false, true}) {
    SCOPED_TRACE(german ? "Deutsch offered" : "English only");
    fs::remove_all(game / "yrnlogs");
    std::vector<std::string> languages = {"English(@@@)"};
    // Begin comes before the package is written; the package is only read once RunInstaller
    // starts.
    Begin();
    if (german) languages.push_back("Deutsch(GER)");
    Package("maps.Yrn", Inform("Maps", languages));
    if (german)
      screen.Script("TYrnlang", [](Window& w) {
        auto& d = static_cast<TYrnlang&>(w);
        // Index 1 is "Deutsch(GER)", and the state keeps only "Deutsch", the part before the
        // parenthesis.
        d.RG1.ItemIndex = 1;
        d.ClickButton(d.Button1);
      });
    screen.Script("Tbulwix_1", Click(&Tbulwix_1::BitBtn2));
    RunInstaller();
    EXPECT_EQ(Logged("Choose of language for multyfiles"), german);
    // The language choice, when shown, comes before the welcome screen.
    EXPECT_EQ(screen.shown.front(), german ? "TYrnlang" : "Tbulwix_1");
    EXPECT_EQ(ctx->state.MultiLanguageChoice, german ? "Deutsch" : "");
    ExpectEnded();
  }
}

TEST_F(Stages, LanguageFileWithoutLanguagesIsReported) {
  Package("maps.Yrn", Inform("Maps"));
  // A language file with no headers gives the notice Default[48], shown under caption Default[47]
  // and also logged.
  Put(packages / "lang.txt", "no headers here\r\n");
  Begin();
  screen.Script("Tbulwix_1", Click(&Tbulwix_1::BitBtn2));
  RunInstaller();
  EXPECT_EQ(Texts(), (std::vector<std::string>{Default[48], Default[14]}));
  EXPECT_EQ(screen.boxes[0].caption, Default[47]);
  const auto log = SavedLog();
  const auto found = std::find(log.begin(), log.end(), "Language file was found");
  ASSERT_NE(found, log.end());
  // Makes sure a line follows before it is dereferenced.
  ASSERT_NE(found + 1, log.end());
  EXPECT_EQ(*(found + 1), Default[48]);
  EXPECT_EQ(screen.shown, std::vector<std::string>{"Tbulwix_1"});
}

TEST_F(Stages, ChosenInterfaceLanguageSpeaksInTheLaterDialogs) {
  Package("maps.Yrn", Inform("Maps"));
  // The header names one language, "Deutsch"; the next line is skipped, then t0 to t57 fill the
  // table, so index n reads "tn".
  std::string lang = "%[Deutsch]]\r\nskipped\r\n";
  for (int i = 0; i < 58; ++i) lang += "t" + std::to_string(i) + "\r\n";
  Put(packages / "lang.txt", lang);
  Begin();
  screen.Script("Tlang", [](Window& w) {
    auto& d = static_cast<Tlang&>(w);
    EXPECT_EQ(d.RG1.Items, std::vector<std::string>{"Deutsch"});
    d.ClickButton(d.Button1);
  });
  screen.Script("Tbulwix_1", [](Window& w) {
    // The welcome caption is entry 16 of the chosen file, and the closing box below is entry 14,
    // the same indices Default uses.
    EXPECT_EQ(w.Caption, "t16");
    w.ClickButton(static_cast<Tbulwix_1&>(w).BitBtn2);
  });
  RunInstaller();
  EXPECT_EQ(screen.shown, (std::vector<std::string>{"Tlang", "Tbulwix_1"}));
  EXPECT_EQ(Texts(), std::vector<std::string>{"t14"});
  EXPECT_TRUE(Logged("Language file was found"));
  ExpectEnded();
}

// The real pipeline installs the component (empty add lists, an empty action script).
TEST_F(Stages, InstallationWithoutErrorEndsTheLogWithItsResult) {
  Package("maps.Yrn", Inform("Maps"));
  Begin();
  screen.Script("Tbulwix_1", Click(&Tbulwix_1::BitBtn1));
  screen.Script("Tbulwix_2", Click2(&Tbulwix_2::BitBtn1));
  RunInstaller();
  // Clicking BitBtn1 on both forms leads to the install window.
  EXPECT_EQ(screen.shown, (std::vector<std::string>{"Tbulwix_1", "Tbulwix_2", "TBulwixInstall"}));
  ASSERT_FALSE(screen.boxes.empty());
  EXPECT_EQ(screen.boxes.back().text, Default[5]);
  EXPECT_EQ(screen.boxes.back().caption, Default[4]);
  const auto log = SavedLog();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), "End installing without error");
  EXPECT_FALSE(InstallationFailed(*ctx));
  const auto choose = std::find(log.begin(), log.end(), "Choose companents for install");
  // The four lines from the choice header must follow one another directly.
  ASSERT_LE(choose + 4, log.end());
  EXPECT_EQ(std::vector<std::string>(choose, choose + 4),
            (std::vector<std::string>{"Choose companents for install", "maps.Yrn is checking",
                                      "End of Choose components for install", "installing"}));
  ExpectEnded();
}

// A member the add list names is missing from the package: the pipeline stops with an error. A
// user who stops the installation in the action script gets no error report.
TEST_F(Stages, InstallationEndingOtherwiseIsAnError) {
  struct Case {
    const char* what;
    std::string action;
    std::string bitmaps;
    bool resultBox;
  };
  const std::vector<Case> cases = {
      {"error in the pipeline", "[INSTALL]\r\n", "missing.def\r\n", true},
      {"stopped by the user", "[INSTALL]\r\nSRCH \"missing.dat\" V \"The add-on is needed\"\r\n", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(game / "yrnlogs");
    Package("maps.Yrn", Inform("Maps"), true, c.action, c.bitmaps);
    Begin();
    screen.Script("Tbulwix_1", Click(&Tbulwix_1::BitBtn1));
    screen.Script("Tbulwix_2", Click2(&Tbulwix_2::BitBtn1));
    // In the pipeline-error case no question is asked, so this answer is never used.
    screen.Answer(MessageAnswer::Cancel);  // the action script's question
    RunInstaller();
    EXPECT_EQ(screen.shown, (std::vector<std::string>{"Tbulwix_1", "Tbulwix_2", "TBulwixInstall"}));
    EXPECT_EQ(SavedLog().back(), "End installing with error");
    EXPECT_TRUE(InstallationFailed(*ctx));  // the programs end with status 1
    // The result box names the error itself after the fixed text.
    const bool shown = !screen.boxes.empty() && screen.boxes.back().text.rfind(Default[6], 0) == 0;
    EXPECT_EQ(shown, c.resultBox);
    if (shown) {
      EXPECT_EQ(screen.boxes.back().caption, Default[3]);
    }
    const auto log = SavedLog();
    // A critical-error log line appears only in the pipeline-error case, never when the user
    // stopped.
    const bool critical = std::any_of(log.begin(), log.end(),
                                      [](const std::string& l) { return l.rfind("Critical error in file ", 0) == 0; });
    EXPECT_EQ(critical, c.resultBox);
    const bool asked = std::any_of(screen.boxes.begin(), screen.boxes.end(), [](const ScriptedScreen::Box& b) {
      return b.text == "The add-on is needed" && b.answer == MessageAnswer::Cancel;
    });
    EXPECT_EQ(asked, !c.resultBox);
    ExpectEnded();
  }
}

// A malformed information file ends the run through the clean-up, with the log saved.
TEST_F(Stages, MalformedInformationFileEndsTheRun) {
  // The information file has no [GeneralName] label; the run stops after "Extracting" and before
  // any form is shown.
  Package("maps.Yrn", "[WhatAboutVrotAbout]\r\nno name label\r\n");
  Begin();
  RunInstaller();
  EXPECT_TRUE(screen.shown.empty());
  ASSERT_EQ(screen.boxes.size(), 1u);
  EXPECT_EQ(screen.boxes[0].caption, Default[3]);
  EXPECT_TRUE(Logged("Extracting"));
  EXPECT_FALSE(Logged("Extracting complete"));
  ExpectEnded();
}

// An error raised inside a dialog never leaves the stage sequence: it is reported, and the run
// ends through the clean-up with the log saved.
TEST_F(Stages, ErrorInsideTheRunIsReportedAndTheRunEnds) {
  Package("maps.Yrn", Inform("Maps"));
  Begin();
  // The scripted step throws from inside the welcome screen; its message becomes the box text and
  // the last log line, after "Critical error: ".
  screen.Script("Tbulwix_1", [](Window&) { throw InstallError("Cannot open file X:\\gone"); });
  RunInstaller();
  ASSERT_EQ(screen.boxes.size(), 1u);
  EXPECT_EQ(screen.boxes[0].text, "Cannot open file X:\\gone");
  EXPECT_EQ(screen.boxes[0].caption, Default[3]);
  EXPECT_EQ(SavedLog().back(), "Critical error: Cannot open file X:\\gone");
  ExpectEnded();
}

TEST(MainForm, ResizeCentresTheStatusPanel) {
  struct Case {
    int width, height, panelWidth, panelTop;
    int left, top;
  };
  // Each case matches left = Width/2 - panelWidth/2 and top = Height/2 - panelTop/4, every part
  // truncated toward zero; for 640x480 with top -10, -10/4 is -2, so top = 240 + 2 = 242.
  const std::vector<Case> cases = {
      {800, 600, 420, 240, 190, 240},
      {801, 601, 421, 243, 190, 240},   // halves and quarter truncated
      {300, 200, 500, 10, -100, 98},    // wider than the form
      {640, 480, 100, -10, 270, 242},   // a negative quarter truncates towards zero
  };
  // The fixture is used as a plain object here, only to obtain an Installer for the form.
  MachineFixture m;
  Installer& ctx = m.Start();
  TInstallBulwix form(ctx);
  for (const Case& c : cases) {
    form.Width = c.width;
    form.Height = c.height;
    form.Informer1.Width = c.panelWidth;
    form.Informer1.Top = c.panelTop;
    // Hidden before each resize, so the check below shows that FormResize makes the panel visible.
    form.Informer1.Visible = false;
    form.FormResize();
    EXPECT_EQ(form.Informer1.Left, c.left);
    EXPECT_EQ(form.Informer1.Top, c.top);
    EXPECT_TRUE(form.Informer1.Visible);
  }
}
