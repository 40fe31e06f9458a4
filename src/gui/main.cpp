// installbulwix: the installer with its windows. Started from the folder that holds the packages;
// it reads no arguments of its own.
#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <QMessageBox>
#include <exception>

#include "app/Installer.h"
#include "app/MainBlock.h"
#include "gui/GuiText.h"
#include "gui/Pictures.h"
#include "gui/QtScreen.h"
#include "platform/HostPlatform.h"

int main(int argc, char** argv) {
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
  } catch (const std::exception& e) {
    QMessageBox::critical(nullptr, QString::fromLatin1(ApplicationTitle), DecodeAnsi(e.what(), codePage));
    return 1;
  }
  return 0;
}
