// The Qt views under the offscreen platform: every window rendered with English and with Russian
// (code page 1251) texts into build/screenshots, and the binding of views to models: clicks reach
// the handlers, the close box asks the close handler, a control's repaint never runs the paint
// handler, handler errors become error boxes, the folder browser hands back Windows paths.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <cmath>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/FilesLanguageDialog.h"
#include "app/InterfaceLanguageDialog.h"
#include "app/MainBlock.h"
#include "app/MainForm.h"
#include "gui/GuiTestApplication.h"
#include "gui/QtScreen.h"
#include "gui/RussianTexts.h"
#include "gui/WindowView.h"
#include "install/InstallWindow.h"
#include "platform/Codepage.h"
#include "platform/InstallError.h"
#include "support/BmpBuilder.h"
#include "support/InstallerFixture.h"
#include "support/RarPackage.h"
#include "ui/ComponentChoice.h"
#include "ui/WelcomeScreen.h"

namespace fs = std::filesystem;

namespace {

struct Language {
  const char* name;
  int codePage;
};

std::vector<std::string> MessagesFor(const Language& lang) {
  if (lang.codePage != 1251) return DefaultMessageTable();
  std::vector<std::string> table;
  for (const char* text : RussianMessages) table.push_back(Utf8ToAnsi(text, 1251));
  return table;
}

// Text as the code page stores it, from UTF-8 source.
std::string Ansi(const Language& lang, const char* utf8) { return Utf8ToAnsi(utf8, lang.codePage); }

// One run's machine with the Qt screen: a Wine-style prefix whose drive c: holds the game.
struct GuiMachine {
  explicit GuiMachine(const Language& language = {"en", 1252}) : lang(language) {
    EnsureApplication("test_views");
    fixture.WriteRegistry();
    files = std::make_unique<LinuxFileSystem>(fixture.prefix.string(), lang.codePage);
    registry = std::make_unique<WineRegistry>(fixture.prefix.string(), lang.codePage);
    shell = std::make_unique<LinuxShell>(*files);
    screen = std::make_unique<QtScreen>(*files, lang.codePage);
    ctx = std::make_unique<Installer>(*files, *registry, *shell, *screen);
    ctx->state.MessageTable = MessagesFor(lang);
    ctx->state.GamePath() = MachineFixture::GameWin;
    ctx->state.TempPath = std::string(MachineFixture::GameWin) + "InstallYrn.temp\\";
  }

  QString Shown(const std::string& ansi) const { return QString::fromStdString(AnsiToUtf8(ansi, lang.codePage)); }

  // Shows the window modally; drive runs inside its loop once the view is up. A window still open
  // after a long while fails the test and is abandoned.
  int Show(Window& window, std::function<void(WindowView&)> drive) {
    int result = 0;
    EXPECT_TRUE(DriveWindow(*screen, std::move(drive), 30000, [&] { result = screen->ShowModal(window); }))
        << window.ClassName() << " stayed open";
    return result;
  }

  Language lang;
  MachineFixture fixture;
  std::unique_ptr<LinuxFileSystem> files;
  std::unique_ptr<WineRegistry> registry;
  std::unique_ptr<LinuxShell> shell;
  std::unique_ptr<QtScreen> screen;
  std::unique_ptr<Installer> ctx;
};

template <typename W = QWidget>
W* Child(QWidget& view, const char* name) {
  W* w = view.findChild<W*>(QString::fromLatin1(name));
  EXPECT_NE(w, nullptr) << "no widget " << name << " in " << view.objectName().toStdString();
  return w;
}

void Settle() {
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

void Screenshot(QWidget& widget, const std::string& name) {
  Settle();
  const QString folder = QStringLiteral(IB_BUILD_DIR "/screenshots");
  QDir().mkpath(folder);
  const QString path = folder + "/" + QString::fromStdString(name) + ".png";
  EXPECT_TRUE(widget.grab().save(path)) << path.toStdString();
}

// Waits for a modal dialog of type D to come up and hands it to act (from inside its own loop).
template <typename D>
void WhenModal(std::function<void(D&)> act) {
  auto* timer = new QTimer;
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, [timer, act] {
    D* dialog = qobject_cast<D*>(QApplication::activeModalWidget());
    if (dialog == nullptr || !dialog->isVisible()) return;
    timer->stop();
    timer->deleteLater();
    act(*dialog);
  });
  timer->start();
}

struct SeenBox {
  QString title;
  QString text;
  int buttons = 0;
};

// Answers the next message box with the given button, noting what it said.
void AnswerBox(QMessageBox::StandardButton answer, SeenBox* seen = nullptr, std::string screenshot = {}) {
  WhenModal<QMessageBox>([=](QMessageBox& box) {
    if (seen != nullptr) *seen = {box.windowTitle(), box.text(), static_cast<int>(box.buttons().size())};
    if (!screenshot.empty()) Screenshot(box, screenshot);
    box.button(answer)->click();
  });
}

void Click(QWidget& view, const char* name) {
  auto* button = Child<QAbstractButton>(view, name);
  ASSERT_NE(button, nullptr);
  button->click();
}

// ---- every view, in both languages -----------------------------------------------------------

class ViewLook : public ::testing::TestWithParam<Language> {};

TEST_P(ViewLook, WelcomeScreenShowsItsTextsAndGoesOn) {
  GuiMachine m(GetParam());
  Tbulwix_1 welcome(*m.ctx);
  SeenBox none;
  const int result = m.Show(welcome, [&](WindowView& view) {
    EXPECT_EQ(view.windowTitle(), m.Shown(m.ctx->Msg(16)));
    EXPECT_EQ(Child<QLabel>(view, "Label1")->text(), m.Shown(m.ctx->Msg(17)));
    EXPECT_EQ(Child<QLabel>(view, "Label2")->text(), m.Shown(m.ctx->Msg(18)));
    EXPECT_EQ(Child<QLabel>(view, "Label6")->text(), m.Shown(m.ctx->Msg(22)));
    EXPECT_EQ(Child<QLabel>(view, "Label15")->text(), m.Shown(m.ctx->Msg(31)));
    EXPECT_EQ(Child<QAbstractButton>(view, "BitBtn2")->text(), m.Shown(m.ctx->Msg(33)));
    Screenshot(view, std::string("welcome-") + GetParam().name);
    Click(view, "BitBtn1");
  });
  EXPECT_EQ(result, mrOk);
  EXPECT_TRUE(welcome.ContinuePressed);
  EXPECT_EQ(welcome.BitBtn2.Caption, m.ctx->Msg(33));
}

TEST_P(ViewLook, ComponentChoiceListsTicksAndDescribes) {
  GuiMachine m(GetParam());
  const bool ru = GetParam().codePage == 1251;
  installType& table = m.ctx->state.PackageTable;
  const char* titles[] = {ru ? "Основная часть Yrn" : "Yrn main part", ru ? "Новые карты" : "New maps",
                          ru ? "Музыка и видео" : "Music and videos"};
  const char* abouts[] = {ru ? "Новые замки, герои и заклинания. Нужна для всех остальных компонентов."
                             : "New castles, heroes and spells. Needed by every other component.",
                          ru ? "Двенадцать карт для одиночной игры и четыре для игры по сети."
                             : "Twelve maps for one player and four for network games.",
                          ru ? "Новая музыка и ролики." : "New music and movies."};
  table.PackageCount = 3;
  for (int i = 0; i < 3; ++i) {
    table.PackageFile[i + 1] = "part" + std::to_string(i + 1) + ".Yrn";
    table.PackageTitle[i + 1] = Ansi(GetParam(), titles[i]);
    table.PackageAbout[i + 1] = Ansi(GetParam(), abouts[i]);
  }
  Tbulwix_2 choice(*m.ctx);
  const int result = m.Show(choice, [&](WindowView& view) {
    auto* list = Child<QListWidget>(view, "CLB1");
    ASSERT_EQ(list->count(), 3);
    EXPECT_EQ(list->item(1)->text(), QString::fromUtf8(titles[1]));
    EXPECT_EQ(list->item(2)->checkState(), Qt::Checked);
    EXPECT_EQ(Child<QPlainTextEdit>(view, "Memo1")->toPlainText(), QString::fromUtf8(abouts[0]));
    EXPECT_TRUE(Child<QLabel>(view, "L4")->text().remove(QChar(0x200B)).contains(QStringLiteral("Valmora III")));
    EXPECT_TRUE(Child<QWidget>(view, "BitBtn1")->isEnabled());
    Screenshot(view, std::string("components-") + GetParam().name);

    // Clicking an item shows its description; unticking it deselects its package.
    list->setCurrentRow(1);
    EXPECT_EQ(choice.CLB1.ItemIndex, 1);
    EXPECT_EQ(Child<QPlainTextEdit>(view, "Memo1")->toPlainText(), QString::fromUtf8(abouts[1]));
    list->item(2)->setCheckState(Qt::Unchecked);
    EXPECT_EQ(table.PackageSelected[3], 0);
    EXPECT_EQ(table.PackageSelected[1], 1);
    Click(view, "BitBtn1");
  });
  EXPECT_EQ(result, mrOk);
  EXPECT_TRUE(choice.ComponentsChosen);
  EXPECT_NE(choice.BitBtn2.Caption, "!");
}

TEST_P(ViewLook, InstallWindowShowsGaugeSlideAndStatus) {
  GuiMachine m(GetParam());
  const bool ru = GetParam().codePage == 1251;
  // A slide as a package brings it: a 24-bit BMP in the unpack folder.
  BmpPicture slide{320, 180, 24, {}, {}};
  for (std::uint32_t y = 0; y < slide.height; ++y) {
    std::string row;
    for (std::uint32_t x = 0; x < slide.width; ++x) {
      const double dx = x - 230.0, dy = y - 60.0;
      const bool sun = dx * dx + dy * dy < 26.0 * 26.0;
      const bool hill = y > 120 + 25 * std::sin(x / 40.0);
      const unsigned char r = sun ? 255 : hill ? 40 : static_cast<unsigned char>(90 + y / 2);
      const unsigned char g = sun ? 220 : hill ? 110 + x / 8 : static_cast<unsigned char>(140 + y / 3);
      const unsigned char b = sun ? 120 : hill ? 50 : 230;
      row += static_cast<char>(b);
      row += static_cast<char>(g);
      row += static_cast<char>(r);
    }
    slide.rows.push_back(row);
  }
  MachineFixture::Put(m.fixture.game / "InstallYrn.temp" / "slide1.bmp", MakeBmp(slide));

  TBulwixInstall install(*m.ctx);
  m.Show(install, [&](WindowView& view) {
    EXPECT_EQ(view.windowTitle(), m.Shown(m.ctx->Msg(45)));
    EXPECT_EQ(Child<QLabel>(view, "Label1")->text(), m.Shown(m.ctx->Msg(46)));
    EXPECT_EQ(Child<QLabel>(view, "l2")->text(), m.Shown(m.ctx->Msg(12)));
    Screenshot(view, std::string("install-start-") + GetParam().name);

    // What the archive writers do while they work.
    install.l2.Caption = Ansi(GetParam(), ru ? "Основная часть Yrn" : "Yrn main part");
    m.screen->Repaint(install, &install.l2);
    install.Gu.AddProgress(40);
    m.screen->Repaint(install, &install.Gu);
    install.LoadPicture(m.ctx->state.TempPath + "SLIDE1.BMP");
    EXPECT_EQ(Child<QProgressBar>(view, "Gu")->value(), 40);
    EXPECT_EQ(Child<QLabel>(view, "l2")->text(), QString::fromUtf8(ru ? "Основная часть Yrn" : "Yrn main part"));
    Screenshot(view, std::string("install-") + GetParam().name);
    view.close();
  });
  EXPECT_FALSE(install.Visible);
}

TEST_P(ViewLook, LanguageDialogsOfferTheirChoices) {
  GuiMachine m(GetParam());
  const bool ru = GetParam().codePage == 1251;
  // lang.txt with two blocks; the second one's texts are marked so that applying it shows.
  std::string langFile;
  for (const char* name : {"English", ru ? "Русский" : "Français"}) {
    langFile += "%[" + Ansi(GetParam(), name) + "]]\r\n;\r\n";
    for (std::size_t j = 0; j < MessageCount; ++j)
      langFile += Ansi(GetParam(), name) + " " + std::to_string(j) + "\r\n";
  }
  MachineFixture::Put(m.fixture.packages / "lang.txt", langFile);
  ScopedCwd cwd(m.fixture.packages);

  Tlang lang(*m.ctx);
  ASSERT_EQ(lang.RG1.Items.size(), 2u);
  m.Show(lang, [&](WindowView& view) {
    auto* group = Child<QWidget>(view, "RG1");
    const auto radios = group->findChildren<QRadioButton*>();
    ASSERT_EQ(radios.size(), 2);
    EXPECT_TRUE(radios[0]->isChecked());  // every paint offers the first language
    EXPECT_EQ(radios[1]->text(), QString::fromUtf8(ru ? "Русский" : "Français"));
    Screenshot(view, std::string("lang-") + GetParam().name);
    radios[1]->click();
    EXPECT_EQ(lang.RG1.ItemIndex, 1);
    Click(view, "Button1");
  });
  EXPECT_EQ(m.ctx->Msg(12), Ansi(GetParam(), ru ? "Русский 12" : "Français 12"));

  m.ctx->state.MessageTable = MessagesFor(GetParam());
  TYrnlang yrnlang(*m.ctx);
  yrnlang.RG1.Items.push_back(Ansi(GetParam(), "Deutsch"));
  yrnlang.RG1.Items.push_back(Ansi(GetParam(), ru ? "Русский" : "Français"));
  m.Show(yrnlang, [&](WindowView& view) {
    EXPECT_EQ(Child<QLabel>(view, "Label1")->text(), m.Shown(m.ctx->Msg(50)));
    EXPECT_EQ(Child<QLabel>(view, "Label4")->text(), m.Shown(m.ctx->Msg(53)));
    auto* group = Child<QGroupBox>(view, "RG1");
    EXPECT_EQ(group->title(), m.Shown(m.ctx->Msg(49)));
    Screenshot(view, std::string("yrnlang-") + GetParam().name);
    group->findChildren<QRadioButton*>().at(2)->click();
    Click(view, "Button1");
  });
  EXPECT_EQ(m.ctx->state.MultiLanguageChoice, Ansi(GetParam(), ru ? "Русский" : "Français"));
}

TEST_P(ViewLook, MainFormIsABackdropWithTheStatusPanelCentred) {
  GuiMachine m(GetParam());
  TInstallBulwix form(*m.ctx);
  form.DelayStarter.Enabled = false;  // only the look here
  m.ctx->state.MessageTable = MessagesFor(GetParam());
  form.Caption = m.ctx->Msg(1) + m.ctx->Msg(0);
  form.Informer1.Caption = m.ctx->Msg(12);
  QTimer watchdog;
  QObject::connect(&watchdog, &QTimer::timeout, [] {
    ADD_FAILURE() << "the main form stayed open";
    QCoreApplication::exit(1);
  });
  watchdog.start(30000);
  m.screen->onShown = [&](WindowView& view) {
    Settle();
    auto* panel = Child<QLabel>(view, "Informer1");
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(panel->text(), m.Shown(m.ctx->Msg(12)));
    // The panel keeps its form width and stands in the middle; its top is half the height less a
    // quarter of its form top (240).
    EXPECT_EQ(panel->width(), 420);
    EXPECT_EQ(panel->x(), view.width() / 2 - 210);
    EXPECT_EQ(panel->y(), view.height() / 2 - 60);
    Screenshot(view, std::string("main-") + GetParam().name);
    view.close();  // the close box: FormClose saves the log
  };
  m.screen->RunMainForm(form);
  m.screen->onShown = nullptr;
  EXPECT_TRUE(form.LogSaved());
  EXPECT_TRUE(fs::exists(m.fixture.game / "yrnlogs" / "YrnDebug1.txt"));
}

INSTANTIATE_TEST_SUITE_P(Languages, ViewLook,
                         ::testing::Values(Language{"en", 1252}, Language{"ru", 1251}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the modal protocol under Qt ---------------------------------------------------------------

TEST(QtProtocol, CloseBoxAsksTheCloseHandlerWhichMayRefuse) {
  GuiMachine m({"ru", 1251});
  Tbulwix_1 welcome(*m.ctx);
  SeenBox first, second;
  int answered = 0;
  const int result = m.Show(welcome, [&](WindowView& view) {
    AnswerBox(QMessageBox::Cancel, &first, "question-ru");
    view.close();
    answered = 1;
    EXPECT_FALSE(view.Closed());
    EXPECT_TRUE(view.isVisible());
    EXPECT_EQ(welcome.BitBtn2.Caption, m.ctx->Msg(33));
    // BitBtn2 closes the same way; this time the answer is OK.
    AnswerBox(QMessageBox::Ok, &second);
    Click(view, "BitBtn2");
    answered = 2;
  });
  EXPECT_EQ(answered, 2);
  EXPECT_EQ(first.title, m.Shown(m.ctx->Msg(15)));
  EXPECT_EQ(first.text, m.Shown(m.ctx->Msg(14)));
  EXPECT_EQ(first.buttons, 2);
  EXPECT_EQ(second.text, m.Shown(m.ctx->Msg(14)));
  EXPECT_EQ(result, mrCancel);
  EXPECT_EQ(welcome.BitBtn2.Caption, "!");
}

TEST(QtProtocol, PaintHandlerRunsOnUncoverButNeverForOneControlsRepaint) {
  GuiMachine m;
  TBulwixInstall install(*m.ctx);
  int paintsBefore = -1;
  int paintsInHandler = -1;
  std::string l2AtHandlerEnd;
  // A pipeline in miniature: the window is uncovered while it works and it repaints its status
  // line, ending with "cool".
  install.Beginer.OnTimer = [&] {
    install.Beginer.Enabled = false;
    WindowView* view = m.screen->ViewOf(install);
    paintsBefore = view->PaintCount();
    view->hide();
    view->show();
    Settle();
    install.l2.Caption = "Yrn main part";
    m.screen->Repaint(install, &install.l2);
    install.Gu.Progress = 100;
    m.screen->Repaint(install, &install.Gu);
    install.l2.Caption = "cool";
    m.screen->Repaint(install, &install.l2);
    m.screen->Repaint(install, &install.Image1);
    m.screen->Repaint(install);
    paintsInHandler = view->PaintCount() - paintsBefore;
    l2AtHandlerEnd = install.l2.Caption;
  };
  int paintsAfter = -1;
  m.Show(install, [&](WindowView& view) {
    EXPECT_EQ(view.PaintCount(), 1);  // shown: one paint
    // Uncovered while idle: the paint handler runs and rewrites l2.
    install.l2.Caption = "stale";
    view.hide();
    view.show();
    Settle();
    EXPECT_EQ(view.PaintCount(), 2);
    EXPECT_EQ(install.l2.Caption, m.ctx->Msg(12));
    EXPECT_EQ(Child<QLabel>(view, "l2")->text(), m.Shown(m.ctx->Msg(12)));
    // As the stage sequence does: Beginer goes on and the work starts.
    install.Beginer.Interval = 10;
    install.Beginer.Enabled = true;
    view.SyncTimers();
    auto* poll = new QTimer(&view);
    QObject::connect(poll, &QTimer::timeout, &view, [&, poll] {
      if (paintsInHandler < 0) return;
      poll->stop();
      Settle();
      paintsAfter = view.PaintCount() - paintsBefore;
      view.close();
    });
    poll->start(10);
  });
  EXPECT_EQ(paintsInHandler, 0);
  EXPECT_EQ(l2AtHandlerEnd, "cool");
  // The uncovering was seen: its paint ran once the handler had ended.
  EXPECT_EQ(paintsAfter, 1);
  EXPECT_EQ(install.Gu.Progress, 100);
}

TEST(QtProtocol, TimerFiresOnceAndTheWindowClosesItself) {
  GuiMachine m;
  TBulwixInstall install(*m.ctx);
  int fired = 0;
  install.Beginer.Interval = 20;
  install.Beginer.Enabled = true;
  install.Beginer.OnTimer = [&] {
    install.Beginer.Enabled = false;
    ++fired;
    install.l2.Caption = "cool";
    install.Close();
  };
  m.Show(install, {});
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(install.l2.Caption, "cool");
  EXPECT_FALSE(install.Visible);
}

TEST(QtProtocol, HandlerErrorsBecomeErrorBoxesAndTheWindowStays) {
  GuiMachine m;
  TBulwixInstall install(*m.ctx);
  install.Beginer.Interval = 10;
  install.Beginer.Enabled = true;
  install.Beginer.OnTimer = [&] {
    install.Beginer.Enabled = false;
    install.LoadPicture("C:\\nowhere\\slide.bmp");  // throws InstallError
  };
  SeenBox error;
  m.Show(install, [&](WindowView& view) {
    AnswerBox(QMessageBox::Ok, &error);
    // The error box comes from the timer; once it has been answered the window is still open.
    QTimer::singleShot(300, &view, [&view] {
      EXPECT_FALSE(view.Closed());
      view.close();
    });
  });
  EXPECT_TRUE(error.text.contains(QStringLiteral("slide.bmp"))) << error.text.toStdString();
  EXPECT_EQ(error.title, QString::fromLatin1(ApplicationTitle));
}

TEST(QtProtocol, FolderBrowserHandsBackTheWindowsPathOfTheChosenFolder) {
  GuiMachine m;
  // The dialog keeps its last folder in the user's configuration: this test's folder, not the home.
  ScopedEnv config("XDG_CONFIG_HOME", (m.fixture.dir.path() / "config").string());
  ScopedEnv home("HOME", m.fixture.dir.str());  // the browser looks for Wine prefixes there
  installType& table = m.ctx->state.PackageTable;
  // A real package with an action script, so the write test of the chosen folder passes.
  MakeRar(m.fixture.packages / "main.Yrn", {{"action.txt", "[END]\r\n"}, {"inform.txt", "x\r\n"}});
  table.PackageCount = 1;
  table.PackageFile[1] = MachineFixture::WinOf(m.fixture.packages / "main.Yrn");
  table.PackageFile[1] = "Z:" + table.PackageFile[1].str();
  table.PackageTitle[1] = "Yrn";
  m.ctx->state.GamePath().clear();  // no game known: BitBtn1 waits for a folder

  const fs::path notAGame = m.fixture.dir.path() / "empty";
  fs::create_directories(notAGame / "Data");
  MachineFixture::Put(notAGame / "Data" / "V3Bitmap.lod", "LOD");  // one archive only

  Tbulwix_2 choice(*m.ctx);
  SeenBox refusal;
  std::vector<QString> prompts;
  m.Show(choice, [&](WindowView& view) {
    EXPECT_FALSE(Child<QWidget>(view, "BitBtn1")->isEnabled());
    EXPECT_EQ(Child<QLabel>(view, "L4")->text(), m.Shown(m.ctx->Msg(36)));
    auto choose = [&](fs::path folder, std::function<void()> then) {
      WhenModal<QFileDialog>([&prompts, folder, then](QFileDialog& dialog) {
        const auto* prompt = dialog.findChild<QLabel*>(QStringLiteral("Prompt"));
        prompts.push_back(prompt != nullptr ? prompt->text() : QString());
        dialog.setDirectory(QString::fromStdString(folder.string()));
        if (then) then();
        static_cast<QDialog&>(dialog).accept();
      });
    };
    // First a folder with one LOD archive (refused), then the game.
    choose(notAGame, [&] {
      AnswerBox(QMessageBox::Ok, &refusal);
      choose(m.fixture.game, {});
    });
    Click(view, "Button1");
    EXPECT_TRUE(Child<QWidget>(view, "BitBtn1")->isEnabled());
    EXPECT_EQ(Child<QLabel>(view, "L4")->text().remove(QChar(0x200B)), QStringLiteral("C:\\Games\\Valmora III\\"));
    Screenshot(view, "components-folder-en");
    Click(view, "BitBtn1");
  });
  EXPECT_EQ(m.ctx->state.GamePath(), "C:\\Games\\Valmora III\\");
  EXPECT_EQ(m.ctx->state.TempPath, "C:\\Games\\Valmora III\\InstallYrn.temp\\");
  EXPECT_EQ(refusal.text, m.Shown(m.ctx->Msg(38)));
  ASSERT_EQ(prompts.size(), 2u);
  EXPECT_EQ(prompts[0], m.Shown(m.ctx->Msg(37)));
  EXPECT_TRUE(choice.ComponentsChosen);
}

TEST(QtProtocol, MainBlockWithoutPackagesEndsAfterItsNoticeAndSavesTheLog) {
  GuiMachine m;
  ScopedCwd cwd(m.fixture.packages);  // no *.Yrn here
  SeenBox notice;
  AnswerBox(QMessageBox::Ok, &notice);
  QTimer watchdog;
  bool stuck = false;
  QObject::connect(&watchdog, &QTimer::timeout, [&] {
    stuck = true;
    QCoreApplication::exit(1);
  });
  watchdog.start(30000);
  RunMainBlock(*m.ctx);  // the main form's timer runs the stage sequence, which closes the form
  EXPECT_FALSE(stuck);
  EXPECT_EQ(notice.text, m.Shown(m.ctx->Msg(2)));
  EXPECT_TRUE(fs::exists(m.fixture.game / "yrnlogs" / "YrnDebug1.txt"));
}

// The whole run through the Qt windows: the main form's timer runs the stage sequence, the user
// goes on in the welcome screen and the component choice, the install window's timer runs the
// pipeline, and the result box reports success.
TEST(QtProtocol, InstallationRunsThroughTheWindows) {
  GuiMachine m;
  m.fixture.machine[MachineFixture::ModKey]["AppPath"] = MachineFixture::GameWin;
  m.fixture.WriteRegistry();
  MakeRar(m.fixture.packages / "maps.Yrn",
          {{"inform.txt", "[GeneralName]\r\nMaps\r\n[WhatAboutVrotAbout]\r\nTwelve new maps\r\n"},
           {"V3bitmap.txt", ""},
           {"V3sprite.txt", ""},
           {"action.txt", "[INSTALL]\r\n"}});
  ScopedCwd cwd(m.fixture.packages);

  std::vector<std::string> shown;
  std::string l2AfterInstall;
  SeenBox result;
  m.screen->onShown = [&](WindowView& view) {
    const std::string name = view.objectName().toStdString();
    shown.push_back(name);
    if (name == "Tbulwix_1") {
      // The whole screen: the backdrop with the welcome screen over it.
      Settle();
      QGuiApplication::primaryScreen()->grabWindow(0).save(QStringLiteral(IB_BUILD_DIR "/screenshots/run-welcome-en.png"));
      Click(view, "BitBtn1");
    } else if (name == "Tbulwix_2") {
      Click(view, "BitBtn1");
    } else if (name == "TBulwixInstall") {
      auto& install = static_cast<TBulwixInstall&>(view.Model());
      QObject::connect(&view, &WindowView::Finished, [&] { l2AfterInstall = install.l2.Caption; });
      AnswerBox(QMessageBox::Ok, &result);
    }
  };
  QTimer watchdog;
  bool stuck = false;
  QObject::connect(&watchdog, &QTimer::timeout, [&] {
    stuck = true;
    QCoreApplication::exit(1);
  });
  watchdog.start(60000);
  RunMainBlock(*m.ctx);
  m.screen->onShown = nullptr;
  EXPECT_FALSE(stuck);
  EXPECT_EQ(shown, (std::vector<std::string>{"TInstallBulwix", "Tbulwix_1", "Tbulwix_2", "TBulwixInstall"}));
  EXPECT_EQ(l2AfterInstall, "cool");
  EXPECT_EQ(result.text, m.Shown(m.ctx->Msg(5)));
  const std::string log = ReadHostFile(m.fixture.game / "yrnlogs" / "YrnDebug1.txt");
  EXPECT_NE(log.find("maps.Yrn is checking\r\n"), std::string::npos);
  EXPECT_TRUE(log.size() >= 30 && log.substr(log.size() - 30) == "End installing without error\r\n") << log;
}

// Without a display Qt would abort; the program says what is missing and where to turn instead.
TEST(GuiProgram, WithoutADisplayPointsToTheCommandLineProgram) {
  TempDir home;
  std::vector<std::pair<const char*, std::optional<std::string>>> saved;
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    const char* value = ::getenv(name);
    saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    ::unsetenv(name);
  }
  ScopedEnv tmpdir("TMPDIR", home.str());
  ScopedEnv homeDir("HOME", home.str());
  std::string output;
  const int status = RunProgram({IB_BUILD_DIR "/src/gui/installbulwix"}, home.path(), &output);
  for (const auto& [name, value] : saved)
    if (value) ::setenv(name, value->c_str(), 1);
  EXPECT_EQ(status, 2) << output;
  EXPECT_NE(output.find("no display was found"), std::string::npos) << output;
  EXPECT_NE(output.find("installbulwix-cli"), std::string::npos) << output;
  EXPECT_TRUE(fs::is_empty(home.path()));
}

}  // namespace
