#pragma once
// The one QApplication of a window test program, made on first use. Qt's configuration and runtime
// folders are kept in a temporary folder of the program's own, so that a test writes nothing into
// the user's settings or /tmp.
#include <stdlib.h>

#include <QApplication>
#include <QTimer>
#include <filesystem>
#include <functional>

#include "app/MainBlock.h"
#include "gui/QtScreen.h"
#include "support/TempDir.h"

inline void EnsureApplication(const char* programName) {
  static TempDir config;
  static int argc = 1;
  static std::string name = programName;
  static char* argv[] = {name.data(), nullptr};
  // Lives until the process ends: widgets of failed tests may still refer to it.
  static QApplication* app = [] {
    namespace fs = std::filesystem;
    ::setenv("XDG_CONFIG_HOME", config.str().c_str(), 1);
    fs::create_directory(config.path() / "runtime");
    fs::permissions(config.path() / "runtime", fs::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", (config.path() / "runtime").c_str(), 1);
    auto* a = new QApplication(argc, argv);
    QApplication::setApplicationDisplayName(QString::fromLatin1(ApplicationTitle));
    QApplication::setQuitOnLastWindowClosed(false);
    return a;
  }();
  (void)app;
}

// Runs show, which opens a window of screen modally, with drive called inside its loop once the
// view is up. False when the window was still open after timeoutMs (it is then abandoned).
inline bool DriveWindow(QtScreen& screen, std::function<void(WindowView&)> drive, int timeoutMs,
                        const std::function<void()>& show) {
  screen.onShown = std::move(drive);
  bool stuck = false;
  QTimer watchdog;
  watchdog.setSingleShot(true);
  QObject::connect(&watchdog, &QTimer::timeout, [&] {
    stuck = true;
    QCoreApplication::exit(1);
  });
  watchdog.start(timeoutMs);
  show();
  screen.onShown = nullptr;
  return !stuck;
}
