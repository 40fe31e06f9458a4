#pragma once
// VID archives as a library: reading and checking the directory, unpacking entries, and writing an
// archive anew. A rewrite goes to a file beside the archive and replaces it (a rename) only once
// every entry has been written in full, so a failure at any point leaves the old archive as it was.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "archives/ArchiveWork.h"
#include "archives/VidFormat.h"

struct VidEntry {
  std::string name;  // as stored, reduced to its last element
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

struct VidDirectory {
  std::uint64_t size = 0;
  std::vector<VidEntry> entries;
  std::map<std::string, std::size_t> byName;  // upper-case name -> the last entry of that name
};

// The name of an entry's temporary file below a folder: the item itself, unless it would climb out
// with ".."; such an item is taken as a plain name (its last element).
std::string VidTempEntryName(const std::string& item);
// Not empty, "." or "..".
bool IsUsableVidName(const std::string& name);
// The name a record gets: the first 16 characters of the item's file-name part.
std::string VidRecordNameOf(const std::string& item);

// Reads and checks the whole directory of an open archive, in pieces through the work buffer, so
// that memory follows the records that are sound, never the count a damaged archive claims.
// archive stands at its start.
VidDirectory ReadVidDirectory(ArchiveWork& work, File& archive, const std::string& path);

// The directory of an archive of size bytes from its first bytes (at least its count and records,
// VidDataStart of the count), with the checks of ReadVidDirectory. For archives kept outside the
// game, whose directory is all that is read.
VidDirectory VidDirectoryOfHead(const std::string& head, std::uint64_t size, const std::string& path);
// Whether the entries' data fill the archive from the end of the directory to the end of the
// file, so that the directory and the entries' data alone make it again byte for byte.
bool VidDataFillsArchive(const VidDirectory& directory);

// Unpacks into folder each entry whose file is already there, so that the file holds the entry's
// data; progress(i) after entry i (from 1), unpacked or passed.
void UnpackVidEntries(ArchiveWork& work, File& archive, const std::string& path, const VidDirectory& directory,
                      const std::string& folder, const std::function<void(std::uint64_t)>& progress);

// Writes the archive anew with items (upper-case names, in order): each entry from its file in
// folder (deleted once copied), or, when there is none, from old's entry of that name. Entries of
// the old archive that lie back to back go over in one piece. entryWritten(k) for every item k
// once its data is written.
void WriteVidArchive(ArchiveWork& work, const std::string& path, const std::string& folder,
                     const std::vector<std::string>& items, const VidDirectory* old,
                     const std::function<void(std::size_t)>& entryWritten);
