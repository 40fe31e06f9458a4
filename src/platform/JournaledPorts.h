#pragma once
// The file-system, registry and shell ports with an undo journal in front: while a journal is
// started, every change they make outside the exempt folders is recorded in it first (files and
// folders created, replaced, removed or written in place, registry values, shortcuts and their menu
// entries), so that it can be taken back. With no journal they pass every call straight through.
#include <memory>
#include <string>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/Registry.h"
#include "platform/Shell.h"
#include "platform/UndoJournal.h"

class JournaledPorts;

class JournaledFileSystem : public FileSystem {
 public:
  JournaledFileSystem(FileSystem& inner, JournaledPorts& owner) : inner_(inner), owner_(owner) {}

  bool FileExists(const std::string& path) override { return inner_.FileExists(path); }
  bool DirectoryExists(const std::string& path) override { return inner_.DirectoryExists(path); }
  std::unique_ptr<File> Open(const std::string& path, OpenMode mode) override;
  bool DeleteFile(const std::string& path) override;
  bool RenameFile(const std::string& from, const std::string& to) override;
  bool ReplaceFile(const std::string& from, const std::string& to) override;
  bool CreateDir(const std::string& path) override;
  bool RemoveDir(const std::string& path) override;
  std::vector<FoundFile> FindFiles(const std::string& folder, const std::string& pattern) override {
    return inner_.FindFiles(folder, pattern);
  }
  std::uint64_t FreeBytesCurrentDrive() override { return inner_.FreeBytesCurrentDrive(); }
  bool CanWriteIn(const std::string& folder) override { return inner_.CanWriteIn(folder); }
  std::uint64_t FreeBytesOf(const std::string& folder) override { return inner_.FreeBytesOf(folder); }
  std::string TempFolder() override { return inner_.TempFolder(); }
  std::string CurrentFolder() override { return inner_.CurrentFolder(); }
  std::string ToHost(const std::string& path) override { return inner_.ToHost(path); }
  std::string FromHost(const std::string& hostPath) override { return inner_.FromHost(hostPath); }
  int CodePage() const override { return inner_.CodePage(); }
  void BeforeHostWrite(const std::string& hostPath) override;
  void BeforeHostMkdir(const std::string& hostPath) override;

  FileSystem& Inner() { return inner_; }

 private:
  // The journal when the path is to be journaled, else nullptr.
  UndoJournal* For(const std::string& host);
  std::string HostOrEmpty(const std::string& path);
  FileSystem& inner_;
  JournaledPorts& owner_;
};

class JournaledRegistry : public Registry {
 public:
  JournaledRegistry(Registry& inner, JournaledPorts& owner) : inner_(inner), owner_(owner) {}
  std::unique_ptr<RegistryKey> OpenKey(RootKey root, const std::string& path, bool create) override;
  void DeleteKey(RootKey root, const std::string& path) override { inner_.DeleteKey(root, path); }
  std::optional<std::string> WhyNotWritable(RootKey root) override { return inner_.WhyNotWritable(root); }
  void WriteValues(RootKey root, const std::string& path, const std::vector<RegistryValue>& values) override;
  void SetReport(std::function<void(const std::string&)> report) override { inner_.SetReport(std::move(report)); }
  Registry& Inner() { return inner_; }

 private:
  Registry& inner_;
  JournaledPorts& owner_;
};

class JournaledShell : public Shell {
 public:
  JournaledShell(Shell& inner, JournaledPorts& owner) : inner_(inner), owner_(owner) {}
  bool CreateShortcut(const std::string& linkPath, const std::string& target, const std::string& workingFolder) override;
  bool Execute(const std::string& file, const std::string& workingFolder) override;
  std::optional<MenuEntryLayout> MenuEntryOf(const std::string& linkPath) override { return inner_.MenuEntryOf(linkPath); }
  std::vector<std::string> MenuEntryExtras() override { return inner_.MenuEntryExtras(); }
  // A link at linkPath was deleted: its menu entry goes too.
  void RemoveMenuEntryOf(const std::string& linkPath);

 private:
  // Records a link's menu entry before it is written (a "menuentry" record: see MenuEntries.h).
  void RecordMenuEntry(UndoJournal& journal, const MenuEntryLayout& entry);
  Shell& inner_;
  JournaledPorts& owner_;
};

class JournaledPorts {
 public:
  JournaledPorts(FileSystem& fs, Registry& registry, Shell& shell)
      : fs(fs, *this), registry(registry, *this), shell(shell, *this) {}

  // From now on, changes go into journal, except those below the exempt host folders (the unpack
  // folder, the logs, the journals themselves). nullptr stops journaling.
  void Start(UndoJournal* journal, std::vector<std::string> exemptHostFolders);
  UndoJournal* Journal() const { return journal_; }
  bool Exempt(const std::string& host) const;

  // Puts back a registry record of a journal (the undo of its non-file records).
  static void UndoRegistryRecord(Registry& registry, const UndoJournal::Record& record);

  JournaledFileSystem fs;
  JournaledRegistry registry;
  JournaledShell shell;

 private:
  UndoJournal* journal_ = nullptr;
  std::vector<std::string> exempt_;
};
