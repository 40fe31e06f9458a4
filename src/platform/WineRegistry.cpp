#include "platform/WineRegistry.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <thread>
#include <utility>

#include "platform/Cancellation.h"
#include "platform/Codepage.h"
#include "platform/InstallError.h"
#include "platform/LinuxShell.h"
#include "platform/WineRegedit.h"
#include "platform/WineRegistryFile.h"
#include "platform/WineRegistryFormat.h"

using namespace winereg;

namespace {

Name ToName(const std::string& ansi, int codePage) { return Utf8ToUtf16(AnsiToUtf8(ansi, codePage)); }

std::string ToAnsi(const Name& name, int codePage) { return Utf8ToAnsi(Utf16ToUtf8(name), codePage); }

struct CachedFile {
  FileVersion version;
  std::shared_ptr<const RegFile> file;
};

// The parsed file, parsed again only when it changed. An unreadable file reads as an empty
// registry; the write that needs it reports the error.
std::shared_ptr<const RegFile> LoadForRead(CachedFile& cache, const std::string& path) {
  static const auto empty = std::make_shared<const RegFile>();
  if (!cache.file) cache.version = {};  // nothing kept to stand for an unchanged file
  std::string content;
  switch (ReadIfChanged(path, cache.version, content)) {
    case Freshness::Missing:
      cache.file = nullptr;
      return empty;
    case Freshness::Unchanged:
      if (cache.file) return cache.file;
      break;
    case Freshness::Read:
      break;
  }
  cache.file = std::make_shared<const RegFile>(Parse(content));
  return cache.file;
}

}  // namespace

struct WineRegistry::Cache {
  CachedFile files[2];
  CachedFile& Of(RootKey root) { return files[root == RootKey::LocalMachine ? 0 : 1]; }
};

// What the keys and the helpers below need of the registry.
class WineRegistryAccess {
 public:
  static std::shared_ptr<const RegFile> Load(const WineRegistry& reg, RootKey root) {
    return LoadForRead(reg.cache_->Of(root), reg.FileOf(root));
  }

  // Wine's regedit, when a server holds the prefix and Wine is installed: the way of every change
  // and read then.
  // A run that finds no client talking to the server throws WineClientMismatch; the change then
  // goes the way of the files.
  static std::optional<Regedit> Live(const WineRegistry& reg) {
    const std::string server = reg.RunningServerFolder();
    if (server.empty()) return std::nullopt;
    std::string wine = reg.Client().Program(server);
    if (wine.empty()) return std::nullopt;
    Regedit regedit(std::move(wine), reg.prefix_, reg.WorkFolder());
    regedit.OnMismatch([&reg, server](const std::string& failed, const std::string& output) {
      return reg.Client().Next(server, failed, output);
    });
    return regedit;
  }

  // Makes a change through Wine's regedit while a server holds the prefix. False when it is to be
  // made in the files instead: no server, no wine, or none that talks to the server.
  static bool ThroughWine(const WineRegistry& reg, const std::function<void(Regedit&)>& change) {
    auto regedit = Live(reg);
    if (!regedit) return false;
    try {
      change(*regedit);
      return true;
    } catch (const WineClientMismatch&) {
      return false;  // the files, once the server has ended
    }
  }

  // The key's full name for regedit, in the view this 32-bit program has of the prefix.
  static Name FullName(const WineRegistry& reg, RootKey root, const KeyPath& key) {
    return RegKeyName(root, View(root, key, *Load(reg, root)));
  }

  // Sets and deletes values of a key, made when missing, in one import, and reads the key back
  // to confirm them. path names the key in messages.
  static ExportedKey ChangeThroughWine(const WineRegistry& reg, Regedit& regedit, RootKey root, const KeyPath& key,
                                       const std::vector<RegChange>& changes, const std::string& path) {
    const Name name = FullName(reg, root, key);
    regedit.Import(RegFileText(name, changes));
    auto shown = regedit.Export(name);
    if (!shown) throw InstallError("Wine's regedit did not make the registry key " + path);
    for (std::size_t i = 0; i < changes.size(); ++i) {
      const RegChange& c = changes[i];
      // A name given twice takes its later data.
      const bool later = std::any_of(changes.begin() + static_cast<std::ptrdiff_t>(i) + 1, changes.end(),
                                     [&](const RegChange& o) { return SameName(o.name, c.name); });
      if (later) continue;
      const TypedData* now = shown->Find(c.name);
      if (c.data ? now != nullptr && ShowsAs(*c.data, *now) : now == nullptr) continue;
      throw InstallError("Wine's regedit did not " + std::string(c.data ? "write" : "remove") + " the value \"" +
                         ToAnsi(c.name, reg.codePage_) + "\" of " + path + ": it reads back otherwise");
    }
    return std::move(*shown);
  }

  // Re-reads the file and replaces it with the text edit gives for it, unless edit gives none.
  // While a server holds the prefix, a change waits for it to end.
  static void Edit(const WineRegistry& reg, RootKey root,
                   const std::function<std::optional<std::string>(const RegFile&)>& edit) {
    const std::string path = reg.FileOf(root);
    if (!reg.RunningServerFolder().empty()) {
      // Nothing to change: nothing to wait for.
      const auto current = Load(reg, root);
      const RegFile empty = Parse(NewFile(root));
      if (current->recognised && !edit(current->exists ? *current : empty)) return;
      reg.WaitForServer();
    }
    const std::string server = reg.RunningServerFolder();
    if (!server.empty())
      throw InstallError("Cannot write the registry file " + path + ": Wine is running on the prefix " +
                         reg.PrefixDir() + " (server " + server +
                         "). Close the Wine programs or run \"wineserver -k\", then try again.");
    FileChange change(path);
    RegFile f = Parse(change.Read());
    if (!f.recognised)
      throw InstallError("Cannot write the registry file " + path +
                         ": it is not a Wine registry file, so it was left as it is");
    if (!f.exists) f = Parse(NewFile(root));
    if (const auto content = edit(f)) change.Replace(*content);
  }

  // Sets the values in the key (mapped to the file's view), unless the file already holds them.
  static void Change(const WineRegistry& reg, RootKey root, const KeyPath& key, const std::vector<NewValue>& values) {
    Edit(reg, root, [&](const RegFile& f) { return WithValues(f, View(root, key, f), values, Now()); });
  }

  static int CodePage(const WineRegistry& reg) { return reg.codePage_; }
  static void Report(const WineRegistry& reg, const std::string& line) { reg.Report(line); }
};

using Access = WineRegistryAccess;

class WineRegistryKey : public RegistryKey {
 public:
  // live: the key as Wine showed it, when it was read through Wine.
  WineRegistryKey(WineRegistry& reg, RootKey root, KeyPath path, std::string pathText,
                  std::optional<ExportedKey> live = std::nullopt)
      : reg_(reg), root_(root), path_(std::move(path)), pathText_(std::move(pathText)), live_(std::move(live)) {}

  std::optional<std::string> ReadString(const std::string& name) override {
    if (live_) {
      const TypedData* d = live_->Find(ToName(name, reg_.CodePage()));
      const auto text = d != nullptr ? TextOf(*d) : std::nullopt;
      if (!text) return std::nullopt;
      return ToAnsi(*text, reg_.CodePage());
    }
    const auto v = Find(name);
    if (!v || (v->kind != Kind::String && v->kind != Kind::ExpandString)) return std::nullopt;
    return ToAnsi(v->text, reg_.CodePage());
  }

  std::optional<std::uint32_t> ReadDword(const std::string& name) override {
    if (live_) {
      const TypedData* d = live_->Find(ToName(name, reg_.CodePage()));
      if (d == nullptr || d->type != kRegDword || d->bytes.size() != 4) return std::nullopt;
      std::uint32_t v = 0;
      for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(d->bytes[static_cast<std::size_t>(i)]);
      return v;
    }
    const auto v = Find(name);
    if (!v || v->kind != Kind::Dword) return std::nullopt;
    return v->dword;
  }

  void WriteString(const std::string& name, const std::string& value) override {
    const Name text = ToName(value, reg_.CodePage());
    Set(name, TextData(text), StringData(text));
  }

  void WriteDword(const std::string& name, std::uint32_t value) override {
    Set(name, NumberData(value), DwordData(value));
  }

  std::optional<std::string> ReadRaw(const std::string& name) override {
    if (live_) {
      const TypedData* d = live_->Find(ToName(name, reg_.CodePage()));
      if (d == nullptr) return std::nullopt;
      return EncodeFileData(*d);
    }
    const auto file = Access::Load(reg_, root_);
    const auto v = FindValue(*file, View(root_, path_, *file), ToName(name, reg_.CodePage()));
    if (!v) return std::nullopt;
    return ValueData(*file, *v);
  }

  void WriteRaw(const std::string& name, const std::string& raw) override {
    std::string data = raw;
    if (data.empty() || data.back() != '\n') data += '\n';
    Set(name, DecodeFileData(data), data);
  }

  void DeleteValue(const std::string& name) override {
    const Name n = ToName(name, reg_.CodePage());
    if (Access::ThroughWine(reg_, [&](Regedit& regedit) {
          if (live_ && live_->Find(n) == nullptr) return;
          live_ = Access::ChangeThroughWine(reg_, regedit, root_, path_, {{n, std::nullopt}}, pathText_);
          Access::Report(reg_, "Registry value \"" + name + "\" of " + pathText_ + " removed through Wine's regedit");
        }))
      return;
    live_.reset();
    Access::Edit(reg_, root_, [&](const RegFile& f) { return WithoutValue(f, View(root_, path_, f), n); });
  }

 private:
  // Sets a value: through Wine while a server holds the prefix (typed), else in the file (fileData).
  void Set(const std::string& name, const std::optional<TypedData>& typed, const std::string& fileData) {
    const Name n = ToName(name, reg_.CodePage());
    if (Access::ThroughWine(reg_, [&](Regedit& regedit) {
          if (!typed)
            throw InstallError("The registry value \"" + name + "\" of " + pathText_ +
                               " cannot be written through Wine's regedit: its data is not understood");
          if (live_ && live_->Find(n) != nullptr && *live_->Find(n) == *typed) return;
          live_ = Access::ChangeThroughWine(reg_, regedit, root_, path_, {{n, *typed}}, pathText_);
          Access::Report(reg_, "Registry value \"" + name + "\" of " + pathText_ + " written through Wine's regedit");
        }))
      return;
    live_.reset();
    Access::Change(reg_, root_, path_, {{n, fileData}});
  }

  std::optional<Value> Find(const std::string& name) {
    const auto file = Access::Load(reg_, root_);
    return FindValue(*file, View(root_, path_, *file), ToName(name, reg_.CodePage()));
  }

  WineRegistry& reg_;
  RootKey root_;
  KeyPath path_;          // as the program names it; the 64-bit view is applied per file
  std::string pathText_;  // the same, for messages
  std::optional<ExportedKey> live_;
};

WineRegistry::WineRegistry(std::string prefixDir, int codePage)
    : prefix_(std::move(prefixDir)), codePage_(codePage), cache_(std::make_shared<Cache>()) {}

std::string WineRegistry::FileOf(RootKey root) const {
  std::string folder = prefix_;
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder + (root == RootKey::LocalMachine ? "system.reg" : "user.reg");
}

std::string WineRegistry::RunningServerFolder() const { return winereg::RunningServerFolder(prefix_); }

std::string WineRegistry::WineProgram() const {
  if (!wine_) wine_ = FindProgramOnPath("wine");
  return *wine_;
}

WineClient& WineRegistry::Client() const {
  if (!client_) client_.emplace(WineProgram());
  client_->SetReport([this](const std::string& line) { Report(line); });
  return *client_;
}

std::string WineRegistry::WorkFolder() const {
  if (!workFolder_.empty()) return workFolder_;
  const char* tmp = std::getenv("TMPDIR");
  return tmp != nullptr && *tmp == '/' ? std::string(tmp) : std::string("/tmp");
}

void WineRegistry::Report(const std::string& line) const {
  if (report_) report_(line);
}

void WineRegistry::WaitForServer() const {
  std::string server = RunningServerFolder();
  if (server.empty()) return;
  const std::string seconds = std::to_string((patience_.count() + 999) / 1000);
  std::string why = Client().WhyNone(server);
  if (why.empty()) why = "no wine program was found to write through it";
  else Report("Wine's regedit cannot be used: " + why);
  Report("Waiting up to " + seconds + " s for Wine to close: the registry is written when it has");
  const auto deadline = std::chrono::steady_clock::now() + patience_;
  while (!server.empty() && std::chrono::steady_clock::now() < deadline) {
    ThrowIfCancelled();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    server = RunningServerFolder();
  }
  if (!server.empty())
    throw InstallError("Wine is running on the prefix " + prefix_ + " (server " + server + ") and did not close within " +
                       seconds + " s, and " + why + ". Close the Wine programs or run \"wineserver -k\", then try again.");
  Report("Wine has closed: the registry files are written directly");
}

std::unique_ptr<RegistryKey> WineRegistry::OpenKey(RootKey root, const std::string& path, bool create) {
  KeyPath key = SplitPath(ToName(path, codePage_));
  if (auto regedit = Access::Live(*this)) {
    try {
      auto shown = regedit->Export(Access::FullName(*this, root, key));
      if (!shown && create) shown = Access::ChangeThroughWine(*this, *regedit, root, key, {}, path);
      if (!shown) return nullptr;
      return std::make_unique<WineRegistryKey>(*this, root, std::move(key), path, std::move(shown));
    } catch (const InstallInterrupted&) {
      throw;
    } catch (const WineClientMismatch&) {
      // No wine talks to the server: the files, as Wine last saved them (a change waits for it).
    } catch (const InstallError&) {
      if (create) throw;
      // Reading goes on in the files, as Wine last saved them.
    }
  }
  {
    const auto file = Access::Load(*this, root);
    if (KeyExists(*file, View(root, key, *file)))
      return std::make_unique<WineRegistryKey>(*this, root, std::move(key), path);
  }
  if (!create) return nullptr;
  Access::Change(*this, root, key, {});
  return std::make_unique<WineRegistryKey>(*this, root, std::move(key), path);
}

void WineRegistry::WriteValues(RootKey root, const std::string& path, const std::vector<RegistryValue>& values) {
  const KeyPath key = SplitPath(ToName(path, codePage_));
  try {
    if (Access::ThroughWine(*this, [&](Regedit& regedit) {
          std::vector<RegChange> changes;
          changes.reserve(values.size());
          for (const auto& v : values) {
            const auto* text = std::get_if<std::string>(&v.data);
            changes.push_back({ToName(v.name, codePage_), text != nullptr ? TextData(ToName(*text, codePage_))
                                                                          : NumberData(std::get<std::uint32_t>(v.data))});
          }
          Access::ChangeThroughWine(*this, regedit, root, key, changes, path);
          Report("Registry values of " + path + " written through Wine's regedit: Wine is running on the prefix");
        }))
      return;
    std::vector<NewValue> lines;
    lines.reserve(values.size());
    for (const auto& v : values) {
      const auto* text = std::get_if<std::string>(&v.data);
      lines.push_back({ToName(v.name, codePage_), text != nullptr ? StringData(ToName(*text, codePage_))
                                                                  : DwordData(std::get<std::uint32_t>(v.data))});
    }
    Access::Change(*this, root, key, lines);
  } catch (const InstallInterrupted&) {
    throw;
  } catch (const InstallError& e) {
    // None of them was written: the first is the one the installer stopped at.
    if (values.empty()) throw;
    throw InstallError("Cannot write the registry value \"" + values.front().name + "\" of " + path + ": " + e.what());
  }
}

void WineRegistry::DeleteKey(RootKey root, const std::string& path) {
  const KeyPath key = SplitPath(ToName(path, codePage_));
  if (key.empty()) return;
  if (Access::ThroughWine(*this, [&](Regedit& regedit) {
        const Name name = Access::FullName(*this, root, key);
        const auto shown = regedit.Export(name);
        if (!shown || !shown->values.empty() || shown->hasSubkeys) return;
        regedit.Import(RegFileText(name, {}, true));
        if (regedit.Export(name)) throw InstallError("Wine's regedit did not remove the registry key " + path);
        Report("Registry key " + path + " removed through Wine's regedit");
      }))
    return;
  Access::Edit(*this, root, [&](const RegFile& f) { return WithoutEmptyKey(f, View(root, key, f)); });
}

std::optional<std::string> WineRegistry::WhyNotWritable(RootKey root) {
  const std::string path = FileOf(root);
  // While a server holds the prefix, values go through Wine; without Wine, a write waits for the
  // server to end and then needs the files as below.
  if (const std::string server = RunningServerFolder(); !server.empty() && !Client().Program(server).empty())
    return std::nullopt;
  const auto file = Access::Load(*this, root);
  if (file->exists && !file->recognised) return path + " is not a Wine registry file";
  const std::string folder = prefix_.empty() ? std::string(".") : prefix_;
  if (::access(folder.c_str(), F_OK) == 0 && ::access(folder.c_str(), W_OK | X_OK) != 0)
    return "the prefix folder " + prefix_ + " cannot be written";
  return std::nullopt;
}
