#include "app/MainBlock.h"

#include <memory>

#include "app/FilesLanguageDialog.h"
#include "app/MainForm.h"
#include "app/InterfaceLanguageDialog.h"
#include "install/InstallWindow.h"
#include "ui/WelcomeScreen.h"

const char* const ApplicationTitle = "Installing Yrn...";

void RunMainBlock(Installer& ctx) {
  TInstallBulwix mainForm(ctx);
  // Created with the others, as the program always did; the stage sequence shows fresh ones.
  Tbulwix_1 bulwix1(ctx);
  TBulwixInstall bulwixInstall(ctx);
  mainForm.lang = std::make_unique<Tlang>(ctx);
  mainForm.Yrnlang = std::make_unique<TYrnlang>(ctx);
  ctx.screen.RunMainForm(mainForm);
}

bool InstallationFailed(const Installer& ctx) {
  for (const auto& line : ctx.state.InstallLog.Lines())
    if (line == "End installing with error") return true;
  return false;
}
