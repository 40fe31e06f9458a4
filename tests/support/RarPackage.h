#pragma once
// Builds real RAR archives with the `rar` program, for packages made at test time.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

struct RarMember {
  std::string name;     // stored name, '/' or '\\' as folder separator
  std::string content;
};

// Makes archive (a host path) holding the members; extra arguments go to `rar a` (e.g. "-s",
// "-m0", "-hpSECRET"). Throws std::runtime_error when rar fails.
void MakeRar(const std::filesystem::path& archive, const std::vector<RarMember>& members,
             const std::vector<std::string>& extraArgs = {});

// Makes a volume set of the members with `rar a -v<volumeSize>` in folder, its volumes named
// stem.part1<ext>, stem.part2<ext>, ... (rar itself ends each name with .rar; the library finds
// the next volume by its number whatever the ending). Returns the volumes in order.
std::vector<std::filesystem::path> MakeRarVolumes(const std::filesystem::path& folder, const std::string& stem,
                                                  const std::string& ext, const std::vector<RarMember>& members,
                                                  const std::string& volumeSize);

// Runs a program with an argument list (no shell); returns its exit status.
int RunProgram(const std::vector<std::string>& argv, const std::filesystem::path& cwd = {},
               std::string* output = nullptr);
