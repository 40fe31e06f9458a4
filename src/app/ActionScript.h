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

void ActionList(Installer& ctx);
void Excutor(Installer& ctx, const std::string& line);
// Splits one registry value line into FirstArgument (name), SecondArgument (data) and PathToken
// (type letter).
void ParseRegistryLine(Installer& ctx, const std::string& line);
std::string TrimEntryName(const std::string& text);
void ExtractArguments(Installer& ctx, std::string line, int start);
void CreateShortcut(Installer& ctx, const std::string& target, const std::string& name);
std::intptr_t ExecuteFile(Installer& ctx, const std::string& fileName, const std::string& parameters,
                          const std::string& folder, int showMode);
