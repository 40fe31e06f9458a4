#pragma once
// The action script of a component: its [INSTALL] commands and its [REGEDIT] values, with the
// argument splitting, shortcuts and program starts they use. Operations of the main form.
#include <cstdint>
#include <string>

#include "app/Installer.h"
#include "platform/InstallError.h"

// Thrown when the user chose Cancel in an asking SRCH: the installation stops there.
class InstallCancelled : public InstallError {
 public:
  using InstallError::InstallError;
};

// Runs TempPath + LanguagePrefix + "action.txt". UNRA by folder relies on ctx.RAR.OnListFile being
// bound to RARListFile (the main form binds it). Throws InstallError (the run aborts) or
// InstallCancelled (the user stopped the installation in an asking SRCH).
void ActionList(Installer& ctx);
// Runs one [INSTALL] command line.
void Excutor(Installer& ctx, const std::string& line);
// Splits one registry value line into FirstArgument (name), SecondArgument (data) and PathToken
// (type letter).
void ParseRegistryLine(Installer& ctx, const std::string& line);
// The text up to its last "." and the three characters after it (unchanged without a ".").
std::string TrimEntryName(const std::string& text);
// Splits a command line whose first argument opens with a double quote at position start (1-based)
// into FirstArgument, PathToken and SecondArgument, logging each.
void ExtractArguments(Installer& ctx, std::string line, int start);
// A link named name + ".lnk" to target on the desktop (PathToken "I") or in the program group
// (PathToken "P"); the shell folders are read afresh from the current user's registry.
void CreateShortcut(Installer& ctx, const std::string& target, const std::string& name);
// Starts a program or opens a document without waiting; parameters and showMode are not used.
// Returns above 32 when it started, as the shell does.
std::intptr_t ExecuteFile(Installer& ctx, const std::string& fileName, const std::string& parameters,
                          const std::string& folder, int showMode);
