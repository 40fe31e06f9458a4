/*
 * Builds the work context either around the caller's texts and buffer or around storage of its
 * own.
 */
#include "archives/ArchiveWork.h"

#include "platform/InstallError.h"

ArchiveWork::ArchiveWork(FileSystem& fileSystem, std::string& currentFile, std::string& currentStep,
                         std::uint8_t* buffer, std::size_t bufferSize, LogLine log)
    : fs(fileSystem),
      CurrentFile(currentFile),
      CurrentStep(currentStep),
      Buffer(buffer),
      BufferSize(bufferSize),
      log_(std::move(log)) {
  if (buffer == nullptr || bufferSize < ArchiveBufferMinimum)
    throw InstallError("The archive transfer buffer holds fewer than " + std::to_string(ArchiveBufferMinimum) + " bytes");
}

// ownBuffer_, ownFile_ and ownStep_ are declared before Buffer and the text references, so they
// already exist when those are bound to them.
ArchiveWork::ArchiveWork(FileSystem& fileSystem, LogLine log)
    : ownBuffer_(new std::uint8_t[ArchiveBufferDefault]),
      fs(fileSystem),
      CurrentFile(ownFile_),
      CurrentStep(ownStep_),
      Buffer(ownBuffer_.get()),
      BufferSize(ArchiveBufferDefault),
      log_(std::move(log)) {}
