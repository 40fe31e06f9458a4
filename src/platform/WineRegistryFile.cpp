#include "platform/WineRegistryFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include "platform/InstallError.h"

namespace winereg {
namespace {

// The rest of an open file; nullopt with errno set when it cannot be read.
std::optional<std::string> ReadAll(int fd) {
  std::string content;
  char buf[65536];
  for (;;) {
    const ssize_t r = ::read(fd, buf, sizeof buf);
    if (r < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (r == 0) return content;
    content.append(buf, static_cast<std::size_t>(r));
  }
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

bool LockHeld(const std::string& lockFile) { return QueryLock(lockFile).held; }

[[noreturn]] void FailWrite(const std::string& path, int error) {
  throw InstallError("Cannot write the registry file " + path + ": " + std::strerror(error));
}

// How long a change waits for another installer's change of the same prefix.
constexpr auto kLockPatience = std::chrono::seconds(10);

}  // namespace

std::optional<std::string> ReadHost(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::string();
    return std::nullopt;
  }
  auto content = ReadAll(fd);
  const int saved = errno;
  ::close(fd);
  errno = saved;
  return content;
}

bool FileIdentity::operator==(const FileIdentity& o) const {
  return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
         mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
}

Freshness ReadIfChanged(const std::string& path, FileVersion& known, std::string& content) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  struct stat st{};
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (fd >= 0) ::close(fd);
    known = {};
    return Freshness::Missing;
  }
  const FileIdentity id{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
  if (known.settled && known.id == id) {
    ::close(fd);
    return Freshness::Unchanged;
  }
  auto read = ReadAll(fd);
  ::close(fd);
  if (!read) {
    known = {};
    return Freshness::Missing;
  }
  content = std::move(*read);
  known.id = id;
  // The clock behind file times is coarse: a file changed just now could change again, in place
  // and at the same size, without a new time. Such a file is read again every time.
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  known.settled = st.st_ctim.tv_sec + 2 < now.tv_sec;
  return Freshness::Read;
}

// The first running Wine server (a process named wineserver*) whose working folder `wanted`
// accepts: its id and that folder. nullopt when none does.
std::optional<std::pair<pid_t, std::string>> FindRunningServer(const std::function<bool(const std::string&)>& wanted) {
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return std::nullopt;
  std::optional<std::pair<pid_t, std::string>> found;
  while (const dirent* entry = ::readdir(proc)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    const std::string pid = std::string("/proc/") + entry->d_name;
    const auto comm = ReadHost(pid + "/comm");
    if (!comm || comm->rfind("wineserver", 0) != 0) continue;
    char cwd[PATH_MAX];
    const ssize_t n = ::readlink((pid + "/cwd").c_str(), cwd, sizeof cwd - 1);
    if (n <= 0) continue;
    std::string dir(cwd, static_cast<std::size_t>(n));
    if (!wanted(dir)) continue;
    found.emplace(static_cast<pid_t>(std::atol(entry->d_name)), std::move(dir));
    break;
  }
  ::closedir(proc);
  return found;
}

// A server started with another TMPDIR keeps its folder where the roots above do not look. Every
// server works in its own folder, so the running servers' working folders tell where it is.
static std::string ServerFolderOfRunningServer(const char* folderName) {
  const auto server = FindRunningServer([&](const std::string& dir) {
    const auto slash = dir.rfind('/');
    return slash != std::string::npos && dir.compare(slash + 1, std::string::npos, folderName) == 0 &&
           LockHeld(dir + "/lock");
  });
  return server ? server->second : std::string();
}

LockHolder QueryLock(const std::string& lockFile) {
  const int fd = ::open(lockFile.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return {errno != ENOENT && errno != ENOTDIR, 0};  // there but unreadable: assume held
  struct flock fl{};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  int r = -1;
#ifdef F_OFD_GETLK
  // Sees a lock of any holder, this process included.
  r = ::fcntl(fd, F_OFD_GETLK, &fl);
#endif
  if (r != 0) {
    fl = {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    r = ::fcntl(fd, F_GETLK, &fl);
  }
  ::close(fd);
  if (r != 0 || fl.l_type == F_UNLCK) return {};
  // A holder in another pid namespace, or one of an open file description lock, has no id here.
  return {true, fl.l_pid > 0 ? fl.l_pid : 0};
}

std::string RunningServerFolder(const std::string& prefix) {
  struct stat st{};
  if (::stat(prefix.c_str(), &st) != 0) return {};
  char name[64];
  std::snprintf(name, sizeof name, "server-%llx-%llx", static_cast<unsigned long long>(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  std::vector<std::string> roots = {"/tmp/.wine-" + std::to_string(::getuid())};
  // Debian's Wine keeps the server folder in a temporary folder that the prefix's file
  // "wineserver" names.
  std::string folder = prefix;
  if (!folder.empty() && folder.back() != '/') folder += '/';
  if (const auto named = ReadHost(folder + "wineserver"); named && !named->empty()) {
    const std::string_view first = Trim(std::string_view(*named).substr(0, named->find('\n')));
    // A relative name lies in the temporary folder of whoever started the server: TMPDIR when set.
    if (!first.empty() && first[0] == '/') {
      roots.emplace_back(first);
    } else if (!first.empty()) {
      const char* tmp = std::getenv("TMPDIR");
      if (tmp != nullptr && *tmp == '/') roots.push_back(std::string(tmp) + "/" + std::string(first));
      roots.push_back("/tmp/" + std::string(first));
    }
  }
  for (const auto& root : roots) {
    const std::string dir = root + "/" + name;
    if (LockHeld(dir + "/lock")) return dir;
  }
  return ServerFolderOfRunningServer(name);
}

bool IsTemporaryCopy(std::string_view entry, std::string_view fileName) {
  // mkostemp's six characters are ASCII letters and digits.
  constexpr std::size_t kRandom = 6;
  if (entry.size() != fileName.size() + 2 + kRandom || entry[0] != '.' || entry.substr(1, fileName.size()) != fileName ||
      entry[1 + fileName.size()] != '.')
    return false;
  for (const char c : entry.substr(entry.size() - kRandom))
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

FileChange::FileChange(std::string path) : path_(std::move(path)), target_(path_) {
  char resolved[PATH_MAX];
  if (::realpath(path_.c_str(), resolved) != nullptr) target_ = resolved;
  const std::size_t slash = target_.rfind('/');
  folder_ = slash == std::string::npos ? "." : (slash == 0 ? "/" : target_.substr(0, slash));
  name_ = target_.substr(slash == std::string::npos ? 0 : slash + 1);

  std::error_code ec;
  std::filesystem::create_directories(folder_, ec);
  if (ec) throw InstallError("Cannot create the folder " + folder_ + ": " + ec.message());
  folderFd_ = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folderFd_ < 0) FailWrite(path_, errno);

  const auto deadline = std::chrono::steady_clock::now() + kLockPatience;
  for (;;) {
    if (::flock(folderFd_, LOCK_EX | LOCK_NB) == 0) {
      RemoveStaleCopies();
      return;
    }
    if (errno == EINTR) continue;
    // A file system without locks: changes cannot take turns, and a copy beside the file may be
    // another writer's, so it stays.
    if (errno != EWOULDBLOCK) return;
    if (std::chrono::steady_clock::now() >= deadline) {
      ::close(folderFd_);
      throw InstallError("Cannot write the registry file " + path_ + ": another installer is writing it");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

FileChange::~FileChange() {
  if (folderFd_ >= 0) ::close(folderFd_);  // and with it the lock
}

void FileChange::RemoveStaleCopies() const {
  const int fd = ::dup(folderFd_);
  if (fd < 0) return;
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return;
  }
  while (const dirent* e = ::readdir(dir)) {
    if (!IsTemporaryCopy(e->d_name, name_)) continue;
    struct stat st{};
    if (::fstatat(folderFd_, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
      ::unlinkat(folderFd_, e->d_name, 0);
  }
  ::closedir(dir);
}

std::string FileChange::Read() const {
  auto content = ReadHost(target_);
  if (!content) throw InstallError("Cannot read the registry file " + path_ + ": " + std::strerror(errno));
  return std::move(*content);
}

void FileChange::Replace(const std::string& content) {
  struct stat old{};
  const bool hadFile = ::stat(target_.c_str(), &old) == 0;
  std::string temp = folder_ + "/." + name_ + ".XXXXXX";
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) FailWrite(path_, errno);
  auto fail = [&](int error) {
    ::close(fd);
    ::unlink(temp.c_str());
    FailWrite(path_, error);
  };
  if (::fchmod(fd, hadFile ? (old.st_mode & 07777) : 0644) != 0) fail(errno);
  if (hadFile && (old.st_uid != ::geteuid() || old.st_gid != ::getegid()))
    (void)!::fchown(fd, old.st_uid, old.st_gid);  // keep a user's prefix theirs when we run as root
  std::size_t done = 0;
  while (done < content.size()) {
    const ssize_t w = ::write(fd, content.data() + done, content.size() - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      fail(errno);
    }
    done += static_cast<std::size_t>(w);
  }
  if (::fsync(fd) != 0) fail(errno);
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    FailWrite(path_, error);
  }
  if (::rename(temp.c_str(), target_.c_str()) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    FailWrite(path_, error);
  }
  // The rename itself reaches the disk with the folder.
  ::fsync(folderFd_);
}

}  // namespace winereg
