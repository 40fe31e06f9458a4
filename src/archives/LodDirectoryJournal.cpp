// The header and directory go back into the archive in place, in one write of 320,092 bytes. The
// kernel may still cut that write at a page boundary (the program killed in the middle of it, the
// machine stopping), which leaves new records in front of old ones. So the bytes to be written go
// first into a journal file beside the archive, flushed, and the journal is deleted once the write
// in place has been flushed too. The next update of the archive finds a journal left behind and
// writes its directory again; a journal that was itself cut short never reached the archive and is
// dropped.
//
// Journal: the 8-byte mark, the archive's length when the directory was written, the CRC-32 of up to
// its last 64 KiB (which the directory points into; together they tell that the archive is still the
// one the journal was written for), the header and directory, and the CRC-32 of all before it.
#include "archives/LodDirectoryJournal.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "archives/LodFormat.h"
#include "platform/InstallError.h"

namespace {

constexpr char JournalMark[8] = {'L', 'O', 'D', 'D', 'I', 'R', '0', '1'};
constexpr std::size_t JournalPrefixSize = 8 + 8 + 4;
constexpr std::size_t JournalSize = JournalPrefixSize + LodDataStart + 4;
constexpr std::uint64_t JournalTailSpan = 64 * 1024;

void WriteAll(File& file, const void* data, std::size_t count, const std::string& name) {
  if (file.Write(data, count) != count) throw InstallError("Cannot write file " + name + ": disk full");
}

void PutLE64(std::uint8_t* p, std::uint64_t v) {
  PutLE32(p, static_cast<std::uint32_t>(v));
  PutLE32(p + 4, static_cast<std::uint32_t>(v >> 32));
}

std::uint32_t Crc(std::uint32_t crc, const std::uint8_t* data, std::size_t size) {
  return static_cast<std::uint32_t>(::crc32(crc, data, static_cast<uInt>(size)));
}

std::uint32_t CrcStart() { return static_cast<std::uint32_t>(::crc32(0, nullptr, 0)); }

// CRC-32 of the archive's last bytes up to its length (never into the directory), through buffer.
std::uint32_t TailCrc(File& archive, std::uint64_t length, std::uint8_t* buffer, const std::string& name) {
  const std::uint64_t span = std::min<std::uint64_t>(JournalTailSpan, length - LodDataStart);
  archive.Seek(length - span);
  if (archive.Read(buffer, static_cast<std::size_t>(span)) != span)
    throw InstallError("Cannot read file " + name + ": it ends too early");
  return Crc(CrcStart(), buffer, static_cast<std::size_t>(span));
}

}  // namespace

std::string LodJournalPath(const std::string& archive) { return archive + ".dir"; }

void WriteLodJournal(ArchiveWork& work, File& archive, const std::string& archivePath,
                     const std::uint8_t* headerAndDirectory, std::uint64_t archiveLength) {
  const std::string path = LodJournalPath(archivePath);
  const std::uint32_t tailCrc = TailCrc(archive, archiveLength, work.Buffer, archivePath);
  std::uint8_t prefix[JournalPrefixSize];
  std::memcpy(prefix, JournalMark, sizeof JournalMark);
  PutLE64(prefix + 8, archiveLength);
  PutLE32(prefix + 16, tailCrc);
  std::uint32_t crc = Crc(CrcStart(), prefix, sizeof prefix);
  crc = Crc(crc, headerAndDirectory, LodDataStart);
  std::uint8_t end[4];
  PutLE32(end, crc);
  auto journal = work.fs.Open(path, OpenMode::Write);
  WriteAll(*journal, prefix, sizeof prefix, path);
  WriteAll(*journal, headerAndDirectory, LodDataStart, path);
  WriteAll(*journal, end, sizeof end, path);
  journal->Flush();
  journal->Close();
}

void CompleteLodDirectoryWrite(ArchiveWork& work, const std::string& archivePath, std::uint8_t* scratch) {
  const std::string J = LodJournalPath(archivePath);
  if (!work.fs.FileExists(J)) return;
  work.CurrentFile = J;
  work.CurrentStep = "Read File";
  bool whole = false;
  std::uint64_t length = 0;
  std::uint32_t tailCrc = 0;
  {
    auto journal = work.fs.Open(J, OpenMode::Read);
    if (journal->Size() == JournalSize) {
      std::uint8_t prefix[JournalPrefixSize];
      std::uint8_t end[4];
      whole = journal->Read(prefix, sizeof prefix) == sizeof prefix &&
              journal->Read(scratch, LodDataStart) == LodDataStart && journal->Read(end, 4) == 4 &&
              std::memcmp(prefix, JournalMark, sizeof JournalMark) == 0;
      if (whole) {
        std::uint32_t crc = Crc(CrcStart(), prefix, sizeof prefix);
        crc = Crc(crc, scratch, LodDataStart);
        whole = crc == GetLE32(end);
        length = static_cast<std::uint64_t>(GetLE32(prefix + 8)) | static_cast<std::uint64_t>(GetLE32(prefix + 12)) << 32;
        tailCrc = GetLE32(prefix + 16);
      }
    }
    journal->Close();
  }
  if (whole) {
    work.CurrentFile = archivePath;
    work.CurrentStep = "Open File";
    auto archive = work.fs.Open(archivePath, OpenMode::ReadWrite);
    work.CurrentStep = "Read File";
    // Written for this archive as it still is: nothing appended or replaced since.
    if (length >= LodDataStart && archive->Size() == length &&
        TailCrc(*archive, length, work.Buffer, archivePath) == tailCrc) {
      work.CurrentStep = "Seek file";
      archive->Seek(0);
      work.CurrentStep = "Write to file";
      WriteAll(*archive, scratch, LodDataStart, archivePath);
      archive->Flush();
      work.Log(archivePath + ": the directory of an interrupted update was written again");
    }
    work.CurrentStep = "Free file pointer";
    archive->Close();
  }
  work.CurrentFile = J;
  work.CurrentStep = "Delete File";
  if (!work.fs.DeleteFile(J)) throw InstallError("Cannot delete file " + J);
}
