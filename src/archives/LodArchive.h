#pragma once
// LOD archives as a library: reading the directory, extracting a member, and adding members.
//
// Adding is a sequence of separate calls, so that a caller can record the archive's state between
// them or feed members as they become ready:
//   CompleteDirectoryWrite   finishes a directory write an interrupted run left in the journal
//   Open                     reads the header and directory
//   CheckAdditions           refuses names the rebuilt directory could not hold
//   AddMember (per file)     appends the member's data (BMP converted, stored or compressed)
//   or AddMembers            the same for a whole list, compressing on worker threads
//   WriteDirectory           the sorted directory, through the journal
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "archives/ArchiveWork.h"
#include "archives/LodFormat.h"

// One record of a directory as read.
struct LodEntry {
  std::size_t slot = 0;
  std::string name;  // the Name field up to its terminator, at most 16 bytes
  std::uint32_t offset = 0;
  std::uint32_t size = 0;        // the member's length
  std::uint32_t reserved = 0;
  std::uint32_t storedSize = 0;  // the compressed length; 0 for a member stored as it is
  std::uint64_t StoredSpan() const { return storedSize > 0 ? storedSize : size; }
};

struct LodDirectory {
  std::array<std::uint8_t, LodHeaderSize> header{};
  std::uint32_t entryCount = 0;  // as the header gives it
  std::uint64_t fileSize = 0;
  std::vector<LodEntry> entries;  // the counted records, no more than the slots nor than the file holds
};

// Reads the header and the records it counts; throws InstallError when the header is cut short.
LodDirectory ReadLodDirectory(File& lod, const std::string& lodPath);

// Writes a member's content into out: stored bytes as they are, compressed ones inflated, through
// buffer. Throws InstallError for data outside the file, cut short or not inflating to its size.
void ExtractLodMember(File& lod, const std::string& lodPath, const LodEntry& entry, File& out,
                      const std::string& outPath, std::uint8_t* buffer, std::size_t bufferSize);

// The name a listed file goes into an archive under: upper case, a BMP picture as its ".PCX".
std::string LodMemberName(const std::string& listed);
// Members the game reads uncompressed.
bool LodStoresUncompressed(const std::string& upperName);

class LodPrecompressor;

class LodArchive {
 public:
  LodArchive();
  ~LodArchive();
  LodArchive(const LodArchive&) = delete;
  LodArchive& operator=(const LodArchive&) = delete;

  void CompleteDirectoryWrite(ArchiveWork& work, const std::string& path);
  // Opens the archive for reading and writing and reads its header and directory; logs
  // "<path> Size = <length>".
  void Open(ArchiveWork& work, const std::string& path);
  bool IsOpen() const { return file_ != nullptr; }
  // The keys (upper-case name and five digits of 10,001 + slot) of the records as read, sorted,
  // then one per member added.
  const std::vector<std::string>& Keys() const { return keys_; }
  // Everything that would make the rebuilt directory wrong, refused before the archive gets its
  // first byte.
  void CheckAdditions(const std::vector<std::string>& listed);
  // Appends folder + the listed name's member (a BMP converted first) and deletes that file;
  // returns the new record's key.
  std::string AddMember(ArchiveWork& work, const std::string& folder, const std::string& listed);
  // AddMember for each listed name in turn, with the members compressed on worker threads while
  // the next ones are read and converted. The archive, the folder and the texts an error leaves are
  // those of the calls in turn; added(key) runs after each member is in, in list order.
  void AddMembers(ArchiveWork& work, const std::string& folder, const std::vector<std::string>& listed,
                  const std::function<void(const std::string& key)>& added);
  // Compresses filePath onto the end of the open archive, into the slot being filled.
  void AppendCompressed(ArchiveWork& work, const std::string& filePath);
  // Rebuilds the directory (keys in order; of equal names the last added stays), writes it through
  // the journal and closes the archive.
  void WriteDirectory(ArchiveWork& work);
  // Closes the archive without writing its directory: what was appended is dead space.
  void Close() { file_.reset(); }

  // Members compressed while they are still being unpacked, on a core the unpacking leaves idle:
  // between StartPrecompressing and StopPrecompressing, each file offered (a host path) is read
  // and compressed by a worker, up to 4 MiB of streams, and AddMembers takes its stream instead of
  // reading and compressing the file again, when the file is still the one that was read.
  void StartPrecompressing();
  void OfferForPrecompression(const std::string& hostPath);
  // Waits until every file offered so far is compressed or passed over.
  void WaitForPrecompression();
  void StopPrecompressing();

 // A member read whole ahead of its turn (AddMembers).
  struct Pending;

 private:
  std::uint8_t* Slot(std::size_t i) { return directory_.get() + i * LodEntrySize; }
  // The listed file converted when it is a BMP and its record started in slot s; returns its name.
  std::string StartRecord(ArchiveWork& work, const std::string& folder, const std::string& listed, std::size_t s);
  // Appends folder + N, recorded in slot s, reading it from the file in pieces.
  void AppendFile(ArchiveWork& work, const std::string& folder, const std::string& N, std::size_t s);
  // Appends a member read whole (and compressed) ahead of its turn.
  void AppendPending(ArchiveWork& work, Pending& member);
  // The record of slot s counted and its file deleted.
  std::string FinishRecord(ArchiveWork& work, const std::string& P, const std::string& N, std::size_t s);
  std::uint32_t EntryCount() const { return GetLE32(header_.data() + LodEntryCountOffset); }
  void SetEntryCount(std::uint32_t n) { PutLE32(header_.data() + LodEntryCountOffset, n); }

  // Fixed buffers, allocated once: the header, the directory as read, and the header and rebuilt
  // directory as they go back to the archive in one write.
  std::array<std::uint8_t, LodHeaderSize> header_{};
  std::unique_ptr<std::uint8_t[]> directory_{new std::uint8_t[LodWorkSlots * LodEntrySize]()};
  std::unique_ptr<std::uint8_t[]> rebuilt_{new std::uint8_t[LodDataStart]()};
  std::uint64_t archiveEnd_ = 0;  // 64-bit so that growing past 4 GiB is seen, not wrapped
  std::size_t currentSlot_ = 0;   // the slot AppendCompressed records its lengths in
  std::unique_ptr<File> file_;
  std::string path_;
  std::vector<std::string> keys_;
  std::unordered_set<std::string> names_;
  std::unique_ptr<LodPrecompressor> precompressor_;
};
