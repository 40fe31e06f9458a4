#pragma once
// Package discovery, the information files, the write test and the member selection by folder:
// operations of the main form over the shared installer state.
#include <string>

#include "app/Installer.h"

// Finds the packages (*.Yrn) and fills PackageCount and PackageFile. False when none was found
// (after telling the user).
bool SearchNewResFile(Installer& ctx);
// Reads each package's inform.txt into the table. False when an information file is malformed:
// the user was told and the run must end through the stage sequence's clean-up.
bool ExtractInfoResFile(Installer& ctx);
// True when the first package's action.txt could be unpacked into folder (ends in a backslash).
bool CheckPath(Installer& ctx, const std::string& folder);
// OnListFile handler of the RAR component: selects the members below the folder FirstArgument.
void RARListFile(Installer& ctx, const RARHeaderDataEx& header);
