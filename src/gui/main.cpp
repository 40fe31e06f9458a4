// installbulwix: the installer with its windows. Started from the folder that holds the packages;
// it reads no arguments of its own.
#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <QMessageBox>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>

#include "app/Installer.h"
#include "app/MainBlock.h"
#include "gui/GuiText.h"
#include "gui/Pictures.h"
#include "gui/QtScreen.h"
#include "platform/HostPlatform.h"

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

}  // namespace

int main(int argc, char** argv) {
  if (!DisplayFound(argc, argv)) {
    std::cerr << "installbulwix: no display was found (DISPLAY and WAYLAND_DISPLAY are not set).\n"
                 "To install without a window, use installbulwix-cli (see installbulwix-cli --help).\n";
    return 2;
  }
  // Qt takes its own options (-platform, ...) from the command line; the installer looks at none.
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

  int codePage = 1252;
  try {
    HostPlatform host;
    codePage = host.codePage;
    QtScreen screen(host.fs, codePage);
    Installer ctx(host.fs, host.registry, host.shell, screen);
    RunMainBlock(ctx);
    if (InstallationFailed(ctx)) return 1;
  } catch (const std::exception& e) {
    QMessageBox::critical(nullptr, QString::fromLatin1(ApplicationTitle), DecodeAnsi(e.what(), codePage));
    return 1;
  }
  return 0;
}
