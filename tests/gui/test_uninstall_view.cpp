// The uninstall window under the offscreen platform, on the demo's game with its two packages
// installed by the command-line program: the ticked components go newest first with the gauge
// moving and the list following; a component a later one built on is refused with that one named
// and nothing changed, and goes only when the user says to remove it anyway; a locked game says so.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressBar>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/MainBlock.h"
#include "gui/GuiTestApplication.h"
#include "gui/QtScreen.h"
#include "gui/WindowView.h"
#include "install/UninstallWindow.h"
#include "platform/GameLock.h"
#include "platform/LinuxFileSystem.h"
#include "platform/LinuxShell.h"
#include "platform/WineRegistry.h"
#include "support/DemoSandbox.h"
#include "support/InstallerFixture.h"
#include "support/PrefixSnapshot.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

template <typename W = QWidget>
W* Child(QWidget& view, const char* name) {
  W* w = view.findChild<W*>(QString::fromLatin1(name));
  EXPECT_NE(w, nullptr) << "no widget " << name;
  return w;
}

void Screenshot(QWidget& widget, const std::string& name) {
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  const QString folder = QStringLiteral(IB_BUILD_DIR "/screenshots");
  QDir().mkpath(folder);
  EXPECT_TRUE(widget.grab().save(folder + "/" + QString::fromStdString(name) + ".png"));
}

// The message boxes of a run, answered in turn; each one's text is kept.
class Boxes {
 public:
  // The first box is saved as a screenshot under the name given.
  Boxes(std::vector<QMessageBox::StandardButton> answers, std::string shot = {}) : answers_(std::move(answers)) {
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [this, shot] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr || !box->isVisible() || seen.size() >= answers_.size()) return;
      seen.push_back(box->text());
      if (seen.size() == 1 && !shot.empty()) Screenshot(*box, shot);
      box->button(answers_[seen.size() - 1])->click();
    });
    timer_.start();
  }
  std::vector<QString> seen;

 private:
  std::vector<QMessageBox::StandardButton> answers_;
  QTimer timer_;
};

// The demo's game with both its packages installed, and the ports of one run with the Qt screen.
class UninstallWindow : public ::testing::Test {
 protected:
  // Before a test points TMPDIR into its own folder: Qt's folders must outlive every test's.
  static void SetUpTestSuite() { EnsureApplication("test_uninstall_view"); }

  void SetUp() override {
    sandbox = std::make_unique<DemoSandbox>(dir.path());
    before = SnapshotPrefix(Prefix());
    sandbox->Install();
    both = SnapshotPrefix(Prefix());
    files = std::make_unique<LinuxFileSystem>(Prefix().string(), 1252);
    registry = std::make_unique<WineRegistry>(Prefix().string(), 1252);
    shell = std::make_unique<LinuxShell>(*files);
    screen = std::make_unique<QtScreen>(*files, 1252);
    ctx = std::make_unique<Installer>(*files, *registry, *shell, *screen);
  }

  fs::path Prefix() const { return dir.path() / "sandbox" / "prefix"; }
  fs::path Game() const { return Prefix() / "drive_c/Games/Valmora III"; }

  // Runs show (which opens the window) with drive called once the window is up.
  void Drive(const std::function<void()>& show, std::function<void(WindowView&)> drive) {
    EXPECT_TRUE(DriveWindow(*screen, std::move(drive), 60000, show)) << "the uninstall window stayed open";
  }

  static void Tick(WindowView& view, std::initializer_list<int> rows) {
    auto* list = Child<QListWidget>(view, "CLB1");
    for (int row : rows) list->item(row)->setCheckState(Qt::Checked);
  }

  TempDir dir;
  ScopedEnv home{"HOME", (dir.path() / "sandbox-home").string()};
  ScopedEnv tmp{"TMPDIR", dir.str()};
  std::unique_ptr<DemoSandbox> sandbox;
  PrefixState before, both;
  std::unique_ptr<LinuxFileSystem> files;
  std::unique_ptr<WineRegistry> registry;
  std::unique_ptr<LinuxShell> shell;
  std::unique_ptr<QtScreen> screen;
  std::unique_ptr<Installer> ctx;
};

}  // namespace

// Started as `installbulwix --uninstall` is: the game from the registry. Both ticked: the newer
// goes first, the list follows after each removal, the gauge moves, and the game is as before.
TEST_F(UninstallWindow, TickedComponentsGoNewestFirstAndLeaveTheGameAsBefore) {
  int status = -1;
  std::vector<QString> items;
  std::vector<std::pair<QString, int>> seenWhileRunning;  // status line, list length
  std::vector<int> gauge;
  QString removeEnabledBefore, summaryTitle;
  Boxes boxes({QMessageBox::Ok}, "uninstall-summary");
  Drive([&] { status = RunUninstallWindow(*ctx, ""); },
        [&](WindowView& view) {
          auto* list = Child<QListWidget>(view, "CLB1");
          ASSERT_EQ(list->count(), 2);
          for (int i = 0; i < list->count(); ++i) items.push_back(list->item(i)->text());
          EXPECT_FALSE(Child<QWidget>(view, "RemoveButton")->isEnabled());
          Tick(view, {0, 1});
          EXPECT_TRUE(Child<QWidget>(view, "RemoveButton")->isEnabled());
          Screenshot(view, "uninstall-ticked");
          auto* bar = Child<QProgressBar>(view, "Gu");
          auto* line = Child<QLabel>(view, "l2");
          QObject::connect(bar, &QProgressBar::valueChanged, [&, list, line](int value) {
            gauge.push_back(value);
            seenWhileRunning.emplace_back(line->text(), list->count());
          });
          Child<QAbstractButton>(view, "RemoveButton")->click();
          EXPECT_EQ(list->count(), 0);
          Screenshot(view, "uninstall-done");
          Child<QAbstractButton>(view, "CloseButton")->click();
        });
  EXPECT_EQ(status, 0);
  ASSERT_EQ(items.size(), 2u);
  const std::string first = items[0].section('\n', 0, 0).toStdString();
  const std::string second = items[1].section('\n', 0, 0).toStdString();
  EXPECT_TRUE(items[0].contains(QStringLiteral(".Yrn, installed "))) << items[0].toStdString();
  EXPECT_TRUE(items[0].contains(QStringLiteral("V3Bitmap.lod: 1 record added"))) << items[0].toStdString();
  EXPECT_TRUE(items[1].contains(QStringLiteral("its journal keeps "))) << items[1].toStdString();

  // The later one first; when the earlier one's removal ran the list no longer showed the later one.
  bool secondRan = false, firstRanAfterRefresh = false;
  for (const auto& [line, count] : seenWhileRunning) {
    if (line == QString::fromStdString("Removing " + second + "...")) secondRan = true;
    if (line == QString::fromStdString("Removing " + first + "...") && count == 1) firstRanAfterRefresh = secondRan;
  }
  EXPECT_TRUE(secondRan);
  EXPECT_TRUE(firstRanAfterRefresh);
  ASSERT_GE(gauge.size(), 4u) << "the gauge moved in steps";
  EXPECT_TRUE(std::is_sorted(gauge.begin(), gauge.end()));
  EXPECT_EQ(gauge.back(), 1000);

  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(boxes.seen[0].toStdString(), "Removed:\n  " + second + "\n  " + first +
                                             "\n\nLogs:\n  C:\\Games\\Valmora III\\yrnlogs\\YrnDebug2.txt"
                                             "\n  C:\\Games\\Valmora III\\yrnlogs\\YrnDebug3.txt");
  EXPECT_EQ(SnapshotPrefix(Prefix()), before) << PrefixDifference(before, SnapshotPrefix(Prefix()));
  // A numbered log of each removal after the installation's, each of its own component.
  const std::string log2 = ReadHostFile(Game() / "yrnlogs/YrnDebug2.txt");
  const std::string log3 = ReadHostFile(Game() / "yrnlogs/YrnDebug3.txt");
  EXPECT_NE(log2.find("Removed " + second + ": the game is as it was"), std::string::npos) << log2;
  EXPECT_EQ(log2.find("Removed " + first), std::string::npos) << log2;
  EXPECT_NE(log3.find("Removed " + first + ": the game is as it was"), std::string::npos) << log3;
  EXPECT_EQ(log3.find("Removed " + second), std::string::npos) << log3;
}

// Only the first one ticked, while the second one built on it: refused, the second one named,
// nothing changed; said "remove anyway" after that, it goes and what is not put back is listed.
TEST_F(UninstallWindow, ComponentALaterOneBuiltOnGoesOnlyWhenTheUserSaysRemoveAnyway) {
  ctx->state.MessageTable = DefaultMessageTable();
  ctx->state.GamePath() = "C:\\Games\\Valmora III\\";
  TBulwixUninstall window(*ctx);
  ASSERT_EQ(window.Installed().size(), 2u);
  const std::string first = window.Installed()[0].title, second = window.Installed()[1].title;

  Boxes declined({QMessageBox::Cancel, QMessageBox::Ok}, "uninstall-refused");
  std::unique_ptr<Boxes> forced;
  bool stillTicked = false;
  Drive([&] { screen->ShowModal(window); },
        [&](WindowView& view) {
          Tick(view, {0});
          Child<QAbstractButton>(view, "RemoveButton")->click();
          auto* list = Child<QListWidget>(view, "CLB1");
          ASSERT_EQ(list->count(), 2);
          stillTicked = list->item(0)->checkState() == Qt::Checked && list->item(1)->checkState() == Qt::Unchecked;
          EXPECT_EQ(SnapshotPrefix(Prefix()), both) << PrefixDifference(both, SnapshotPrefix(Prefix()));

          forced = std::make_unique<Boxes>(std::vector<QMessageBox::StandardButton>{QMessageBox::Ok, QMessageBox::Ok});
          Child<QAbstractButton>(view, "RemoveButton")->click();
          ASSERT_EQ(list->count(), 1);
          EXPECT_TRUE(list->item(0)->text().startsWith(QString::fromStdString(second + "\n")));
          Child<QAbstractButton>(view, "CloseButton")->click();
        });
  ASSERT_EQ(declined.seen.size(), 2u);
  const std::string question = declined.seen[0].toStdString();
  EXPECT_NE(question.find(first + " cannot be removed"), std::string::npos) << question;
  EXPECT_NE(question.find("(changed again by " + second + ")"), std::string::npos) << question;
  EXPECT_NE(question.find("Remove " + first + " anyway?"), std::string::npos) << question;
  const std::string summary = declined.seen[1].toStdString();
  EXPECT_EQ(summary.find("Removed:"), std::string::npos) << summary;
  EXPECT_NE(summary.find("Not removed"), std::string::npos) << summary;
  EXPECT_NE(summary.find("changed again by " + second), std::string::npos) << summary;
  EXPECT_TRUE(stillTicked) << "the refused one stays ticked, the other one was never ticked";

  ASSERT_TRUE(forced);
  ASSERT_EQ(forced->seen.size(), 2u);
  EXPECT_EQ(forced->seen[0], declined.seen[0]) << "the same question, this time answered yes";
  const std::string done = forced->seen[1].toStdString();
  EXPECT_EQ(done.rfind("Removed:\n  " + first + "\n", 0), 0u) << done;
  EXPECT_NE(done.find("Not put back"), std::string::npos) << done;
  EXPECT_NE(done.find("dead space"), std::string::npos) << done;
  EXPECT_EQ(window.LastRun().removed, std::vector<std::string>{first});
  EXPECT_FALSE(window.LastRun().notRestored.empty());
}

// Another installation holds the game: the window says so, in the installer's own words, and
// nothing changes.
TEST_F(UninstallWindow, LockedGameIsReportedAndLeftAlone) {
  ctx->state.MessageTable = DefaultMessageTable();
  ctx->state.GamePath() = "C:\\Games\\Valmora III\\";
  GameLock other;
  ASSERT_TRUE(other.Take(Game().string()));
  TBulwixUninstall window(*ctx);
  Boxes boxes({QMessageBox::Ok});
  Drive([&] { screen->ShowModal(window); },
        [&](WindowView& view) {
          Tick(view, {1});
          Child<QAbstractButton>(view, "RemoveButton")->click();
          EXPECT_EQ(Child<QListWidget>(view, "CLB1")->count(), 2);
          view.close();
        });
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_TRUE(boxes.seen[0].startsWith(QStringLiteral("Another installation into this game is running")))
      << boxes.seen[0].toStdString();
  EXPECT_TRUE(window.LastRun().locked);
  EXPECT_EQ(SnapshotPrefix(Prefix()), both) << PrefixDifference(both, SnapshotPrefix(Prefix()));
}

// Removal goes by title and takes the newest installation of it: with the packages installed a
// second time, an older installation ticked alone is refused (the later one named) rather than the
// newer one taken in its place.
TEST_F(UninstallWindow, OlderInstallationOfATitleInstalledAgainIsRefused) {
  sandbox->Install();
  const PrefixState twice = SnapshotPrefix(Prefix());
  ctx->state.MessageTable = DefaultMessageTable();
  ctx->state.GamePath() = "C:\\Games\\Valmora III\\";
  const auto installed = ListInstalledComponents(*ctx);
  ASSERT_EQ(installed.size(), 4u);
  ASSERT_EQ(installed[0].title, installed[2].title);

  UninstallRunResult run = RemoveComponents(*ctx, installed, {true, false, false, false}, {});
  ASSERT_EQ(run.refused.size(), 1u);
  EXPECT_EQ(run.refused[0].title, installed[0].title);
  ASSERT_EQ(run.refused[0].conflicts.size(), 1u);
  EXPECT_EQ(run.refused[0].conflicts[0], "installed again later (" + installed[2].date + "): remove that installation first");
  EXPECT_TRUE(run.removed.empty());
  EXPECT_EQ(SnapshotPrefix(Prefix()), twice) << PrefixDifference(twice, SnapshotPrefix(Prefix()));

  // All four ticked: newest first, each older one is the newest of its title by the time it goes.
  run = RemoveComponents(*ctx, installed, {true, true, true, true}, {});
  EXPECT_EQ(run.removed, (std::vector<std::string>{installed[3].title, installed[2].title, installed[1].title,
                                                   installed[0].title}));
  EXPECT_TRUE(run.refused.empty());
  EXPECT_EQ(SnapshotPrefix(Prefix()), before) << PrefixDifference(before, SnapshotPrefix(Prefix()));
}

// The game of `installbulwix --uninstall [GAME FOLDER]`: the folder given, else the one the
// registry names as the installer's start reads it, else the one the user picks.
TEST(UninstallStart, FindsTheGameAsTheInstallerDoes) {
  struct Case {
    const char* what;
    bool registered;
    const char* argument;  // below the fixture's folder; null: none
    std::vector<const char*> picked;  // below the fixture's folder; "" cancels
    int status;
    bool shown;
    std::vector<std::string> boxes;
  };
  const std::string noGame = " holds no game (no DATA\\v3bitmap.lod).";
  const std::vector<Case> cases = {
      {"folder given", false, "prefix/drive_c/Games/Valmora III", {}, 0, true, {}},
      {"folder without a game given", true, "packages", {}, 2, false, {"packages" + noGame}},
      {"from the registry", true, nullptr, {}, 0, true, {}},
      {"picked after a wrong one", false, nullptr, {"packages", "prefix/drive_c/Games/Valmora III"}, 0, true,
       {"packages" + noGame}},
      {"none picked", false, nullptr, {""}, 0, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MachineFixture m;
    ScopedEnv home("HOME", m.dir.str());
    if (!c.registered) m.machine.clear();
    Installer& ctx = m.Start();
    const auto win = [&](const char* below) { return m.fileSystem->FromHost((m.dir.path() / below).string()); };
    for (const char* p : c.picked) m.screen.Browse(*p ? std::optional<std::string>(win(p)) : std::nullopt);
    std::string shownWith;
    m.screen.Script("TBulwixUninstall", [&](Window& w) {
      shownWith = ctx.state.GamePath();
      w.Close();
    });
    const int status = RunUninstallWindow(ctx, c.argument ? (m.dir.path() / c.argument).string() : "");
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(shownWith, c.shown ? MachineFixture::GameWin : "");
    std::vector<std::string> boxes;
    for (const auto& box : m.screen.boxes) boxes.push_back(box.text);
    ASSERT_EQ(boxes.size(), c.boxes.size());
    for (std::size_t i = 0; i < boxes.size(); ++i)
      EXPECT_NE(boxes[i].find(c.boxes[i]), std::string::npos) << boxes[i];
  }
}
