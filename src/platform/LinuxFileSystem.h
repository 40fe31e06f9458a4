#pragma once
// The file-system adapter: Windows paths over the host's folders. Z: is the root; a Wine-style
// prefix adds the drives of its dosdevices folder. Names are matched without regard to case.
#include <sys/stat.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/FileSystem.h"

class LinuxFileSystem : public FileSystem {
 public:
  // prefixDir: a Wine-style prefix whose dosdevices folder gives more drives (may be empty).
  // codePage: the ANSI code page of the installer's texts.
  explicit LinuxFileSystem(const std::string& prefixDir = "", int codePage = 1252);
  ~LinuxFileSystem() override;
  LinuxFileSystem(const LinuxFileSystem&) = delete;
  LinuxFileSystem& operator=(const LinuxFileSystem&) = delete;

  bool FileExists(const std::string& path) override;
  bool DirectoryExists(const std::string& path) override;
  std::unique_ptr<File> Open(const std::string& path, OpenMode mode) override;
  bool DeleteFile(const std::string& path) override;
  bool RenameFile(const std::string& from, const std::string& to) override;
  bool ReplaceFile(const std::string& from, const std::string& to) override;
  bool CreateDir(const std::string& path) override;
  bool RemoveDir(const std::string& path) override;
  std::vector<FoundFile> FindFiles(const std::string& folder, const std::string& pattern) override;
  std::uint64_t FreeBytesCurrentDrive() override;
  bool CanWriteIn(const std::string& folder) override;
  std::uint64_t FreeBytesOf(const std::string& folder) override;
  std::string TempFolder() override;
  std::string CurrentFolder() override;
  std::string ToHost(const std::string& path) override;
  std::string FromHost(const std::string& hostPath) override;

  int CodePage() const override { return codePage_; }
  void SetCodePage(int codePage) { codePage_ = codePage; }
  // Drive letters (lower case) and the host folders they stand for.
  const std::vector<std::pair<char, std::string>>& Drives() const { return drives_; }

 private:
  // The entry of a host folder whose name matches name without regard to case; the exact name
  // first. Empty when there is none.
  std::string FindEntry(const std::string& folder, const std::string& name);
  // The same when the exact name is known to be missing.
  std::string FindFolded(const std::string& folder, const std::string& name);
  // ToHost; when the path names an existing entry as it is spelled on disk, entry gets its lstat,
  // else entry->st_mode is 0 (entry may be null).
  std::string HostPath(const std::string& path, struct stat* entry);

  class NameIndex;
  std::vector<std::pair<char, std::string>> drives_;
  int codePage_;
  std::unique_ptr<NameIndex> names_;
};

// Matches a file name against a pattern with * and ?, ASCII case ignored.
bool MatchesPattern(const std::string& name, const std::string& pattern);
