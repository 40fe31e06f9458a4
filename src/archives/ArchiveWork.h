#pragma once
// What an archive operation works with: the file system, the caller's "current file" and "current
// step" texts (an error leaves them naming what was being done), one transfer buffer and a log.
// The installer binds its work state; the archive tool lets the operation keep its own.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/FileSystem.h"

// The transfer buffer an operation needs at least: compression reads half a megabyte at a time
// and writes through the rest.
constexpr std::size_t ArchiveBufferMinimum = 1'048'576;
constexpr std::size_t ArchiveBufferDefault = 1'500'000;

class ArchiveWork {
 public:
  using LogLine = std::function<void(const std::string&)>;

  ArchiveWork(FileSystem& fs, std::string& currentFile, std::string& currentStep, std::uint8_t* buffer,
              std::size_t bufferSize, LogLine log = {});
  // Its own texts and buffer; log lines go to log, when given.
  explicit ArchiveWork(FileSystem& fs, LogLine log = {});
  ArchiveWork(const ArchiveWork&) = delete;
  ArchiveWork& operator=(const ArchiveWork&) = delete;

  void Log(const std::string& line) const {
    if (log_) log_(line);
  }

 private:
  std::string ownFile_;
  std::string ownStep_;
  std::unique_ptr<std::uint8_t[]> ownBuffer_;

 public:
  FileSystem& fs;
  std::string& CurrentFile;
  std::string& CurrentStep;
  std::uint8_t* const Buffer;
  const std::size_t BufferSize;

 private:
  LogLine log_;
};
