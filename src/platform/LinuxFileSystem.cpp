#include "platform/LinuxFileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory_resource>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>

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

// The first entry of a host folder whose name folds to folded, by reading the whole folder.
std::string ScanFolder(const std::string& folder, const std::string& folded) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return {};
  std::string found;
  while (dirent* e = ::readdir(dir)) {
    if (FoldNameUtf8(e->d_name) == folded) {
      found = e->d_name;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

bool SameStamp(const struct stat& a, const struct stat& b) {
  return a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec && a.st_size == b.st_size;
}

// Memory straight from the kernel, for the index. Its nodes live as long as the installation: from
// the malloc heap, even a few of them pin the holes the pipeline's large buffers leave, which was
// measured to add 6 MB to the peak RSS.
class PagesResource : public std::pmr::memory_resource {
  void* do_allocate(std::size_t bytes, std::size_t) override {
    void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    return p;
  }
  void do_deallocate(void* p, std::size_t bytes, std::size_t) override { ::munmap(p, bytes); }
  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }
};

}  // namespace

// The names of the folders where a name was not found in its exact case, folded, so that such a
// lookup costs no listing: an unpack folder holds thousands of members, and each new one is looked
// up before it is made. A folder is listed once; inotify then reports each change to it, the
// adapter's own and any other program's, as soon as the call that made it has returned, so the
// index never goes stale. A change inotify cannot see (another machine writing to a network file
// system) still moves the folder's times: without events, changed times make a new listing.
// Where inotify is not to be had, folders are scanned as before.
class LinuxFileSystem::NameIndex {
 public:
  ~NameIndex() { Reset(); }

  // The entry of folder whose name folds to folded ("" when none), or nothing when the folder
  // cannot be indexed.
  std::optional<std::string> Find(const std::string& folder, const std::string& folded) {
    std::lock_guard<std::mutex> lock(mutex_);
    struct stat st{};
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::string();
    if (!Open()) return std::nullopt;
    Drain();
    auto it = folders_.find({st.st_dev, st.st_ino});
    if (it == folders_.end()) {
      if (folders_.size() >= MaxFolders) return std::nullopt;
      it = Watch(folder, st);
      if (it == folders_.end()) return std::nullopt;
    } else if (it->second.changed) {
      it->second.stamp = st;
      it->second.changed = false;
    } else if (!SameStamp(it->second.stamp, st)) {
      if (!List(folder, st, it->second)) return std::nullopt;
    }
    const auto names = it->second.names.find(std::pmr::string(folded, &pool_));
    return names == it->second.names.end() ? std::string() : std::string(names->second.front());
  }

 private:
  // Enough for the folders of an installation; past it, folders are scanned.
  static constexpr std::size_t MaxFolders = 64;

  struct Folder {
    using allocator_type = std::pmr::polymorphic_allocator<>;
    explicit Folder(const allocator_type& memory) : names(memory) {}
    Folder(Folder&& other, const allocator_type& memory) : watch(other.watch), stamp(other.stamp),
        changed(other.changed), names(std::move(other.names), memory) {}
    int watch = -1;
    struct stat stamp{};   // the folder's times when its names were last known to be current
    bool changed = false;  // events arrived since the stamp was taken
    // Folded name -> the names that fold to it, in the order the folder first gave them.
    std::pmr::unordered_map<std::pmr::string, std::pmr::vector<std::pmr::string>> names;
  };
  using Key = std::pair<dev_t, ino_t>;

  bool Open() {
    if (fd_ < 0) fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    return fd_ >= 0;
  }

  void Reset() {
    if (fd_ >= 0) ::close(fd_);  // removes every watch
    fd_ = -1;
    folders_.clear();
    byWatch_.clear();
  }

  std::pmr::map<Key, Folder>::iterator Watch(const std::string& folder, const struct stat& st) {
    const int watch = ::inotify_add_watch(fd_, folder.c_str(),
                                          IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR);
    if (watch < 0) return folders_.end();
    Folder entry(&pool_);
    entry.watch = watch;
    // The watch comes first: a change made while the folder is listed is then reported as well.
    if (!List(folder, st, entry)) {
      if (byWatch_.count(watch) == 0) ::inotify_rm_watch(fd_, watch);
      return folders_.end();
    }
    byWatch_[watch] = {st.st_dev, st.st_ino};
    return folders_.insert_or_assign({st.st_dev, st.st_ino}, std::move(entry)).first;
  }

  // Lists the folder afresh; false when it is not the folder that was stat'ed any more.
  static bool List(const std::string& folder, const struct stat& st, Folder& entry) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return false;
    struct stat opened{};
    if (::fstat(::dirfd(dir), &opened) != 0 || opened.st_dev != st.st_dev || opened.st_ino != st.st_ino) {
      ::closedir(dir);
      return false;
    }
    entry.names.clear();
    while (dirent* e = ::readdir(dir)) Add(entry, e->d_name);
    ::closedir(dir);
    entry.stamp = st;
    entry.changed = false;
    return true;
  }

  static void Add(Folder& entry, std::string_view name) {
    const auto memory = entry.names.get_allocator().resource();
    auto& names = entry.names[std::pmr::string(FoldNameUtf8(name), memory)];
    if (std::find(names.begin(), names.end(), name) == names.end()) names.emplace_back(name);
  }

  static void Remove(Folder& entry, std::string_view name) {
    const auto it = entry.names.find(std::pmr::string(FoldNameUtf8(name), entry.names.get_allocator().resource()));
    if (it == entry.names.end()) return;
    auto& names = it->second;
    names.erase(std::remove(names.begin(), names.end(), name), names.end());
    if (names.empty()) entry.names.erase(it);
  }

  // Applies every event waiting.
  void Drain() {
    alignas(inotify_event) char buffer[16 * 1024];
    for (;;) {
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        if (n < 0 && errno != EAGAIN) Reset();  // nothing is known any more
        return;
      }
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        if ((event->mask & IN_Q_OVERFLOW) != 0) {
          Reset();  // events were lost: every folder is listed again when next asked
          return;
        }
        const auto watch = byWatch_.find(event->wd);
        if (watch == byWatch_.end()) continue;
        const auto folder = folders_.find(watch->second);
        if ((event->mask & IN_IGNORED) != 0) {  // the folder is gone
          if (folder != folders_.end() && folder->second.watch == event->wd) folders_.erase(folder);
          byWatch_.erase(watch);
          continue;
        }
        if (folder == folders_.end()) continue;
        folder->second.changed = true;
        if (event->len == 0) continue;
        const std::string name(event->name, ::strnlen(event->name, event->len));
        if ((event->mask & (IN_CREATE | IN_MOVED_TO)) != 0) Add(folder->second, name);
        if ((event->mask & (IN_DELETE | IN_MOVED_FROM)) != 0) Remove(folder->second, name);
      }
    }
  }

  std::mutex mutex_;
  PagesResource pages_;
  std::pmr::unsynchronized_pool_resource pool_{&pages_};
  int fd_ = -1;
  std::pmr::map<Key, Folder> folders_{&pool_};
  std::pmr::unordered_map<int, Key> byWatch_{&pool_};
};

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

LinuxFileSystem::LinuxFileSystem(const std::string& prefixDir, int codePage)
    : codePage_(codePage), names_(std::make_unique<NameIndex>()) {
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

LinuxFileSystem::~LinuxFileSystem() = default;

std::string LinuxFileSystem::FindEntry(const std::string& folder, const std::string& name) {
  struct stat st{};
  if (::lstat(JoinHost(folder, name).c_str(), &st) == 0) return name;
  return FindFolded(folder, name);
}

std::string LinuxFileSystem::FindFolded(const std::string& folder, const std::string& name) {
  const std::string host = folder.empty() ? "/" : folder;
  const std::string folded = FoldNameUtf8(name);
  if (auto found = names_->Find(host, folded)) return *found;
  return ScanFolder(host, folded);
}

std::string LinuxFileSystem::ToHost(const std::string& path) { return HostPath(path, nullptr); }

std::string LinuxFileSystem::HostPath(const std::string& path, struct stat* entry) {
  if (entry != nullptr) entry->st_mode = 0;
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
    return HostPath(CurrentFolder() + "\\" + path, entry);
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
  // would find element by element (it takes an exact name first, and every element of a path that
  // resolves exists). The same for the folder of a file about to be made.
  std::string exact = root;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) exact = JoinHost(exact, parts[i]);
  struct stat st{};
  if (!parts.empty()) {
    std::string whole = JoinHost(exact, parts.back());
    if (::lstat(whole.c_str(), &st) == 0) {
      if (entry != nullptr) *entry = st;
      return whole;
    }
    if (::lstat(exact.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      const std::string found = FindFolded(exact, parts.back());
      return found.empty() ? whole : JoinHost(exact, found);
    }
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
  struct stat st{};
  const std::string host = HostPath(path, &st);
  // Only regular files are opened: a FIFO or a device where a file is expected would block the
  // open or the first read for ever. The check before the open leaves a device untouched; the
  // open itself never blocks, and what it opened is checked again.
  const auto refuse = [&](const struct stat& st) {
    if (S_ISDIR(st.st_mode)) throw InstallError("Cannot open file " + path + ": it is a folder");
    throw InstallError("Cannot open file " + path + ": it is not a regular file (a pipe, a device or a socket)");
  };
  // A regular file found by the path's lstat needs no second look.
  if (!S_ISREG(st.st_mode) && ::stat(host.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) refuse(st);
  int flags = O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  switch (mode) {
    case OpenMode::Read: flags |= O_RDONLY; break;
    case OpenMode::Write: flags |= O_WRONLY | O_CREAT | O_TRUNC; break;
    case OpenMode::ReadWrite: flags |= O_RDWR; break;
  }
  const int fd = ::open(host.c_str(), flags, 0644);
  if (fd < 0) {
    const std::string reason = ErrnoText();
    if (::stat(host.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) refuse(st);
    throw InstallError("Cannot open file " + path + ": " + reason);
  }
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    refuse(st);
  }
  // F_SETFL changes only the status flags: of those set here, O_NONBLOCK is cleared.
  if (::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    const std::string reason = ErrnoText();
    ::close(fd);
    throw InstallError("Cannot open file " + path + ": " + reason);
  }
  return std::make_unique<HostFile>(fd, path);
}

bool LinuxFileSystem::DeleteFile(const std::string& path) {
  try {
    struct stat st{};
    const std::string host = HostPath(path, &st);
    if (st.st_mode == 0 && ::lstat(host.c_str(), &st) != 0) return false;
    if (S_ISDIR(st.st_mode)) return false;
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

bool LinuxFileSystem::CanWriteIn(const std::string& folder) {
  try {
    const std::string host = ToHost(folder);
    struct stat st{};
    // A file needs no search permission, which even root lacks on one that is not a program.
    const int mode = ::stat(host.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) ? W_OK : W_OK | X_OK;
    return ::access(host.c_str(), mode) == 0;
  } catch (const InstallError&) {
    return false;
  }
}

std::uint64_t LinuxFileSystem::FreeBytesOf(const std::string& folder) {
  struct statvfs st{};
  try {
    if (::statvfs(ToHost(folder).c_str(), &st) != 0) return 0;
  } catch (const InstallError&) {
    return 0;
  }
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
