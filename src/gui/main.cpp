// installbulwix: the installer with its windows. Started from the folder that holds the packages,
// or given one package or folder (as a file manager does when a package is opened). With
// --uninstall, the window that takes installed components back out of the game.
#include <QApplication>
#include <QFile>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <QMessageBox>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iostream>

#include "app/Installer.h"
#include "app/MainBlock.h"
#include "gui/GuiText.h"
#include "gui/Pictures.h"
#include "gui/PrefixChoiceDialog.h"
#include "gui/QtScreen.h"
#include "install/UninstallWindow.h"
#include "platform/HostPlatform.h"
#include "platform/PrefixSearch.h"

namespace {

bool Set(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

// Qt aborts when it finds no display; a missing display is the user's to know, with the way out.
bool DisplayFound(int argc, char** argv) {
  if (Set("DISPLAY") || Set("WAYLAND_DISPLAY") || Set("QT_QPA_PLATFORM")) return true;
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0) return true;
  return false;
}

// The installer works on the packages of its current folder: a package given moves it to the
// package's folder. False, with a message, when the path names nothing.
bool EnterFolderOf(const QString& argument) {
  namespace fs = std::filesystem;
  const fs::path path = fs::path(argument.toStdString());
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  fs::path folder = path;
  if (!fs::exists(status)) {
    const QString text = QStringLiteral("%1: no such file or folder").arg(argument);
    std::cerr << "installbulwix: " << text.toStdString() << '\n';
    QMessageBox::critical(nullptr, QString::fromLatin1(ApplicationTitle), text);
    return false;
  }
  if (!fs::is_directory(status)) folder = fs::absolute(path, ec).parent_path();
  if (::chdir(folder.c_str()) != 0) {
    const QString text = QStringLiteral("%1: cannot enter this folder").arg(QString::fromStdString(folder.string()));
    std::cerr << "installbulwix: " << text.toStdString() << '\n';
    QMessageBox::critical(nullptr, QString::fromLatin1(ApplicationTitle), text);
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (!DisplayFound(argc, argv)) {
    std::cerr << "installbulwix: no display was found (DISPLAY and WAYLAND_DISPLAY are not set).\n"
                 "To install without a window, use installbulwix-cli (see installbulwix-cli --help).\n";
    return 2;
  }
  // Qt takes its own options (-platform, ...) from the command line; what is left is the path.
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("installbulwix"));
  QApplication::setApplicationDisplayName(QString::fromLatin1(ApplicationTitle));
  QApplication::setWindowIcon(ApplicationIcon());
  // The run ends when the main form has closed, not when some dialog was the last window.
  QApplication::setQuitOnLastWindowClosed(false);
  // The buttons of message boxes and of the folder browser speak the desktop's language, as
  // native dialogs do (Qt's own translations, when they are installed).
  QTranslator qtTexts;
  if (qtTexts.load(QLocale::system(), QStringLiteral("qtbase"), QStringLiteral("_"),
                   QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    QApplication::installTranslator(&qtTexts);

  QStringList arguments = QApplication::arguments();
  // --uninstall [GAME FOLDER]: the uninstall window instead of an installation.
  const bool uninstall = arguments.size() >= 2 && arguments[1] == QStringLiteral("--uninstall");
  if (uninstall) arguments.removeAt(1);
  if (arguments.size() > 2) {
    std::cerr << "Usage: installbulwix [PACKAGE.Yrn | FOLDER]\n       installbulwix --uninstall [GAME FOLDER]\n";
    return 2;
  }
  if (!uninstall && arguments.size() == 2 && !EnterFolderOf(arguments[1])) return 2;

  int codePage = 1252;
  try {
    PrefixChoice prefix = ChooseWinePrefix(std::nullopt);
    for (const auto& line : prefix.skipped) std::cerr << "installbulwix: " << line << '\n';
    if (prefix.prefix.empty()) {
      const auto picked = AskWhichPrefix(prefix.candidates, uninstall);
      if (!picked) return 0;
      const GamePrefix& chosen = prefix.candidates[*picked];
      prefix.prefix = chosen.prefix;
      prefix.reason = "Wine prefix: " + chosen.prefix + " (chosen in the window of " +
                      std::to_string(prefix.candidates.size()) + " that hold the game; " + chosen.source + ")";
    }
    HostPlatform host(prefix.prefix);
    codePage = host.codePage;
    QtScreen screen(host.fs, codePage);
    Installer ctx(host.fs, host.registry, host.shell, screen);
    ctx.Log(prefix.reason);
    if (uninstall)
      return RunUninstallWindow(ctx, arguments.size() == 2 ? QFile::encodeName(arguments[1]).toStdString() : "");
    RunMainBlock(ctx);
    if (InstallationFailed(ctx)) return 1;
  } catch (const std::exception& e) {
    QMessageBox::critical(nullptr, QString::fromLatin1(ApplicationTitle), DecodeAnsi(e.what(), codePage));
    return 1;
  }
  return 0;
}
