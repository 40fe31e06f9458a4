#pragma once
// One installation per game at a time: an exclusive lock on a file in the game folder. The kernel
// releases it when the process ends, however it ends, so a killed run never leaves the game locked.
#include <string>

class GameLock {
 public:
  GameLock() = default;
  GameLock(const GameLock&) = delete;
  GameLock& operator=(const GameLock&) = delete;
  ~GameLock() { Release(); }

  // Locks hostFolder (a lock held on another folder is let go first). False when another process
  // holds it; throws InstallError when the lock file cannot be made.
  bool Take(const std::string& hostFolder);
  void Release();
  const std::string& Folder() const { return folder_; }

  static constexpr const char* FileName = "InstallBulwix.lock";

 private:
  int fd_ = -1;
  std::string folder_;
};
