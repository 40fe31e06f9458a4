/*
 * Tests the interface-language dialog Tlang and the multi-language dialog TYrnlang with MLangTest.
 * Tlang reads lang.txt from the current folder, offers one choice per "%[" header and copies the
 * chosen block into the message table. MLangTest collects the language names of the packages. Each
 * test runs in the LanguageTest fixture: a temporary folder made current, and a bare main form
 * with its informer panel wired into ctx. Repaints on the screen are recorded. Dialogs are driven
 * either directly through FormPaint and Button1Click, or through a script registered for the
 * dialog's class name that screen.ShowModal runs.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/Installer.h"
#include "app/FilesLanguageDialog.h"
#include "app/InterfaceLanguageDialog.h"
#include "platform/LineReader.h"
#include "platform/LinuxFileSystem.h"
#include "support/LocalInstaller.h"
#include "support/ScriptedScreen.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

namespace {

// The program's folder is the current folder; the main form is a bare window with its panel.
struct LanguageTest : ::testing::Test, LocalInstaller {
  TempDir dir;
  // Makes the temporary folder current, so the relative "lang.txt" that Tlang reads resolves
  // inside it. It is declared after dir, so the folder exists before it becomes current.
  ScopedCwd cwd{dir.path()};
  Window mainForm{"TInstallBulwix"};
  TPanel informer;
  // Each control the main form repaints, in order of the repaints.
  std::vector<const TControl*> repainted;

  void SetUp() override {
    ctx.state.MessageTable = DefaultMessageTable();
    ctx.mainForm = &mainForm;
    ctx.Informer1 = &informer;
    mainForm.Caption = "form data";
    // A repaint of any window other than the main form fails the running test.
    screen.onRepaint = [this](Window& w, const TControl* c) {
      EXPECT_EQ(&w, &mainForm);
      repainted.push_back(c);
    };
  }

  void LangFile(const std::string& content) { dir.Write("lang.txt", content); }
};

// One block of lang.txt: header, the line that is not read, then the texts "<tag>0".."<tag>57"
// (count of them), each line ended by eol.
std::string Block(const std::string& header, const std::string& tag, int count = 58, const std::string& eol = "\r\n") {
  // With the default count a block takes 60 lines, and a header at index h has its first text at h
  // + 2.
  std::string s = header + eol + "not read" + eol;
  for (int j = 0; j < count; ++j) s += tag + std::to_string(j) + eol;
  return s;
}

// ---------------------------------------------------------------- Tlang: loading

TEST_F(LanguageTest, HeadersOfferTheirNamesAndTextsStartTwoLinesBelow) {
  LangFile("preamble\n" + Block("%[Deutsch]]", "de") + Block("%[Polski!?", "pl", 58, "\r") + Block("%[]]", "x", 58, "\n") +
           "%[x\n%[\n");
  Tlang lang(ctx);
  // Five headers give five entries, and the last three offer empty names.
  EXPECT_EQ(lang.RG1.Items, (Lines{"Deutsch", "Polski", "", "", ""}));
  EXPECT_EQ(lang.LanguageBlockStart[0], 3);
  EXPECT_EQ(lang.LangFile[3], "de0");
  EXPECT_EQ(lang.LanguageBlockStart[1], 3 + 60);
  EXPECT_EQ(lang.LangFile[63], "pl0");
  EXPECT_EQ(lang.LanguageBlockStart[2], 3 + 120);
  EXPECT_EQ(lang.LangFile.size(), 1u + 3 * 60 + 2);
}

TEST_F(LanguageTest, FilesThatOfferNothing) {
  struct Case {
    const char* what;
    bool present;
    std::string content;
  };
  for (const Case& c : {Case{"no file", false, ""}, Case{"empty file", true, ""},
                        Case{"no header", true, "[Deutsch]\r\n%\r\n %[x]]\r\nde0\r\n"}}) {
    SCOPED_TRACE(c.what);
    fs::remove(dir.path() / "lang.txt");
    if (c.present) LangFile(c.content);
    Tlang lang(ctx);
    EXPECT_TRUE(lang.RG1.Items.empty());
    // With no entries, FormPaint leaves nothing selected.
    lang.FormPaint();
    EXPECT_EQ(lang.RG1.ItemIndex, -1);
    // Applying with nothing offered changes nothing.
    lang.Button1Click();
    EXPECT_EQ(ctx.state.MessageTable, DefaultMessageTable());
    EXPECT_EQ(mainForm.Caption, "form data");
  }
}

// A line past the line reader's cap makes the file unreadable, however good the rest: nothing is
// offered, and the log names the line.
TEST_F(LanguageTest, ALineLongerThanTheCapOffersNothing) {
  LangFile(Block("%[Deutsch]]", "de") + std::string(MaxLineLength + 1, 'x') + "\r\n" + Block("%[Polski]]", "pl"));
  Tlang lang(ctx);
  EXPECT_TRUE(lang.RG1.Items.empty());
  EXPECT_TRUE(lang.LangFile.empty());
  EXPECT_EQ(ctx.state.InstallLog.Lines(),
            (Lines{"Language file cannot be read: Line 61 of lang.txt is longer than 65536 characters"}));
}

TEST_F(LanguageTest, HeadersPastTwentyOneAreIgnoredAndLogged) {
  std::string content;
  // There are 23 blocks, but only the first MaxInterfaceLanguages (L0 to L20) are offered, and
  // each header beyond them is logged.
  for (int i = 0; i < 23; ++i) content += Block("%[L" + std::to_string(i) + "]]", "t" + std::to_string(i) + "_");
  LangFile(content);
  Tlang lang(ctx);
  ASSERT_EQ(lang.RG1.Items.size(), MaxInterfaceLanguages);
  EXPECT_EQ(lang.RG1.Items.back(), "L20");
  // The header of block 20 sits at index 20*60 = 1200, so its texts start at 1202.
  EXPECT_EQ(lang.LanguageBlockStart[20], 20 * 60 + 2);
  EXPECT_EQ(ctx.state.InstallLog.Lines(), (Lines{"Too many languages in the language file, ignored: L21",
                                                 "Too many languages in the language file, ignored: L22"}));
}

// ---------------------------------------------------------------- Tlang: applying

TEST_F(LanguageTest, TheChosenBlockReplacesTheMessageTable) {
  std::string de = Block("%[Deutsch]]", "de");
  // In a text, '@' becomes a line break and '#' becomes '@', as the expectations for entries 5 and
  // 6 show.
  de.replace(de.find("de5\r\n"), 3, "a@b#c");
  de.replace(de.find("de6\r\n"), 3, "##@@");
  LangFile(Block("%[Russkij]]", "ru") + de);
  ctx.state.InstalledVersion = "3.58";  // the default version text: the caption shows the new one
  Tlang lang(ctx);

  // The user picks the second language; the dialog closes through Button1.
  screen.Script("Tlang", [](Window& w) {
    auto& l = static_cast<Tlang&>(w);
    EXPECT_EQ(l.RG1.ItemIndex, 0);
    l.RG1.ItemIndex = 1;
    l.ClickButton(l.Button1);
  });
  EXPECT_EQ(screen.ShowModal(lang), mrOk);

  const auto& table = ctx.state.MessageTable;
  ASSERT_EQ(table.size(), 58u);
  EXPECT_EQ(table[0], "de0");
  EXPECT_EQ(table[5], "a\nb@c");
  EXPECT_EQ(table[6], "@@\n\n");
  EXPECT_EQ(table[57], "de57");
  // Entry 12 of the new table goes to the informer panel, and it is the only control repainted.
  EXPECT_EQ(informer.Caption, "de12");
  EXPECT_EQ(repainted, (std::vector<const TControl*>{&informer}));
  // With the default version text installed, the caption is entry 1 followed by entry 0.
  EXPECT_EQ(mainForm.Caption, "de1de0");
  EXPECT_TRUE(lang.LangFile.empty());  // released when the dialog closed
}

TEST_F(LanguageTest, CaptionRuleComparesTheInstalledVersionBeforeReplacing) {
  struct Case {
    const char* installed;
    std::string caption;
  };
  // Only "3.58" gives entries 1 and 0. "de0" equals a text of the new block yet gives entry 55, so
  // the version is checked against the table as it was before replacing.
  for (const Case& c : {Case{"3.58", "de1de0"}, Case{"3.57", "de55"}, Case{"", "de55"}, Case{"de0", "de55"}}) {
    SCOPED_TRACE(c.installed);
    ctx.state.MessageTable = DefaultMessageTable();
    ctx.state.InstalledVersion = c.installed;
    LangFile(Block("%[Deutsch]]", "de"));
    Tlang lang(ctx);
    lang.FormPaint();
    lang.Button1Click();
    EXPECT_EQ(mainForm.Caption, c.caption);
  }
}

TEST_F(LanguageTest, EveryPaintSelectsTheFirstLanguageAgain) {
  LangFile(Block("%[One]]", "a") + Block("%[Two]]", "b"));
  Tlang lang(ctx);
  screen.Script("Tlang", [](Window& w) {
    auto& l = static_cast<Tlang&>(w);
    l.RG1.ItemIndex = 1;
    l.FormPaint();  // the window was uncovered
    EXPECT_EQ(l.RG1.ItemIndex, 0);
    l.ClickButton(l.Button1);
  });
  screen.ShowModal(lang);
  EXPECT_EQ(ctx.state.MessageTable[0], "a0");
}

TEST_F(LanguageTest, AShortLastBlockKeepsTheTextsItLacks) {
  struct Case {
    const char* what;
    std::string content;
    int replaced;  // entries 0..replaced-1 come from the file
  };
  // The replaced field counts the texts taken. A last text without a line end still counts, so
  // "s3" makes 4, while a header with only its skipped line gives none.
  for (const Case& c : {Case{"ten lines", Block("%[Short]]", "s", 10), 10},
                        Case{"header only", "%[Short]]\r\n", 0},
                        Case{"header and the skipped line", "%[Short]]\r\nnot read", 0},
                        Case{"no line end at the end", Block("%[Short]]", "s", 3) + "s3", 4}}) {
    SCOPED_TRACE(c.what);
    ctx.state.MessageTable = DefaultMessageTable();
    LangFile(c.content);
    Tlang lang(ctx);
    lang.FormPaint();
    lang.Button1Click();
    const auto defaults = DefaultMessageTable();
    ASSERT_EQ(ctx.state.MessageTable.size(), 58u);
    // Entries past the short block keep their default texts.
    for (int j = 0; j < 58; ++j)
      EXPECT_EQ(ctx.state.MessageTable[j], j < c.replaced ? "s" + std::to_string(j) : defaults[j]) << j;
  }
}

// ---------------------------------------------------------------- TYrnlang and MLangTest

TEST_F(LanguageTest, MultiLanguageDialogCaptionsAndChoice) {
  TYrnlang dialog(ctx);
  // The dialog starts with English alone, and English is selected.
  EXPECT_EQ(dialog.RG1.Items, (Lines{"English"}));
  EXPECT_EQ(dialog.RG1.ItemIndex, 0);
  dialog.RG1.Items.push_back("Deutsch");
  // This is set before ShowModal, so RG1's caption, checked afterwards, is expected to be entry
  // 49.
  ctx.state.MessageTable[49] = "frame";
  screen.Script("TYrnlang", [](Window& w) {
    auto& d = static_cast<TYrnlang&>(w);
    d.RG1.ItemIndex = 1;
    d.ClickButton(d.Button1);
  });
  EXPECT_EQ(screen.ShowModal(dialog), mrOk);
  EXPECT_EQ(dialog.Button1.Caption, ctx.Msg(32));
  EXPECT_EQ(dialog.RG1.Caption, "frame");
  EXPECT_EQ((Lines{dialog.Label1.Caption, dialog.Label2.Caption, dialog.Label3.Caption, dialog.Label4.Caption}),
            (Lines{ctx.Msg(50), ctx.Msg(51), ctx.Msg(52), ctx.Msg(53)}));
  // The name of the item selected when Button1 is clicked is stored as the choice.
  EXPECT_EQ(ctx.state.MultiLanguageChoice, "Deutsch");
}

TEST_F(LanguageTest, MultiLanguageDialogClosedWithoutButtonLeavesTheChoiceEmpty) {
  TYrnlang dialog(ctx);
  dialog.RG1.Items.push_back("Deutsch");
  screen.Script("TYrnlang", [](Window& w) {
    static_cast<TYrnlang&>(w).RG1.ItemIndex = 1;
    // Closing without Button1 leaves the selection unstored.
    w.Close();
  });
  screen.ShowModal(dialog);
  EXPECT_EQ(ctx.state.MultiLanguageChoice, "");
}

TEST_F(LanguageTest, CollectsEachLanguageOnceInTheFirstSpelling) {
  installType& table = ctx.state.PackageTable;
  auto languages = [&table](int k, const Lines& names) {
    // LanguageNames is filled for packages 1 to PackageCount, which the test sets to 4.
    for (std::size_t n = 0; n < names.size(); ++n) table.LanguageNames[k][n] = names[n];
  };
  table.PackageCount = 4;
  languages(1, {"Deutsch", "english", "Polski"});
  languages(2, {"DEUTSCH", "Fran\xE7" "ais", "ENGLISH", "POLSKI"});
  languages(3, {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "Eleventh"});  // only ten are looked at
  languages(4, {"Cesky", "", "Magyar"});                                           // an empty entry ends the list
  ctx.state.MultiLanguageChoice = "old";
  TYrnlang dialog(ctx);

  EXPECT_TRUE(MLangTest(ctx, dialog));
  // Names compare without case and keep the first spelling met, after the preset English. Package
  // 3 adds only its first ten names, and package 4 stops at its empty entry.
  EXPECT_EQ(dialog.RG1.Items, (Lines{"English", "Deutsch", "Polski", "Fran\xE7" "ais", "a", "b", "c", "d", "e", "f", "g",
                                     "h", "i", "j", "Cesky"}));
  // The earlier choice "old" is cleared.
  EXPECT_EQ(ctx.state.MultiLanguageChoice, "");
}

TEST_F(LanguageTest, OnlyEnglishLeavesTheDialogWithItsOneEntry) {
  installType& table = ctx.state.PackageTable;
  table.PackageCount = 2;
  table.LanguageNames[1][0] = "English";
  table.LanguageNames[2][0] = "eNGLISH";
  TYrnlang dialog(ctx);
  MLangTest(ctx, dialog);
  // Both spellings of English match the preset entry, so nothing is added.
  EXPECT_EQ(dialog.RG1.Items, (Lines{"English"}));
}

}  // namespace
