#include "app/MainBlock.h"

#include <memory>

#include "app/MultyL.h"
#include "app/engine.h"
#include "app/languag.h"
#include "install/Bulwix3.h"
#include "ui/Bulwix1.h"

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
