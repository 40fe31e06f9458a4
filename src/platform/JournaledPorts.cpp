#include "platform/JournaledPorts.h"

#include <sys/stat.h>
#include <unistd.h>

#include "platform/Cancellation.h"
#include "platform/InstallError.h"

namespace {

// A file open for reading and writing in place: the bytes each write or truncation is about to
// change are kept in the journal first.
class JournaledFile : public File {
 public:
  JournaledFile(std::unique_ptr<File> inner, UndoJournal& journal, std::string host)
      : inner_(std::move(inner)), journal_(journal), host_(std::move(host)) {}
  std::size_t Read(void* buffer, std::size_t count) override { return inner_->Read(buffer, count); }
  std::size_t Write(const void* buffer, std::size_t count) override {
    journal_.BeforeWrite(host_, inner_->Position(), count);
    return inner_->Write(buffer, count);
  }
  void Seek(std::uint64_t position) override { inner_->Seek(position); }
  void SeekEnd() override { inner_->SeekEnd(); }
  std::uint64_t Position() override { return inner_->Position(); }
  std::uint64_t Size() override { return inner_->Size(); }
  void Truncate(std::uint64_t size) override {
    journal_.BeforeTruncate(host_, size);
    inner_->Truncate(size);
  }
  void Flush() override { inner_->Flush(); }
  void Close() override { inner_->Close(); }
  void CloseWithoutWaiting() override { inner_->CloseWithoutWaiting(); }

 private:
  std::unique_ptr<File> inner_;
  UndoJournal& journal_;
  std::string host_;
};

bool ExistsOnHost(const std::string& host) {
  struct stat st{};
  return ::lstat(host.c_str(), &st) == 0;
}

const char* RootName(RootKey root) { return root == RootKey::LocalMachine ? "HKLM" : "HKCU"; }
RootKey RootOf(const std::string& name) { return name == "HKCU" ? RootKey::CurrentUser : RootKey::LocalMachine; }

class JournaledKey : public RegistryKey {
 public:
  JournaledKey(std::unique_ptr<RegistryKey> inner, JournaledPorts& owner, RootKey root, std::string path)
      : inner_(std::move(inner)), owner_(owner), root_(root), path_(std::move(path)) {}
  std::optional<std::string> ReadString(const std::string& name) override { return inner_->ReadString(name); }
  std::optional<std::uint32_t> ReadDword(const std::string& name) override { return inner_->ReadDword(name); }
  void WriteString(const std::string& name, const std::string& value) override {
    KeepOld(name);
    inner_->WriteString(name, value);
  }
  void WriteDword(const std::string& name, std::uint32_t value) override {
    KeepOld(name);
    inner_->WriteDword(name, value);
  }
  std::optional<std::string> ReadRaw(const std::string& name) override { return inner_->ReadRaw(name); }
  void WriteRaw(const std::string& name, const std::string& raw) override {
    KeepOld(name);
    inner_->WriteRaw(name, raw);
  }
  void DeleteValue(const std::string& name) override {
    KeepOld(name);
    inner_->DeleteValue(name);
  }

 private:
  // The value as it was, or that there was none, goes into the journal before the first change.
  void KeepOld(const std::string& name) {
    UndoJournal* j = owner_.Journal();
    if (j == nullptr) return;
    const auto old = inner_->ReadRaw(name);
    j->Note("regvalue", {RootName(root_), path_, name, old ? "set" : "none", old.value_or("")}, true);
  }
  std::unique_ptr<RegistryKey> inner_;
  JournaledPorts& owner_;
  RootKey root_;
  std::string path_;
};

}  // namespace

// ---- Files -----------------------------------------------------------------------------------------

std::string JournaledFileSystem::HostOrEmpty(const std::string& path) {
  try {
    return inner_.ToHost(path);
  } catch (const InstallError&) {
    return {};
  }
}

UndoJournal* JournaledFileSystem::For(const std::string& host) {
  UndoJournal* j = owner_.Journal();
  return j != nullptr && !host.empty() && !owner_.Exempt(host) ? j : nullptr;
}

std::unique_ptr<File> JournaledFileSystem::Open(const std::string& path, OpenMode mode) {
  if (mode == OpenMode::Read || owner_.Journal() == nullptr) return inner_.Open(path, mode);
  const std::string host = HostOrEmpty(path);
  UndoJournal* j = For(host);
  if (j == nullptr) return inner_.Open(path, mode);
  // A stop asked for is honoured here, before the next change to the game begins; everything the
  // component changed until now is taken back.
  ThrowIfCancelled();
  if (mode == OpenMode::Write) {
    // Emptying a file destroys it: the old one is moved away and a new one made.
    j->BeforeReplaceFile(host, false);
    return inner_.Open(path, mode);
  }
  return std::make_unique<JournaledFile>(inner_.Open(path, mode), *j, host);
}

bool JournaledFileSystem::DeleteFile(const std::string& path) {
  const std::string host = HostOrEmpty(path);
  UndoJournal* j = For(host);
  const bool deleted = j != nullptr ? j->RemoveFile(host) : inner_.DeleteFile(path);
  if (deleted) owner_.shell.RemoveMenuEntryOf(path);  // a shortcut's entry goes with it
  return deleted;
}

bool JournaledFileSystem::RenameFile(const std::string& from, const std::string& to) {
  const std::string source = HostOrEmpty(from);
  const std::string target = HostOrEmpty(to);
  UndoJournal* j = For(source);
  if (j == nullptr) j = For(target);
  if (j != nullptr && !source.empty() && !target.empty()) {
    // Renamed out of an exempt folder (the unpack folder) into the game: a new file there.
    if (owner_.Exempt(source)) j->BeforeCreateFile(target);
    else j->BeforeRename(source, target);
  }
  return inner_.RenameFile(from, to);
}

bool JournaledFileSystem::ReplaceFile(const std::string& from, const std::string& to) {
  const std::string target = HostOrEmpty(to);
  if (UndoJournal* j = For(target)) j->BeforeReplaceFile(target, true);
  return inner_.ReplaceFile(from, to);
}

bool JournaledFileSystem::CreateDir(const std::string& path) {
  const std::string host = HostOrEmpty(path);
  if (UndoJournal* j = For(host)) {
    ThrowIfCancelled();
    j->BeforeCreateDir(host);
  }
  return inner_.CreateDir(path);
}

bool JournaledFileSystem::RemoveDir(const std::string& path) {
  const std::string host = HostOrEmpty(path);
  if (UndoJournal* j = For(host)) j->BeforeRemoveDir(host);
  return inner_.RemoveDir(path);
}

void JournaledFileSystem::BeforeHostWrite(const std::string& hostPath) {
  if (UndoJournal* j = For(hostPath)) {
    ThrowIfCancelled();
    j->BeforeReplaceFile(hostPath, true);
  }
}

void JournaledFileSystem::BeforeHostMkdir(const std::string& hostPath) {
  if (UndoJournal* j = For(hostPath)) j->BeforeCreateDir(hostPath);
}

// ---- Registry ----------------------------------------------------------------------------------------

std::unique_ptr<RegistryKey> JournaledRegistry::OpenKey(RootKey root, const std::string& path, bool create) {
  auto key = inner_.OpenKey(root, path, false);
  if (key == nullptr) {
    if (!create) return nullptr;
    if (UndoJournal* j = owner_.Journal()) j->Note("regkey", {RootName(root), path}, false);
    key = inner_.OpenKey(root, path, true);
  }
  return std::make_unique<JournaledKey>(std::move(key), owner_, root, path);
}

void JournaledRegistry::WriteValues(RootKey root, const std::string& path, const std::vector<RegistryValue>& values) {
  if (UndoJournal* j = owner_.Journal()) {
    ThrowIfCancelled();
    // What each value was, or that there was none (nor the key), before the group goes in.
    auto key = inner_.OpenKey(root, path, false);
    if (key == nullptr) j->Note("regkey", {RootName(root), path}, false);
    for (const auto& v : values) {
      const auto old = key ? key->ReadRaw(v.name) : std::nullopt;
      j->Note("regvalue", {RootName(root), path, v.name, old ? "set" : "none", old.value_or("")}, false);
    }
    j->Sync();
  }
  inner_.WriteValues(root, path, values);
}

void JournaledPorts::UndoRegistryRecord(Registry& registry, const UndoJournal::Record& r) {
  const auto& f = r.fields;
  if (r.kind == "regvalue" && f.size() == 5) {
    auto key = registry.OpenKey(RootOf(f[0]), f[1], f[3] == "set");
    if (key == nullptr) return;
    if (f[3] == "set") key->WriteRaw(f[2], f[4]);
    else key->DeleteValue(f[2]);
  } else if (r.kind == "regkey" && f.size() == 2) {
    registry.DeleteKey(RootOf(f[0]), f[1]);
  }
}

// ---- Shell -------------------------------------------------------------------------------------------

bool JournaledShell::CreateShortcut(const std::string& linkPath, const std::string& target,
                                    const std::string& workingFolder) {
  UndoJournal* j = owner_.Journal();
  std::optional<MenuEntryLayout> entry;
  if (j != nullptr) {
    try {
      // The link is written beside itself first, then renamed over.
      const std::string host = owner_.fs.Inner().ToHost(linkPath);
      owner_.fs.BeforeHostWrite(host + ".new");
      owner_.fs.BeforeHostWrite(host);
    } catch (const InstallInterrupted&) {
      throw;
    } catch (const InstallError&) {
      // an unmapped path: the shell fails to write it as well
    }
    entry = inner_.MenuEntryOf(linkPath);
    if (entry) RecordMenuEntry(*j, *entry);
  }
  const bool saved = inner_.CreateShortcut(linkPath, target, workingFolder);
  if (entry) {
    // Icons and folders the menu builder made: known only now.
    const std::vector<std::string> extras = inner_.MenuEntryExtras();
    if (!extras.empty()) j->Note("menuentry", MenuEntryRecordFields(*entry, extras), false);
  }
  return saved;
}

void JournaledShell::RemoveMenuEntryOf(const std::string& linkPath) {
  const auto entry = inner_.MenuEntryOf(linkPath);
  if (!entry) return;
  UndoJournal* j = owner_.Journal();
  // Moved into the journal, so that taking the component back brings the entry back with its link.
  for (const std::string* own : {&entry->entry, &entry->menu}) {
    if (own->empty()) continue;
    if (j != nullptr) j->RemoveFile(*own);
    else ::unlink(own->c_str());
  }
}

void JournaledShell::RecordMenuEntry(UndoJournal& journal, const MenuEntryLayout& entry) {
  // An entry of the same name from before is kept whole (the menu builder rewrites a file in
  // place, so it is moved away, not linked); what is new is listed for removal.
  std::vector<std::string> made = entry.missingFolders;
  for (const auto& d : entry.directories)
    if (!ExistsOnHost(d.first)) made.push_back(d.first);
  for (const std::string* own : {&entry.menu, &entry.entry}) {
    if (own->empty()) continue;
    if (ExistsOnHost(*own)) journal.BeforeReplaceFile(*own, false);
    else made.push_back(*own);
  }
  journal.Note("menuentry", MenuEntryRecordFields(entry, made), false);
}

bool JournaledShell::Execute(const std::string& file, const std::string& workingFolder) {
  if (UndoJournal* j = owner_.Journal()) j->Note("exec", {file, workingFolder}, false);
  return inner_.Execute(file, workingFolder);
}

// ---- The journal in force ------------------------------------------------------------------------

void JournaledPorts::Start(UndoJournal* journal, std::vector<std::string> exemptHostFolders) {
  journal_ = journal;
  exempt_.clear();
  for (std::string& e : exemptHostFolders) {
    while (e.size() > 1 && e.back() == '/') e.pop_back();
    exempt_.push_back(std::move(e));
  }
}

bool JournaledPorts::Exempt(const std::string& host) const {
  for (const std::string& e : exempt_)
    if (host.compare(0, e.size(), e) == 0 && (host.size() == e.size() || host[e.size()] == '/')) return true;
  return false;
}
