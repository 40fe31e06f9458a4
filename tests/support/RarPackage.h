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

// Runs a program with an argument list (no shell); returns its exit status.
int RunProgram(const std::vector<std::string>& argv, const std::filesystem::path& cwd = {},
               std::string* output = nullptr);
