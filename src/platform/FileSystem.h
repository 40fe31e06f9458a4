#pragma once
// The file-system port. Every path here is a Windows path string in the ANSI code page:
// backslashes, drive letters, names matched without regard to case. The adapter maps them to
// host paths.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

enum class OpenMode {
  Read,       // existing file, read only
  Write,      // create, or empty an existing file
  ReadWrite,  // existing file, read and write
};

// An open file. Read and Write return the bytes moved (a short count is not an error; the caller
// decides); a failing operation throws InstallError naming the file.
class File {
 public:
  virtual ~File() = default;
  virtual std::size_t Read(void* buffer, std::size_t count) = 0;
  virtual std::size_t Write(const void* buffer, std::size_t count) = 0;
  virtual void Seek(std::uint64_t position) = 0;
  virtual void SeekEnd() = 0;
  virtual std::uint64_t Position() = 0;
  virtual std::uint64_t Size() = 0;
  virtual void Truncate(std::uint64_t size) = 0;
  virtual void Flush() = 0;  // data reaches the disk (fsync)
  virtual void Close() = 0;  // also done by the destructor; a failing close throws
  // For a file that was only read and whose name is gone (replaced or deleted): its last close
  // frees its blocks, which for a large file can take long on some disks. The host may do that
  // without making the caller wait; nothing is reported.
  virtual void CloseWithoutWaiting() { Close(); }
};

struct FoundFile {
  std::string Name;  // ANSI, as the folder holds it
  bool ReadOnly = false;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  virtual bool FileExists(const std::string& path) = 0;
  virtual bool DirectoryExists(const std::string& path) = 0;
  // Throws InstallError naming the path when the file cannot be opened or created.
  virtual std::unique_ptr<File> Open(const std::string& path, OpenMode mode) = 0;
  virtual bool DeleteFile(const std::string& path) = 0;
  // Never replaces an existing file: false when the target exists.
  virtual bool RenameFile(const std::string& from, const std::string& to) = 0;
  // Replaces the target atomically (used for files rewritten as a whole).
  virtual bool ReplaceFile(const std::string& from, const std::string& to) = 0;
  virtual bool CreateDir(const std::string& path) = 0;  // one level
  virtual bool RemoveDir(const std::string& path) = 0;  // empty folders only
  // Plain, non-hidden files of a folder whose names match a pattern with * and ?, case ignored,
  // in the order the host returns them.
  virtual std::vector<FoundFile> FindFiles(const std::string& folder, const std::string& pattern) = 0;

  virtual std::uint64_t FreeBytesCurrentDrive() = 0;
  virtual std::string TempFolder() = 0;     // ends in a backslash
  virtual std::string CurrentFolder() = 0;  // no trailing backslash except at a drive root

  // Host path of a Windows path: existing elements in any case are reused; missing ones keep the
  // name as given. Throws InstallError for an unmapped drive.
  virtual std::string ToHost(const std::string& path) = 0;
  // Windows path of a host path (a folder the user picked), through the longest matching drive.
  virtual std::string FromHost(const std::string& hostPath) = 0;

  // Checks made before the first change to a game: whether files can be made in a folder (or a
  // file, given instead, be written), and the free space of the disk that holds it.
  virtual bool CanWriteIn(const std::string& /*folder*/) { return true; }
  virtual std::uint64_t FreeBytesOf(const std::string& /*folder*/) { return FreeBytesCurrentDrive(); }

  // The ANSI code page of the installer's texts, which names are converted with at the host.
  virtual int CodePage() const { return 1252; }

  // Writers that work on host paths (the RAR library unpacks by host path) say what they are about
  // to do there, so that a port keeping an undo journal can record it first: a file created or
  // replaced as a whole, a folder made.
  virtual void BeforeHostWrite(const std::string& /*hostPath*/) {}
  virtual void BeforeHostMkdir(const std::string& /*hostPath*/) {}
};

// Whole-file helpers over the port.
std::string ReadWholeFile(FileSystem& fs, const std::string& path);
void WriteWholeFile(FileSystem& fs, const std::string& path, const std::string& content);
