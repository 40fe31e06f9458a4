#pragma once
// Asks which Wine prefix to install into (or uninstall from) when several hold the game.
#include <optional>
#include <vector>

#include "platform/PrefixSearch.h"

// The index of the prefix picked, or nothing when the user cancelled.
std::optional<std::size_t> AskWhichPrefix(const std::vector<GamePrefix>& candidates, bool uninstall = false);
