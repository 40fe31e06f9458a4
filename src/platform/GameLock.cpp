/*
 * Takes the game lock by opening, creating if needed, a lock file in the host folder and putting a
 * non-blocking exclusive flock on it. The descriptor stays open while the lock is held; Release
 * closes it, which lets the lock go.
 */
#include "platform/GameLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/InstallError.h"

bool GameLock::Take(const std::string& hostFolder) {
  // Asking again for the folder already held keeps the lock rather than dropping and retaking it.
  if (fd_ >= 0 && folder_ == hostFolder) return true;
  Release();
  const std::string path = hostFolder + "/" + FileName;
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) throw InstallError("Cannot lock the game folder (" + path + "): " + std::strerror(errno));
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::close(fd);
    // Someone else holding the lock is reported as false, not thrown.
    if (error == EWOULDBLOCK) return false;
    throw InstallError("Cannot lock the game folder (" + path + "): " + std::strerror(error));
  }
  fd_ = fd;
  folder_ = hostFolder;
  return true;
}

void GameLock::Release() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  folder_.clear();
}
