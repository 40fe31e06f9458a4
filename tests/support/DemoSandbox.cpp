/*
 * Runs the demo-sandbox and installbulwix-cli programs from the build tree with extra environment
 * variables. DemoSandbox keeps one root folder. Its constructor makes the scratch folder, then
 * runs demo-sandbox to build root/sandbox. After that, Install runs the installer with the
 * sandbox's packages folder as its working directory and its prefix as WINEPREFIX. Both programs
 * use the scratch folder as TMPDIR and HOME.
 */
#include "support/DemoSandbox.h"

#include <stdlib.h>

#include <optional>
#include <stdexcept>

#include "support/RarPackage.h"

namespace fs = std::filesystem;

int RunWithEnvironment(const std::vector<std::string>& argv, const std::vector<std::pair<std::string, std::string>>& env,
                       const fs::path& cwd, std::string* output) {
  // The child inherits the environment; this process's own is put back before returning.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
  for (const auto& [name, value] : env) {
    // The old value is copied into a std::string right away, because the setenv that follows may
    // invalidate the pointer getenv returned.
    const char* old = ::getenv(name.c_str());
    saved.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  int status = 0;
  try {
    status = RunProgram(argv, cwd, output);
  } catch (...) {
    // Restores every saved variable before rethrowing, so a failing RunProgram does not leave this
    // process with the child's TMPDIR or HOME.
    for (const auto& [name, value] : saved) value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
    throw;
  }
  for (const auto& [name, value] : saved) value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
  return status;
}

DemoSandbox::DemoSandbox(const fs::path& folder) : root_(folder) {
  // Scratch must exist before demo-sandbox runs, since TMPDIR and HOME point into it.
  fs::create_directories(Scratch());
  std::string out;
  // IB_BUILD_DIR is pasted onto the literal, so the program path is fixed when the test is built.
  const int rc = RunWithEnvironment({IB_BUILD_DIR "/demo/demo-sandbox", "make", (root_ / "sandbox").string()},
                                    {{"TMPDIR", Scratch().string()}, {"HOME", Scratch().string()}}, {}, &out);
  if (rc != 0) throw std::runtime_error("demo-sandbox make failed (" + std::to_string(rc) + "): " + out);
}

void DemoSandbox::Install() const {
  std::string out;
  // Runs in sandbox/packages, the folder the installer is started from, against the prefix
  // demo-sandbox made.
  const int rc = RunWithEnvironment({IB_BUILD_DIR "/src/cli/installbulwix-cli", "--files-language", "Deutsch"},
                                    {{"TMPDIR", Scratch().string()},
                                     {"HOME", Scratch().string()},
                                     {"WINEPREFIX", (root_ / "sandbox/prefix").string()}},
                                    root_ / "sandbox/packages", &out);
  if (rc != 0) throw std::runtime_error("installbulwix-cli failed (" + std::to_string(rc) + "): " + out);
}

fs::path DemoSandbox::Data() const { return root_ / "sandbox/prefix/drive_c/Games/Valmora III/Data"; }
