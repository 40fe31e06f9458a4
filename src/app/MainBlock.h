#pragma once
// The program's main block, shared by the Qt program and the command-line program.
#include "app/Installer.h"

// The application title.
extern const char* const ApplicationTitle;

// Creates the forms in the order TInstallBulwix (the main form), Tbulwix_1, TBulwixInstall, Tlang,
// TYrnlang and runs the main form on ctx.screen until it has closed.
void RunMainBlock(Installer& ctx);

// True when the run's log says the installation ended with an error (the programs' exit status).
bool InstallationFailed(const Installer& ctx);
