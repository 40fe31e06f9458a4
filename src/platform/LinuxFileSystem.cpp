#include "platform/LinuxFileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

#include "platform/Codepage.h"
#include "platform/InstallError.h"
#include "platform/Text.h"

namespace {

std::string ErrnoText() { return std::strerror(errno); }

class HostFile : public File {
 public:
  HostFile(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  ~HostFile() override {
    if (fd_ >= 0) ::close(fd_);
  }

  std::size_t Read(void* buffer, std::size_t count) override {
    std::size_t done = 0;
    auto* p = static_cast<char*>(buffer);
    while (done < count) {
      const ssize_t r = ::read(Fd(), p + done, count - done);
      if (r < 0) {
        if (errno == EINTR) continue;
        Fail("read");
      }
      if (r == 0) break;
      done += static_cast<std::size_t>(r);
    }
    return done;
  }

  std::size_t Write(const void* buffer, std::size_t count) override {
    std::size_t done = 0;
    const auto* p = static_cast<const char*>(buffer);
    while (done < count) {
      const ssize_t r = ::write(Fd(), p + done, count - done);
      if (r < 0) {
        if (errno == EINTR) continue;
        Fail("write");
      }
      if (r == 0) break;
      done += static_cast<std::size_t>(r);
    }
    return done;
  }

  void Seek(std::uint64_t position) override {
    if (::lseek(Fd(), static_cast<off_t>(position), SEEK_SET) < 0) Fail("seek in");
  }
  void SeekEnd() override {
    if (::lseek(Fd(), 0, SEEK_END) < 0) Fail("seek in");
  }
  std::uint64_t Position() override {
    const off_t p = ::lseek(Fd(), 0, SEEK_CUR);
    if (p < 0) Fail("seek in");
    return static_cast<std::uint64_t>(p);
  }
  std::uint64_t Size() override {
    struct stat st{};
    if (::fstat(Fd(), &st) != 0) Fail("get the size of");
    return static_cast<std::uint64_t>(st.st_size);
  }
  void Truncate(std::uint64_t size) override {
    if (::ftruncate(Fd(), static_cast<off_t>(size)) != 0) Fail("truncate");
  }
  void Flush() override {
    if (::fsync(Fd()) != 0) Fail("flush");
  }
  void Close() override {
    if (fd_ < 0) return;
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) Fail("close");
  }
  void CloseWithoutWaiting() override {
    if (fd_ < 0) return;
    const int fd = fd_;
    fd_ = -1;
    try {
      std::thread([fd] { ::close(fd); }).detach();
    } catch (const std::system_error&) {
      ::close(fd);  // no thread to be had: close it here
    }
  }

 private:
  int Fd() const {
    if (fd_ < 0) throw InstallError("File " + name_ + " is closed");
    return fd_;
  }
  [[noreturn]] void Fail(const char* what) const {
    throw InstallError("Cannot " + std::string(what) + " file " + name_ + ": " + ErrnoText());
  }

  int fd_;
  std::string name_;
};

std::string HostCwd() {
  char buf[PATH_MAX];
  if (::getcwd(buf, sizeof buf) == nullptr) return "/";
  return buf;
}

bool IsDriveLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

char LowerDrive(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Joins a host folder and one name.
std::string JoinHost(const std::string& folder, const std::string& name) {
  if (folder.empty() || folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

// The entry of folder whose name matches name without regard to case; exact name first.
std::string FindEntry(const std::string& folder, const std::string& name) {
  struct stat st{};
  if (::lstat(JoinHost(folder, name).c_str(), &st) == 0) return name;
  DIR* dir = ::opendir(folder.empty() ? "/" : folder.c_str());
  if (dir == nullptr) return {};
  std::string found;
  while (dirent* e = ::readdir(dir)) {
    if (SameNameUtf8(e->d_name, name)) {
      found = e->d_name;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

}  // namespace

bool MatchesPattern(const std::string& name, const std::string& pattern) {
  // Iterative wildcard match with backtracking on the last star.
  std::size_t n = 0, p = 0, starP = std::string::npos, starN = 0;
  auto up = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; };
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || up(pattern[p]) == up(name[n]))) {
      ++n;
      ++p;
    } else if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starN = n;
    } else if (starP != std::string::npos) {
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

LinuxFileSystem::LinuxFileSystem(const std::string& prefixDir, int codePage) : codePage_(codePage) {
  drives_.emplace_back('z', "/");
  if (prefixDir.empty()) return;
  const std::string dosdevices = JoinHost(prefixDir, "dosdevices");
  DIR* dir = ::opendir(dosdevices.c_str());
  if (dir == nullptr) return;
  while (dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name.size() != 2 || name[1] != ':' || !IsDriveLetter(name[0])) continue;
    char resolved[PATH_MAX];
    if (::realpath(JoinHost(dosdevices, name).c_str(), resolved) == nullptr) continue;
    const char letter = LowerDrive(name[0]);
    if (letter == 'z') continue;  // Z: stays the host root
    drives_.emplace_back(letter, resolved);
  }
  ::closedir(dir);
  std::sort(drives_.begin(), drives_.end());
}

std::string LinuxFileSystem::ToHost(const std::string& path) {
  const std::string utf8 = AnsiToUtf8(path, codePage_);
  std::string root;
  std::string rest;
  if (utf8.size() >= 2 && utf8[1] == ':' && IsDriveLetter(utf8[0])) {
    const char letter = LowerDrive(utf8[0]);
    auto it = std::find_if(drives_.begin(), drives_.end(), [&](const auto& d) { return d.first == letter; });
    if (it == drives_.end()) throw InstallError("Drive " + path.substr(0, 2) + " is not mapped: " + path);
    root = it->second;
    rest = utf8.substr(2);
  } else if (!utf8.empty() && (utf8[0] == '\\' || utf8[0] == '/')) {
    if (utf8.size() > 1 && (utf8[1] == '\\' || utf8[1] == '/'))
      throw InstallError("Network paths are not supported: " + path);
    const std::string current = CurrentFolder();  // the current drive's root
    root = ToHost(current.substr(0, 2) + "\\");
    rest = utf8;
  } else {
    // Relative: against the current folder, so ".." can climb up to the drive's root.
    return ToHost(CurrentFolder() + "\\" + path);
  }

  // Walk the elements; ".." never climbs above the drive's root.
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= rest.size(); ++i) {
    if (i == rest.size() || rest[i] == '\\' || rest[i] == '/') {
      std::string element = rest.substr(start, i - start);
      start = i + 1;
      if (element.empty() || element == ".") continue;
      if (element == "..") {
        if (!parts.empty()) parts.pop_back();
        continue;
      }
      parts.push_back(std::move(element));
    }
  }
  // Most paths name entries exactly as they are on disk: then one lstat settles what the walk below
  // would find element by element (it takes an exact name first). The same for the folder of a file
  // about to be made.
  std::string exact = root;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) exact = JoinHost(exact, parts[i]);
  struct stat st{};
  if (!parts.empty() && ::lstat(exact.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    const std::string found = FindEntry(exact, parts.back());
    return JoinHost(exact, found.empty() ? parts.back() : found);
  }

  std::string host = root;
  bool existing = true;
  for (const auto& element : parts) {
    if (existing) {
      const std::string found = FindEntry(host, element);
      if (!found.empty()) {
        host = JoinHost(host, found);
        continue;
      }
      existing = false;
    }
    host = JoinHost(host, element);
  }
  return host;
}

std::string LinuxFileSystem::FromHost(const std::string& hostPath) {
  std::string absolute = hostPath;
  if (absolute.empty() || absolute[0] != '/') absolute = JoinHost(HostCwd(), absolute);
  char resolved[PATH_MAX];
  if (::realpath(absolute.c_str(), resolved) != nullptr) absolute = resolved;
  // The longest drive root that holds the path; Z: (the root) always does.
  char letter = 'z';
  std::string root = "/";
  for (const auto& [l, r] : drives_) {
    if (r == "/") continue;
    if ((absolute == r || absolute.rfind(r + "/", 0) == 0) && r.size() > root.size()) {
      letter = l;
      root = r;
    }
  }
  std::string rest = root == "/" ? absolute.substr(1) : absolute.substr(std::min(absolute.size(), root.size() + 1));
  std::replace(rest.begin(), rest.end(), '/', '\\');
  while (!rest.empty() && rest.back() == '\\') rest.pop_back();
  std::string win(1, static_cast<char>(letter - 'a' + 'A'));
  win += ":\\";
  win += rest;
  return Utf8ToAnsi(win, codePage_);
}

bool LinuxFileSystem::FileExists(const std::string& path) {
  struct stat st{};
  try {
    return ::stat(ToHost(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
  } catch (const InstallError&) {
    return false;
  }
}

bool LinuxFileSystem::DirectoryExists(const std::string& path) {
  struct stat st{};
  try {
    return ::stat(ToHost(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  } catch (const InstallError&) {
    return false;
  }
}

std::unique_ptr<File> LinuxFileSystem::Open(const std::string& path, OpenMode mode) {
  const std::string host = ToHost(path);
  int flags = O_CLOEXEC;
  switch (mode) {
    case OpenMode::Read: flags |= O_RDONLY; break;
    case OpenMode::Write: flags |= O_WRONLY | O_CREAT | O_TRUNC; break;
    case OpenMode::ReadWrite: flags |= O_RDWR; break;
  }
  const int fd = ::open(host.c_str(), flags, 0644);
  if (fd < 0) throw InstallError("Cannot open file " + path + ": " + ErrnoText());
  struct stat st{};
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    throw InstallError("Cannot open file " + path + ": it is a folder");
  }
  return std::make_unique<HostFile>(fd, path);
}

bool LinuxFileSystem::DeleteFile(const std::string& path) {
  try {
    const std::string host = ToHost(path);
    struct stat st{};
    if (::lstat(host.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
    return ::unlink(host.c_str()) == 0;
  } catch (const InstallError&) {
    return false;
  }
}

bool LinuxFileSystem::RenameFile(const std::string& from, const std::string& to) {
  try {
    const std::string source = ToHost(from);
    const std::string target = ToHost(to);
    struct stat s{}, t{};
    if (::lstat(source.c_str(), &s) != 0) return false;
    if (::lstat(target.c_str(), &t) == 0) {
      // Only a change of letter case may "rename onto" the file itself.
      if (s.st_ino != t.st_ino || s.st_dev != t.st_dev) return false;
      const std::string name = AnsiToUtf8(ExtractFileName(to), codePage_);
      const std::string exact = JoinHost(target.substr(0, target.rfind('/')), name);
      return ::rename(source.c_str(), exact.c_str()) == 0;
    }
    return ::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0;
  } catch (const InstallError&) {
    return false;
  }
}

bool LinuxFileSystem::ReplaceFile(const std::string& from, const std::string& to) {
  try {
    return ::rename(ToHost(from).c_str(), ToHost(to).c_str()) == 0;
  } catch (const InstallError&) {
    return false;
  }
}

bool LinuxFileSystem::CreateDir(const std::string& path) {
  try {
    return ::mkdir(ToHost(path).c_str(), 0755) == 0;
  } catch (const InstallError&) {
    return false;
  }
}

bool LinuxFileSystem::RemoveDir(const std::string& path) {
  try {
    return ::rmdir(ToHost(path).c_str()) == 0;
  } catch (const InstallError&) {
    return false;
  }
}

std::vector<FoundFile> LinuxFileSystem::FindFiles(const std::string& folder, const std::string& pattern) {
  std::vector<FoundFile> found;
  std::string host;
  try {
    host = ToHost(folder.empty() ? std::string(".") : folder);
  } catch (const InstallError&) {
    return found;
  }
  DIR* dir = ::opendir(host.c_str());
  if (dir == nullptr) return found;
  while (dirent* e = ::readdir(dir)) {
    if (e->d_name[0] == '.') continue;  // hidden
    const std::string full = JoinHost(host, e->d_name);
    struct stat st{};
    if (::stat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    const std::string name = Utf8ToAnsi(e->d_name, codePage_);
    if (!MatchesPattern(name, pattern)) continue;
    found.push_back({name, ::access(full.c_str(), W_OK) != 0});
  }
  ::closedir(dir);
  return found;
}

std::uint64_t LinuxFileSystem::FreeBytesCurrentDrive() {
  struct statvfs st{};
  if (::statvfs(HostCwd().c_str(), &st) != 0) return 0;
  return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
}

std::string LinuxFileSystem::TempFolder() {
  const char* tmp = std::getenv("TMPDIR");
  std::string folder = FromHost(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp");
  if (folder.back() != '\\') folder += '\\';
  return folder;
}

std::string LinuxFileSystem::CurrentFolder() { return FromHost(HostCwd()); }

std::string ReadWholeFile(FileSystem& fs, const std::string& path) {
  auto file = fs.Open(path, OpenMode::Read);
  std::string content(file->Size(), '\0');
  content.resize(file->Read(content.data(), content.size()));
  file->Close();
  return content;
}

void WriteWholeFile(FileSystem& fs, const std::string& path, const std::string& content) {
  auto file = fs.Open(path, OpenMode::Write);
  if (file->Write(content.data(), content.size()) != content.size())
    throw InstallError("Cannot write file " + path + ": the disk is full");
  file->Close();
}
