#pragma once
// Shared pieces of the fuzz targets: a sandbox folder for the whole process, an installer context
// over it, and the check that turns a broken promise into a crash libFuzzer reports.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "app/Installer.h"
#include "platform/InstallError.h"
#include "platform/LinuxFileSystem.h"
#include "support/NullPlatform.h"
#include "support/ScriptedScreen.h"
#include "support/TempDir.h"

// A broken promise of the code under test: report it as a crash.
#define FUZZ_CHECK(cond, what)                                                   \
  do {                                                                           \
    if (!(cond)) {                                                               \
      std::fprintf(stderr, "FUZZ_CHECK failed at %s:%d: %s\n", __FILE__, __LINE__, \
                   std::string(what).c_str());                                   \
      std::abort();                                                              \
    }                                                                            \
  } while (0)

inline std::string Bytes(const std::uint8_t* data, std::size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

// A file system that refuses every path outside one host folder, so that no input can make the
// code under test touch anything else (Z: is the host's root). The check runs on the host path
// the adapter resolved, symbolic links followed. Where the input itself names the paths (an
// action script), a path outside is refused with an error; where the code under test chooses
// them (archive writers), reaching outside is a finding and aborts.
class JailFileSystem : public LinuxFileSystem {
 public:
  enum class Escape { Refuse, Abort };
  JailFileSystem(const std::filesystem::path& jail, Escape escape, const std::string& prefix = "",
                 int codePage = 1252)
      : LinuxFileSystem(prefix, codePage), jail_(std::filesystem::canonical(jail).string()), escape_(escape) {}

  std::string ToHost(const std::string& path) override {
    const std::string host = LinuxFileSystem::ToHost(path);
    if (!Inside(host)) {
      FUZZ_CHECK(escape_ == Escape::Refuse, "the code reached outside its folders: " + path + " -> " + host);
      throw InstallError("Outside the fuzz sandbox: " + path);
    }
    return host;
  }

  bool Inside(const std::string& host) const {
    std::error_code ec;
    std::string resolved = std::filesystem::weakly_canonical(host, ec).string();
    // A name too long for the host cannot be resolved; nothing can be made under it either, so
    // the path as written is what counts.
    if (ec) resolved = std::filesystem::path(host).lexically_normal().string();
    return resolved == jail_ || (resolved.size() > jail_.size() && resolved.compare(0, jail_.size(), jail_) == 0 &&
                                 resolved[jail_.size()] == '/');
  }

 private:
  std::string jail_;
  Escape escape_;
};

// Windows path of a host folder (Z: is the root), ending in a backslash.
inline std::string WinFolder(const std::filesystem::path& host) {
  std::string s = "Z:" + host.string();
  for (char& c : s)
    if (c == '/') c = '\\';
  if (s.back() != '\\') s += '\\';
  return s;
}

// Empties a folder, keeping it.
inline void EmptyFolder(const std::filesystem::path& folder) {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec)) std::filesystem::remove_all(e.path(), ec);
}

// Every entry below a folder, by path relative to it: a file's content, or "<dir>" for a folder
// ("<link>" for a symbolic link). Entries below skip (relative, no trailing slash) are left out.
inline std::map<std::string, std::string> TreeOf(const std::filesystem::path& folder, const std::string& skip = "") {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> tree;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const std::string rel = fs::relative(it->path(), folder).string();
    if (!skip.empty() && (rel == skip || rel.rfind(skip + "/", 0) == 0)) {
      if (it->is_directory(ec)) it.disable_recursion_pending();
      continue;
    }
    if (it->is_symlink(ec)) tree[rel] = "<link>";
    else if (it->is_directory(ec)) tree[rel] = "<dir>";
    else tree[rel] = ReadHostFile(it->path());
  }
  return tree;
}

// The pieces every target needs: a sandbox folder and an installer on the plain Linux adapter.
// One per process; each input resets what it uses.
struct FuzzWorld {
  TempDir sandbox;
  std::filesystem::path temp = sandbox.path() / "temp";
  std::filesystem::path game = sandbox.path() / "game";
  // The current folder is the sandbox, so relative paths stay in it too.
  bool inSandbox = [this] {
    std::filesystem::current_path(sandbox.path());
    return true;
  }();
  JailFileSystem fs;
  ScriptedScreen screen;
  NullRegistry registry;
  NullShell shell;
  std::unique_ptr<Installer> ctx;

  explicit FuzzWorld(JailFileSystem::Escape escape = JailFileSystem::Escape::Abort)
      : fs(sandbox.path(), escape) {
    std::filesystem::create_directories(temp);
    std::filesystem::create_directories(game / "Data");
    Reset();
  }

  // The context with its state as at the start of a run (log, lists and globals empty), TempPath
  // and GamePath set. The context itself, with its large buffers, lives for the whole process.
  Installer& Reset() {
    if (!ctx) ctx = std::make_unique<Installer>(fs, registry, shell, screen);
    screen.boxes.clear();
    ctx->state = InstallerState{};
    ctx->action = ActionState{};
    WorkState& w = ctx->work;
    w.LanguagePrefix = "";
    w.ProgressInterval = 1;
    w.ProgressStep = 1;
    w.PictureNames.fill(std::string());
    w.PictureCount = 0;
    w.PictureIndex = 1;
    w.CurrentFile.clear();
    w.CurrentStep.clear();
    ctx->RAR.FilesToExtract.Clear();
    ctx->RAR.ArchiveName.clear();
    ctx->RAR.OnListFile = nullptr;
    ctx->state.TempPath = WinFolder(temp);
    ctx->state.GamePath() = WinFolder(game);
    ctx->state.MessageTable = DefaultMessageTable();
    ctx->RAR.TargetDir = ctx->state.TempPath;
    return *ctx;
  }
};
