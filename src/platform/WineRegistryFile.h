#pragma once
// The registry files on disk: reading them, telling whether a Wine server holds the prefix, and
// replacing a file in one step.
#include <sys/types.h>
#include <time.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace winereg {

// Reads a whole host file. Missing: an empty text. Otherwise unreadable: nullopt with errno set.
std::optional<std::string> ReadHost(const std::string& path);

// What changes whenever anyone changes a file: a replaced file has a new inode, a file written in
// place a new size or change time.
struct FileIdentity {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  timespec mtime{}, ctime{};
  bool operator==(const FileIdentity& o) const;
};

// A file as last read, so that it is parsed again only when it changed.
struct FileVersion {
  std::optional<FileIdentity> id;
  bool settled = false;  // unchanged for a while before it was read
};

enum class Freshness { Missing, Unchanged, Read };

// Reads a regular file into content, unless it is still the version `known` names (Unchanged).
// Missing also stands for unreadable. `known` then names what was read.
Freshness ReadIfChanged(const std::string& path, FileVersion& known, std::string& content);

// Who holds a write lock on a file (a Wine server's lock is a record lock). A file that is there
// but cannot be opened counts as held; pid is 0 when the kernel names no holder.
struct LockHolder {
  bool held = false;
  pid_t pid = 0;
};
LockHolder QueryLock(const std::string& lockFile);

// The first running Wine server (a process named wineserver*) whose working folder `wanted`
// accepts: its id and that folder. nullopt when none does.
std::optional<std::pair<pid_t, std::string>> FindRunningServer(const std::function<bool(const std::string&)>& wanted);

// The folder of a Wine server that has the prefix open, or "" when none does.
std::string RunningServerFolder(const std::string& prefix);

// The hidden temporary copy "." + fileName + ".XXXXXX" that a replacement writes beside the file.
bool IsTemporaryCopy(std::string_view entry, std::string_view fileName);

// One change of a registry file by this installer, from reading it to replacing it. It locks the
// file's folder, so that installers writing the same prefix take turns and none loses another's
// values; under that lock, a temporary copy left beside the file can only be a killed writer's,
// and is removed. A symbolic link keeps pointing at the file it named.
class FileChange {
 public:
  // Makes the folder when it is missing. Throws InstallError.
  explicit FileChange(std::string path);
  ~FileChange();
  FileChange(const FileChange&) = delete;
  FileChange& operator=(const FileChange&) = delete;

  // The file's content: "" when it is missing. Throws InstallError when it cannot be read.
  std::string Read() const;
  // Writes a temporary copy beside the file, flushes it and renames it over the file, so that a
  // reader sees the old or the new file, never a part. Throws InstallError naming the file.
  void Replace(const std::string& content);

 private:
  void RemoveStaleCopies() const;

  std::string path_;    // as the caller named it
  std::string target_;  // the file it is, links followed
  std::string folder_, name_;
  int folderFd_ = -1;
};

}  // namespace winereg
