#pragma once
// What a player would find of an installation in a prefix, as a comparable value.
#include <filesystem>
#include <map>
#include <string>

using PrefixState = std::map<std::string, std::string>;

// Every file and folder below the prefix by relative path: registry files without their time
// stamps, shortcuts without the times of their targets; the logs and journals, the lock, the
// write test's UPDATE folder and the drive links left out.
PrefixState SnapshotPrefix(const std::filesystem::path& prefix);
// The paths two states differ in, for a failure message.
std::string PrefixDifference(const PrefixState& before, const PrefixState& after);
