#include "platform/WineRegistry.h"

#include <unistd.h>

#include <functional>
#include <optional>
#include <utility>

#include "platform/Codepage.h"
#include "platform/InstallError.h"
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

// Re-reads the file and replaces it with the text edit gives for it, unless edit gives none.
void Edit(const WineRegistry& reg, RootKey root,
          const std::function<std::optional<std::string>(const RegFile&)>& edit) {
  const std::string path = reg.FileOf(root);
  const std::string server = reg.RunningServerFolder();
  if (!server.empty())
    throw InstallError("Cannot write the registry file " + path +
                       ": Wine is running on the prefix " + reg.PrefixDir() + " (server " + server +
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
void Change(const WineRegistry& reg, RootKey root, const KeyPath& key, const std::vector<NewValue>& values) {
  Edit(reg, root, [&](const RegFile& f) { return WithValues(f, View(root, key, f), values, Now()); });
}

}  // namespace

struct WineRegistry::Cache {
  CachedFile files[2];
  CachedFile& Of(RootKey root) { return files[root == RootKey::LocalMachine ? 0 : 1]; }
};

class WineRegistryKey : public RegistryKey {
 public:
  WineRegistryKey(WineRegistry& reg, RootKey root, KeyPath path)
      : reg_(reg), root_(root), path_(std::move(path)) {}

  std::optional<std::string> ReadString(const std::string& name) override {
    const auto v = Find(name);
    if (!v || (v->kind != Kind::String && v->kind != Kind::ExpandString)) return std::nullopt;
    return ToAnsi(v->text, reg_.CodePage());
  }

  std::optional<std::uint32_t> ReadDword(const std::string& name) override {
    const auto v = Find(name);
    if (!v || v->kind != Kind::Dword) return std::nullopt;
    return v->dword;
  }

  void WriteString(const std::string& name, const std::string& value) override {
    Change(reg_, root_, path_, {{ToName(name, reg_.CodePage()), StringData(ToName(value, reg_.CodePage()))}});
  }

  void WriteDword(const std::string& name, std::uint32_t value) override {
    Change(reg_, root_, path_, {{ToName(name, reg_.CodePage()), DwordData(value)}});
  }

  std::optional<std::string> ReadRaw(const std::string& name) override {
    const auto file = LoadForRead(reg_.cache_->Of(root_), reg_.FileOf(root_));
    const auto v = FindValue(*file, View(root_, path_, *file), ToName(name, reg_.CodePage()));
    if (!v) return std::nullopt;
    return ValueData(*file, *v);
  }

  void WriteRaw(const std::string& name, const std::string& raw) override {
    std::string data = raw;
    if (data.empty() || data.back() != '\n') data += '\n';
    Change(reg_, root_, path_, {{ToName(name, reg_.CodePage()), data}});
  }

  void DeleteValue(const std::string& name) override {
    const Name n = ToName(name, reg_.CodePage());
    Edit(reg_, root_, [&](const RegFile& f) { return WithoutValue(f, View(root_, path_, f), n); });
  }

 private:
  std::optional<Value> Find(const std::string& name) {
    const auto file = LoadForRead(reg_.cache_->Of(root_), reg_.FileOf(root_));
    return FindValue(*file, View(root_, path_, *file), ToName(name, reg_.CodePage()));
  }

  WineRegistry& reg_;
  RootKey root_;
  KeyPath path_;  // as the program names it; the 64-bit view is applied per file
};

WineRegistry::WineRegistry(std::string prefixDir, int codePage)
    : prefix_(std::move(prefixDir)), codePage_(codePage), cache_(std::make_shared<Cache>()) {}

std::string WineRegistry::FileOf(RootKey root) const {
  std::string folder = prefix_;
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder + (root == RootKey::LocalMachine ? "system.reg" : "user.reg");
}

std::string WineRegistry::RunningServerFolder() const { return winereg::RunningServerFolder(prefix_); }

std::unique_ptr<RegistryKey> WineRegistry::OpenKey(RootKey root, const std::string& path, bool create) {
  KeyPath key = SplitPath(ToName(path, codePage_));
  {
    const auto file = LoadForRead(cache_->Of(root), FileOf(root));
    if (KeyExists(*file, View(root, key, *file))) return std::make_unique<WineRegistryKey>(*this, root, std::move(key));
  }
  if (!create) return nullptr;
  Change(*this, root, key, {});
  return std::make_unique<WineRegistryKey>(*this, root, std::move(key));
}

void WineRegistry::WriteValues(RootKey root, const std::string& path, const std::vector<RegistryValue>& values) {
  std::vector<NewValue> lines;
  lines.reserve(values.size());
  for (const auto& v : values) {
    const auto* text = std::get_if<std::string>(&v.data);
    lines.push_back({ToName(v.name, codePage_),
                     text != nullptr ? StringData(ToName(*text, codePage_)) : DwordData(std::get<std::uint32_t>(v.data))});
  }
  try {
    Change(*this, root, SplitPath(ToName(path, codePage_)), lines);
  } catch (const InstallError& e) {
    // None of them was written: the first is the one the installer stopped at.
    if (values.empty()) throw;
    throw InstallError("Cannot write the registry value \"" + values.front().name + "\" of " + path + ": " + e.what());
  }
}

void WineRegistry::DeleteKey(RootKey root, const std::string& path) {
  const KeyPath key = SplitPath(ToName(path, codePage_));
  if (key.empty()) return;
  Edit(*this, root, [&](const RegFile& f) { return WithoutEmptyKey(f, View(root, key, f)); });
}

std::optional<std::string> WineRegistry::WhyNotWritable(RootKey root) {
  const std::string path = FileOf(root);
  if (const std::string server = RunningServerFolder(); !server.empty())
    return "Wine is running on the prefix " + prefix_ + " (server " + server +
           "). Close the Wine programs or run \"wineserver -k\", then try again.";
  const auto file = LoadForRead(cache_->Of(root), path);
  if (file->exists && !file->recognised) return path + " is not a Wine registry file";
  const std::string folder = prefix_.empty() ? std::string(".") : prefix_;
  if (::access(folder.c_str(), F_OK) == 0 && ::access(folder.c_str(), W_OK | X_OK) != 0)
    return "the prefix folder " + prefix_ + " cannot be written";
  return std::nullopt;
}
