// Since the old archive stays readable until it is replaced, its entries are copied straight
// across instead of being unpacked first: that halves the bytes written and needs no room for a
// second copy of the archive in the temporary folder.
#include "archives/VidArchive.h"

#include <algorithm>
#include <limits>
#include <memory>

#include "platform/InstallError.h"
#include "platform/Text.h"

namespace {

// The text after the last "\", "/" or ":" (the host takes "/" as a separator as well).
std::string LastElement(const std::string& name) {
  // For example "movies\intro.smk" gives "intro.smk". A name that ends in a separator gives an
  // empty string, which IsUsableVidName then rejects.
  const std::size_t cut = name.find_last_of("\\/:");
  return cut == std::string::npos ? name : name.substr(cut + 1);
}

// True when any element between "\" or "/" separators is exactly "..". Here ":" does not split
// elements, so "a/../b" is true while "a..b", "..." and "c:.." are false.
bool HasParentElement(const std::string& name) {
  std::size_t start = 0;
  // i runs up to and including name.size(), so the element after the last separator is tested as
  // well.
  for (std::size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || name[i] == '\\' || name[i] == '/') {
      if (name.compare(start, i - start, "..") == 0 && i - start == 2) return true;
      start = i + 1;
    }
  }
  return false;
}

// The folder and the name are joined as they are, with no separator added. An item such as "x/.."
// becomes ".." through VidTempEntryName and throws here, so no file outside the folder is ever
// named.
std::string TempEntryFile(const std::string& folder, const std::string& item) {
  const std::string name = VidTempEntryName(item);
  if (!IsUsableVidName(name)) throw InstallError("The name \"" + item + "\" cannot be a video entry");
  return folder + name;
}

void ReadExactly(File& file, std::uint8_t* buffer, std::size_t count, const std::string& name) {
  if (file.Read(buffer, count) != count) throw InstallError("Cannot read file " + name + ": it ends too early");
}

void WriteExactly(File& file, const std::uint8_t* buffer, std::size_t count, const std::string& name) {
  if (file.Write(buffer, count) != count) throw InstallError("Cannot write file " + name + ": the disk is full");
}

// Copies exactly count bytes from in to out through the work buffer. (A copy inside the kernel
// is slower here: the entries' offsets are not page-aligned, in either archive.)
void CopyBytes(ArchiveWork& work, File& in, const std::string& inName, std::uint64_t count, File& out,
               const std::string& outName) {
  std::uint8_t* const buffer = work.Buffer;
  std::uint64_t copied = 0;
  while (copied < count) {
    work.CurrentStep = "Block Read to file";
    // want never exceeds BufferSize, so the narrowing cast cannot lose bits.
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(work.BufferSize, count - copied));
    const std::size_t got = in.Read(buffer, want);
    // A short but nonzero read is accepted and the loop asks again for the rest. Only a read of
    // zero bytes means the source ended before count bytes.
    if (got == 0) throw InstallError("File " + inName + " became shorter while the archive was written");
    work.CurrentStep = "BlockWrite to File";
    WriteExactly(out, buffer, got, outName);
    copied += got;
  }
}

}  // namespace

// "../x.smk" becomes "x.smk", while "a/b.smk" is kept as a path below the folder.
std::string VidTempEntryName(const std::string& item) { return HasParentElement(item) ? LastElement(item) : item; }

bool IsUsableVidName(const std::string& name) { return !name.empty() && name != "." && name != ".."; }

// Items whose file-name parts agree in their first 16 characters get equal record names.
std::string VidRecordNameOf(const std::string& item) { return ExtractFileName(item).substr(0, VidNameLength); }

VidDirectory ReadVidDirectory(ArchiveWork& work, File& archive, const std::string& path) {
  std::uint8_t* const buffer = work.Buffer;
  VidDirectory old;
  old.size = archive.Size();
  const std::uint64_t size = old.size;
  work.CurrentStep = "blockread from file";
  std::uint8_t countField[VidCountSize];
  ReadExactly(archive, countField, VidCountSize, path);
  // The count is read at the file's current position. The records are then read straight after it,
  // with no seek.
  const std::uint64_t n = GetLE32(countField);
  // Checked before any record is read, so a damaged count cannot make the loop read past the end
  // of the file. With 64-bit arithmetic, even a count of 2^32-1 cannot overflow.
  const std::uint64_t dataStart = VidDataStart(n);
  if (dataStart > size)
    throw InstallError("Damaged archive " + path + ": a directory of " + std::to_string(n) +
                       " entries does not fit in its " + std::to_string(size) + " bytes");

  std::vector<VidEntry>& entries = old.entries;
  // The number of whole records the buffer holds. For example, a 65536-byte buffer takes 1489
  // records per read.
  const std::size_t piece = work.BufferSize / VidEntrySize;
  for (std::uint64_t first = 0; first < n; first += piece) {
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(piece, n - first));
    ReadExactly(archive, buffer, count * VidEntrySize, path);
    for (std::size_t j = 0; j < count; ++j) {
      const std::size_t i = entries.size();
      const std::uint8_t* record = buffer + j * VidEntrySize;
      const std::string stored = VidRecordName(record);
      VidEntry entry;
      // A stored name is a name, never a path: its temporary file sits directly in the folder.
      entry.name = LastElement(stored);
      entry.offset = VidRecordOffset(record);
      if (!IsUsableVidName(entry.name))
        throw InstallError("Damaged archive " + path + ": entry " + std::to_string(i + 1) + " has the name \"" +
                           stored + "\"");
      // Offsets must not decrease and must start at or after the directory's end. Equal offsets
      // are allowed and give zero-length entries.
      const std::uint64_t floor = i == 0 ? dataStart : entries[i - 1].offset;
      if (entry.offset < floor || entry.offset > size)
        throw InstallError("Damaged archive " + path + ": the data of entry " + stored + " at offset " +
                           std::to_string(entry.offset) + " is out of order or outside the file");
      // Keys are upper-case, so a lookup by an upper-case item finds the entry whatever case the
      // archive stored.
      const std::string upper = UpperAscii(entry.name);
      entries.push_back(std::move(entry));
      old.byName[upper] = i;  // of equal names, the later one's data is kept
    }
  }
  // Lengths can only be computed once every offset is known. The order check above keeps each
  // difference from going negative. For example, offsets 100 and 250 in a file of 400 bytes give
  // lengths 150 and 150.
  for (std::size_t i = 0; i < entries.size(); ++i)
    entries[i].length = (i + 1 < entries.size() ? entries[i + 1].offset : size) - entries[i].offset;
  return old;
}

// The same checks as ReadVidDirectory, but made on bytes in memory.
VidDirectory VidDirectoryOfHead(const std::string& head, std::uint64_t size, const std::string& path) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(head.data());
  if (head.size() < VidCountSize) throw InstallError("Damaged archive " + path + ": it ends before its entry count");
  const std::uint64_t n = GetLE32(bytes);
  const std::uint64_t dataStart = VidDataStart(n);
  // The second bound ensures every record indexed below lies inside head.
  if (dataStart > size || dataStart > head.size())
    throw InstallError("Damaged archive " + path + ": a directory of " + std::to_string(n) +
                       " entries does not fit in its " + std::to_string(size) + " bytes");
  VidDirectory d;
  d.size = size;
  for (std::uint64_t i = 0; i < n; ++i) {
    const std::uint8_t* record = bytes + VidCountSize + i * VidEntrySize;
    const std::string stored = VidRecordName(record);
    VidEntry entry;
    entry.name = LastElement(stored);
    entry.offset = VidRecordOffset(record);
    if (!IsUsableVidName(entry.name))
      throw InstallError("Damaged archive " + path + ": entry " + std::to_string(i + 1) + " has the name \"" + stored + "\"");
    const std::uint64_t floor = i == 0 ? dataStart : d.entries.back().offset;
    if (entry.offset < floor || entry.offset > size)
      throw InstallError("Damaged archive " + path + ": the data of entry " + stored + " at offset " +
                         std::to_string(entry.offset) + " is out of order or outside the file");
    // The index is taken before push_back, so it is the new entry's position.
    d.byName[UpperAscii(entry.name)] = d.entries.size();
    d.entries.push_back(std::move(entry));
  }
  for (std::size_t i = 0; i < d.entries.size(); ++i)
    d.entries[i].length = (i + 1 < d.entries.size() ? d.entries[i + 1].offset : size) - d.entries[i].offset;
  return d;
}

bool VidDataFillsArchive(const VidDirectory& directory) {
  // entries.size() equals the stored count, because every record either yields an entry or throws.
  const std::uint64_t dataStart = VidDataStart(directory.entries.size());
  // Each entry runs to the next one's offset and the last to the end: only bytes before the first
  // entry belong to none.
  return directory.entries.empty() ? directory.size == dataStart : directory.entries.front().offset == dataStart;
}

void UnpackVidEntries(ArchiveWork& work, File& archive, const std::string& path, const VidDirectory& directory,
                      const std::string& folder, const std::function<void(std::uint64_t)>& progress) {
  std::uint8_t* const buffer = work.Buffer;
  const std::vector<VidEntry>& entries = directory.entries;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const VidEntry& entry = entries[i];
    const std::string file = folder + entry.name;
    if (work.fs.FileExists(file)) {
      work.CurrentFile = file;
      work.CurrentStep = "Assign File";
      auto out = work.fs.Open(work.CurrentFile, OpenMode::Write);
      work.CurrentStep = "Seek file";
      // Each written entry needs its own seek, since skipped entries leave the read position
      // behind.
      archive.Seek(entry.offset);
      work.CurrentStep = "Get File size";
      // The buffer must hold VidUnpackBlock bytes. For example, a length of 40000 gives two full
      // blocks of 16384 and then a rest of 7232.
      for (std::uint64_t b = 0; b < entry.length / VidUnpackBlock; ++b) {
        ReadExactly(archive, buffer, VidUnpackBlock, path);
        WriteExactly(*out, buffer, VidUnpackBlock, work.CurrentFile);
      }
      const std::size_t rest = static_cast<std::size_t>(entry.length % VidUnpackBlock);
      work.CurrentStep = "blockread from file";
      // rest may be zero, in which case nothing is read or written.
      ReadExactly(archive, buffer, rest, path);
      work.CurrentStep = "Blockwrite to file";
      WriteExactly(*out, buffer, rest, work.CurrentFile);
      work.CurrentStep = "Close File";
      out->Close();
    }
    // Called for every entry, whether its file was written or not.
    if (progress) progress(i + 1);
  }
}

void WriteVidArchive(ArchiveWork& work, const std::string& path, const std::string& folder,
                     const std::vector<std::string>& items, const VidDirectory* old,
                     const std::function<void(std::size_t)>& entryWritten) {
  const std::size_t n = items.size();
  const auto written = [&](std::size_t k) {
    if (entryWritten) entryWritten(k);
  };

  // Count and directory, from the sizes of the sources; every temporary file must be there before
  // the archive is touched.
  struct Source {
    std::string file;
    const VidEntry* entry = nullptr;
    std::uint64_t size = 0;
  };
  std::vector<Source> sources(n);
  const std::uint64_t dataStart = VidDataStart(n);
  // Holds the count field and all n records, laid out exactly as they will go to the start of the
  // new file.
  std::vector<std::uint8_t> head(static_cast<std::size_t>(dataStart));
  std::uint64_t total = 0;
  for (std::size_t k = 0; k < n; ++k) {
    Source& source = sources[k];
    source.file = TempEntryFile(folder, items[k]);
    if (old != nullptr) {
      const auto it = old->byName.find(items[k]);
      // A temporary file of the item's name takes precedence over the old archive's entry.
      if (it != old->byName.end() && !work.fs.FileExists(source.file)) source.entry = &old->entries[it->second];
    }
    // The entry's data begins where the data of all earlier entries ends.
    const std::uint64_t offset = dataStart + total;
    if (source.entry != nullptr) {
      source.size = source.entry->length;
    } else {
      work.CurrentFile = source.file;
      work.CurrentStep = "Assign file";
      auto in = work.fs.Open(source.file, OpenMode::Read);
      source.size = in->Size();
      work.CurrentStep = "Close File";
      in->Close();
    }
    total += source.size;
    // Checked after adding the entry, so both this offset and the end of the file fit in 32 bits.
    // The cast below therefore keeps its value.
    if (dataStart + total > std::numeric_limits<std::uint32_t>::max())
      throw InstallError("The archive " + path + " would grow past 4 GB with " + source.file);
    PutVidRecord(head.data() + VidCountSize + k * VidEntrySize, VidRecordNameOf(items[k]),
                 static_cast<std::uint32_t>(offset));
  }
  PutLE32(head.data(), static_cast<std::uint32_t>(n));

  // The old archive stays open until it has been replaced, also when no entry comes from it: the
  // replacement then only drops its name, and the freeing of its blocks is left to a close that
  // does not hold up the caller.
  std::unique_ptr<File> oldFile;
  if (old != nullptr) {
    work.CurrentFile = path;
    work.CurrentStep = "Assign file";
    oldFile = work.fs.Open(path, OpenMode::Read);
    // A size that differs from the one read earlier means the offsets in old may no longer match
    // the file.
    if (oldFile->Size() != old->size) throw InstallError("The archive " + path + " changed while it was rewritten");
  }

  // The new archive is written beside the old one under this name. It only takes the archive's
  // name through ReplaceFile.
  const std::string newPath = path + ".new";
  work.CurrentFile = path;
  work.CurrentStep = "assign file";
  auto out = work.fs.Open(newPath, OpenMode::Write);
  try {
    work.CurrentStep = "Blockwrite to file";
    WriteExactly(*out, head.data(), head.size(), newPath);

    for (std::size_t k = 0; k < n; ++k) {
      const Source& source = sources[k];
      // Exactly the size the directory gives, so data and directory cannot drift apart.
      if (source.entry != nullptr) {
        std::size_t last = k;
        std::uint64_t run = source.size;
        // Extends the run while the next item also comes from the old archive and starts right
        // where the previous one ends. For example, entries at 100 (50 bytes) and 150 (30 bytes)
        // become one 80-byte copy from offset 100.
        while (last + 1 < n && sources[last + 1].entry != nullptr &&
               sources[last + 1].entry->offset == sources[last].entry->offset + sources[last].size) {
          ++last;
          run += sources[last].size;
        }
        work.CurrentFile = path;
        work.CurrentStep = "Seek file";
        oldFile->Seek(source.entry->offset);
        CopyBytes(work, *oldFile, path, run, *out, newPath);
        // Reports each merged item except the last, and leaves k on last so that the call after
        // the branch reports it.
        for (; k < last; ++k) written(k);
      } else {
        work.CurrentFile = source.file;
        work.CurrentStep = "Assign file";
        auto in = work.fs.Open(source.file, OpenMode::Read);
        CopyBytes(work, *in, source.file, source.size, *out, newPath);
        work.CurrentStep = "Close File";
        in->Close();
        work.CurrentStep = "Delete File";
        // The temporary file is removed only after its bytes have been written out in full.
        work.fs.DeleteFile(source.file);
      }
      written(k);
    }

    work.CurrentFile = path;
    work.CurrentStep = "Close File";
    out->Close();
    work.CurrentStep = "Replace file";
    // A failed replacement throws into the handler below, which removes the new file.
    if (!work.fs.ReplaceFile(newPath, path)) throw InstallError("Cannot replace file " + path + " with " + newPath);
    // Reached only after the old archive has lost its name to the new one.
    if (oldFile) oldFile->CloseWithoutWaiting();
  } catch (...) {
    // Releases the handle to the new file before it is deleted.
    out.reset();
    work.fs.DeleteFile(newPath);
    // Rethrows the same error once the new file is removed, so the caller still sees it.
    throw;
  }
}
