// The folder browser under the offscreen platform, in a temporary home with a game in ~/.wine and
// a second copy in a Steam prefix: where it opens, the prompt inside it, hidden folders listed, the
// side bar's drives and prefixes, and the Windows path it hands back.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QAbstractItemView>
#include <QDir>
#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QSettings>
#include <QTimer>
#include <QUrl>
#include <filesystem>
#include <functional>
#include <ostream>
#include <optional>
#include <string>
#include <vector>

#include "app/FolderBrowser.h"
#include "app/MainBlock.h"
#include "gui/FolderChooser.h"
#include "gui/GuiTestApplication.h"
#include "gui/GuiText.h"
#include "gui/QtScreen.h"
#include "platform/Codepage.h"
#include "support/InstallerFixture.h"

namespace fs = std::filesystem;

// Readable failures.
void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace {

// A prefix whose registry names C:\Games\Valmora III\, which holds the game. Its drives: c:, d:,
// z: (the root), e: leading nowhere and f: naming a file.
void MakePrefix(const fs::path& prefix) {
  fs::create_directories(prefix / "dosdevices");
  fs::create_directories(prefix / "drive_d");
  MachineFixture::MakeGame(prefix / "drive_c" / "Games" / "Valmora III");
  MachineFixture::Put(prefix / "not-a-drive", "x");
  const std::pair<const char*, const char*> drives[] = {
      {"c:", "../drive_c"}, {"d:", "../drive_d"}, {"z:", "/"}, {"e:", "../gone"}, {"f:", "../not-a-drive"}};
  for (const auto& [drive, target] : drives) fs::create_symlink(target, prefix / "dosdevices" / drive);
  for (const char* file : {"system.reg", "user.reg"}) {
    fs::copy_file(fs::path(IB_TEST_DATA_DIR) / "wine-prefix" / file, prefix / file);
    fs::permissions(prefix / file, fs::perms::owner_read | fs::perms::owner_write);
  }
  WineRegistry(prefix.string(), 1252)
      .OpenKey(RootKey::LocalMachine, MachineFixture::ModKey, true)
      ->WriteString("AppPath", MachineFixture::GameWin);
}

// A home folder holding ~/.wine with the game, a Steam prefix with another copy, a plain file and
// folders.
struct Home {
  Home() {
    MakePrefix(wine);
    MakePrefix(steam);
    MachineFixture::Put(dir.path() / "notes.txt", "x");
    fs::create_directories(dir.path() / "Games");
    fs::create_directories(dir.path() / ".games");  // hidden, and on the way to no place
  }
  bool app = (EnsureApplication("test_folder_chooser"), true);
  TempDir dir;
  fs::path temp = dir.path() / ".cache" / "tmp";
  bool tempMade = fs::create_directories(temp);
  ScopedEnv home{"HOME", dir.str()};
  ScopedEnv tmp{"TMPDIR", temp.string()};
  fs::path wine = dir.path() / ".wine";
  fs::path steam = dir.path() / ".local/share/Steam/steamapps/compatdata/2450/pfx";
};

// One run of the installer with the Qt screen, over a prefix or (empty) over none.
struct GuiRun {
  explicit GuiRun(const fs::path& prefix, int codePage = 1252)
      : files(prefix.string(), codePage), registry(prefix.string(), codePage), shell(files), screen(files, codePage),
        ctx(files, registry, shell, screen) {}
  LinuxFileSystem files;
  WineRegistry registry;
  LinuxShell shell;
  QtScreen screen;
  Installer ctx;
};

// What the dialog showed.
struct Seen {
  bool shown = false;
  QString folder;
  QString title;
  QString prompt;
  bool promptOnTop = false;  // above the folder box, clear of it
  QList<QUrl> places;
  QStringList placeTexts;
};

QString Host(const fs::path& path) { return QFileInfo(QString::fromStdString(path.string())).canonicalFilePath(); }

// Opens the browser through the installer with a prompt; act runs inside the dialog's loop, notes
// what it shows and then closes it. A dialog that stays open fails the test.
std::optional<std::string> Browse(GuiRun& run, const std::string& prompt, Seen& seen,
                                  std::function<void(FolderChooser&)> act) {
  auto* poll = new QTimer;
  poll->setInterval(10);
  QObject::connect(poll, &QTimer::timeout, [poll, act, &seen] {
    auto* chooser = qobject_cast<FolderChooser*>(QApplication::activeModalWidget());
    if (chooser == nullptr || !chooser->isVisible()) return;
    poll->stop();
    poll->deleteLater();
    seen.shown = true;
    seen.folder = QFileInfo(chooser->directory().absolutePath()).canonicalFilePath();
    seen.title = chooser->windowTitle();
    auto* label = chooser->findChild<QLabel*>(QStringLiteral("Prompt"));
    auto* topRow = chooser->findChild<QWidget*>(QStringLiteral("lookInCombo"));
    if (label != nullptr && label->isVisible()) {
      seen.prompt = label->text();
      seen.promptOnTop = topRow != nullptr && label->mapTo(chooser, QPoint(0, label->height())).y() <=
                                                  topRow->mapTo(chooser, QPoint(0, 0)).y();
    }
    seen.places = chooser->sidebarUrls();
    seen.placeTexts = chooser->PlaceTexts();
    act(*chooser);
  });
  poll->start();
  bool stuck = false;
  QTimer watchdog;
  watchdog.setSingleShot(true);
  QObject::connect(&watchdog, &QTimer::timeout, [&stuck] {
    stuck = true;
    if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
  });
  watchdog.start(30000);
  auto folder = BrowseForFolder(run.ctx, prompt);
  EXPECT_FALSE(stuck) << "the folder browser stayed open";
  EXPECT_TRUE(seen.shown);
  return folder;
}

void Cancel(FolderChooser& chooser) { chooser.reject(); }

// The names the dialog's list shows once it knows the type of every entry: the model lists names
// first and learns later which are hidden, so a listing taken too early shows them all.
QStringList Listed(FolderChooser& chooser) {
  auto* list = chooser.findChild<QAbstractItemView*>(QStringLiteral("listView"));
  if (list == nullptr) return {};
  const QAbstractItemModel& model = *list->model();
  QElapsedTimer clock;
  clock.start();
  for (;;) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    const QModelIndex root = list->rootIndex();
    QStringList names;
    bool known = model.rowCount(root) > 0;
    for (int row = 0; row < model.rowCount(root); ++row) {
      names << model.index(row, 0, root).data().toString();
      known = known && !model.index(row, 2, root).data().toString().isEmpty();  // the Type column
    }
    if (known || clock.elapsed() > 10000) return names;
  }
}

}  // namespace

TEST(FolderChooser, OpensAtTheGameFoldersParentElseDriveCElseHome) {
  struct Case {
    const char* name;
    bool prefix;
    std::string gamePath;
    fs::path opensAt;  // below home
  };
  const std::vector<Case> cases = {
      {"game known", true, MachineFixture::GameWin, ".wine/drive_c/Games"},
      {"game at a drive root", true, "D:\\", ".wine/drive_d"},
      {"game folder gone", true, "C:\\Gone\\Valmora III\\", ".wine/drive_c"},
      {"only the prefix", true, "", ".wine/drive_c"},
      {"nothing", false, "", "."},
  };
  for (const auto& c : cases) {
    Home home;
    GuiRun run(c.prefix ? home.wine : fs::path());
    run.ctx.state.GamePath() = c.gamePath;
    Seen seen;
    EXPECT_EQ(Browse(run, "Where is the game?", seen, Cancel), std::nullopt) << c.name;
    EXPECT_EQ(seen.folder, Host(home.dir.path() / c.opensAt)) << c.name;
  }
}

TEST(FolderChooser, ShowsThePromptInsideAndListsHiddenFolders) {
  Home home;
  GuiRun run(fs::path(), 1251);
  const char* prompt = "Укажите папку, в которой установлена игра";
  Seen seen;
  QStringList listed;
  Browse(run, Utf8ToAnsi(prompt, 1251), seen, [&listed](FolderChooser& chooser) {
    listed = Listed(chooser);
    chooser.reject();
  });
  EXPECT_EQ(seen.folder, Host(home.dir.path()));
  EXPECT_EQ(seen.prompt, QString::fromUtf8(prompt));
  EXPECT_TRUE(seen.promptOnTop);
  EXPECT_EQ(seen.title, QString::fromLatin1(ApplicationTitle));
  EXPECT_TRUE(listed.contains(QStringLiteral(".games"))) << listed.join(' ').toStdString();
  EXPECT_TRUE(listed.contains(QStringLiteral(".wine"))) << listed.join(' ').toStdString();
  EXPECT_TRUE(listed.contains(QStringLiteral("Games"))) << listed.join(' ').toStdString();
  EXPECT_FALSE(listed.contains(QStringLiteral("notes.txt"))) << listed.join(' ').toStdString();
}

TEST(FolderChooser, SideBarOffersHomeTheDrivesTheGameAndThePrefixesThatHoldIt) {
  Home home;
  // The user's own side bar, kept by Qt for every program, stays as it was.
  fs::create_directories(home.dir.path() / "mine");
  const QStringList usersPlaces = {QUrl::fromLocalFile(Host(home.dir.path() / "mine")).toString()};
  QSettings(QSettings::UserScope, QStringLiteral("QtProject")).setValue("FileDialog/shortcuts", usersPlaces);

  GuiRun run(home.wine);
  run.ctx.state.GamePath() = MachineFixture::GameWin;
  Seen seen;
  Browse(run, "Choose the folder where the game is installed", seen, [](FolderChooser& chooser) {
    Listed(chooser);
    const QString folder = QStringLiteral(IB_BUILD_DIR "/screenshots");
    QDir().mkpath(folder);
    EXPECT_TRUE(chooser.grab().save(folder + "/folder-chooser-en.png"));
    chooser.reject();
  });

  QStringList places;
  for (const QUrl& url : seen.places) places << QFileInfo(url.toLocalFile()).canonicalFilePath();
  // ~/.wine holds the game as well, but its drive_c is C: already.
  const QStringList expected = {Host(home.dir.path()),
                                Host(home.wine / "drive_c"),
                                Host(home.wine / "drive_d"),
                                QStringLiteral("/"),
                                Host(home.wine / "drive_c" / "Games"),
                                Host(home.steam / "drive_c")};
  EXPECT_EQ(places, expected);
  ASSERT_EQ(seen.placeTexts.size(), 6);
  EXPECT_EQ(seen.placeTexts.mid(1), (QStringList{"C:", "D:", "Z:", "Games", "Steam app 2450"}));

  EXPECT_EQ(QSettings(QSettings::UserScope, QStringLiteral("QtProject")).value("FileDialog/shortcuts").toStringList(),
            usersPlaces);
}

TEST(FolderChooser, HandsBackTheWindowsPathOfTheChosenFolderAndOpensThereNextTime) {
  Home home;
  GuiRun run(home.wine);
  run.ctx.state.GamePath().clear();
  auto choose = [](const fs::path& folder) {
    return [folder](FolderChooser& chooser) {
      chooser.setDirectory(QString::fromStdString(folder.string()));
      static_cast<QDialog&>(chooser).accept();
    };
  };
  Seen first, second, third;
  EXPECT_EQ(Browse(run, "Where?", first, choose(home.wine / "drive_c" / "Games" / "Valmora III")),
            "C:\\Games\\Valmora III");
  EXPECT_EQ(Browse(run, "Where?", second, choose(home.steam / "drive_c")),
            "Z:" + MachineFixture::WinOf(fs::canonical(home.steam / "drive_c")));
  EXPECT_EQ(second.folder, Host(home.wine / "drive_c" / "Games" / "Valmora III"));
  EXPECT_EQ(Browse(run, "Where?", third, Cancel), std::nullopt);
  EXPECT_EQ(third.folder, Host(home.steam / "drive_c"));
}
