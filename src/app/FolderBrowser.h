#pragma once
// The folder browser as the installer opens it: near the game, with the prefix's drives at hand,
// rather than at the home folder where a game inside a Wine prefix is hidden.
#include <optional>
#include <string>

#include "app/Installer.h"

// Opens at the game folder's parent when a game folder is known, else at drive C:, else at the
// home folder; offers every drive of the machine and the game folder's parent.
FolderRequest FolderRequestFor(Installer& ctx, const std::string& prompt);

// Asks the screen for a folder with that request: a Windows path, or nothing when cancelled.
std::optional<std::string> BrowseForFolder(Installer& ctx, const std::string& prompt);
