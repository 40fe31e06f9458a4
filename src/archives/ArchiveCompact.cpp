/*
 * Compacts LOD and VID archives in place. It writes a copy without unused space, renames it over
 * the original and returns the bytes saved, which is negative if the file grew. LOD data is copied
 * in offset order, with identical records sharing one copy; VID data is laid back to back in
 * directory order. Rewrite removes the new file and keeps the original if anything fails before
 * the replace.
 */
#include "archives/ArchiveCompact.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "archives/LodArchive.h"
#include "archives/LodDirectoryJournal.h"
#include "archives/VidArchive.h"
#include "platform/InstallError.h"

namespace {

void WriteExactly(File& file, const std::uint8_t* data, std::size_t count, const std::string& name) {
  if (file.Write(data, count) != count) throw InstallError("Cannot write file " + name + ": the disk is full");
}

void Copy(ArchiveWork& work, File& in, std::uint64_t offset, std::uint64_t count, File& out, const std::string& inName,
          const std::string& outName) {
  in.Seek(offset);
  while (count > 0) {
    // Each pass moves at most BufferSize bytes, so 10 bytes with a 4-byte buffer go as 4, 4 and 2.
    // A short read or write throws.
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(count, work.BufferSize));
    if (in.Read(work.Buffer, want) != want) throw InstallError("Cannot read file " + inName + ": it ends too early");
    WriteExactly(out, work.Buffer, want, outName);
    count -= want;
  }
}

// Writes body into path + ".new" and renames it over path; the new file is removed on failure.
template <typename Body>
std::uint64_t Rewrite(ArchiveWork& work, const std::string& path, Body body) {
  const std::string newPath = path + ".new";
  auto out = work.fs.Open(newPath, OpenMode::Write);
  try {
    body(*out, newPath);
    out->Flush();
    const std::uint64_t size = out->Size();
    out->Close();
    // ReplaceFile returning false is an error too, and it takes the same clean-up path.
    if (!work.fs.ReplaceFile(newPath, path)) throw InstallError("Cannot replace file " + path + " with " + newPath);
    return size;
  } catch (...) {
    // The handle is dropped before the delete, so the new file is closed when it is removed; the
    // exception is then rethrown.
    out.reset();
    work.fs.DeleteFile(newPath);
    throw;
  }
}

}  // namespace

std::int64_t CompactLod(ArchiveWork& work, const std::string& path) {
  {
    std::vector<std::uint8_t> scratch(LodDataStart);
    // This runs before the archive is opened, with a scratch buffer the size of header plus
    // directory that is freed right after.
    CompleteLodDirectoryWrite(work, path, scratch.data());
  }
  work.CurrentFile = path;
  work.CurrentStep = "Open File";
  auto lod = work.fs.Open(path, OpenMode::Read);
  const std::uint64_t oldSize = lod->Size();
  work.CurrentStep = "Read File";
  if (oldSize < LodDataStart)
    throw InstallError("Archive " + path + " is damaged: it is shorter than its header and directory");
  const LodDirectory d = ReadLodDirectory(*lod, path);
  // The count and every record's data range are checked before anything is written, so a damaged
  // archive is refused whole.
  if (d.entryCount > LodSlots)
    throw InstallError("Archive " + path + " is damaged: its header counts " + std::to_string(d.entryCount) +
                       " records, more than the " + std::to_string(LodSlots) + " slots of its directory");
  for (const LodEntry& e : d.entries)
    if (e.offset < LodDataStart || e.offset + e.StoredSpan() > oldSize)
      throw InstallError("Archive " + path + " is damaged: the data of " + e.name + " lies outside the file");
  std::vector<std::uint8_t> head(LodDataStart);
  lod->Seek(0);
  if (lod->Read(head.data(), LodDataStart) != LodDataStart)
    throw InstallError("Cannot read file " + path + ": it ends too early");
  // Slots past the count hold nothing the game reads.
  std::fill(head.begin() + static_cast<std::ptrdiff_t>(LodHeaderSize + d.entries.size() * LodEntrySize), head.end(), 0);

  // Data in the order it lies, so the old archive is read front to back; members that share their
  // data keep sharing it.
  std::vector<const LodEntry*> order;
  for (const LodEntry& e : d.entries) order.push_back(&e);
  // Ties on offset are sorted by span, so records with the same offset and span end up next to
  // each other, and the loop below can share them by comparing with previous.
  std::sort(order.begin(), order.end(), [](const LodEntry* a, const LodEntry* b) {
    return a->offset != b->offset ? a->offset < b->offset : a->StoredSpan() < b->StoredSpan();
  });
  std::uint64_t end = LodDataStart;
  std::vector<std::uint32_t> newOffset(d.entries.size());
  const LodEntry* previous = nullptr;
  for (const LodEntry* e : order) {
    // Records at 5000 (span 100), 3000 (span 50) and 5000 (span 100) sort as 3000, 5000, 5000.
    // They get LodDataStart, LodDataStart + 50 and again LodDataStart + 50. Records that overlap
    // only partly each get a copy of their own.
    if (previous != nullptr && previous->offset == e->offset && previous->StoredSpan() == e->StoredSpan()) {
      newOffset[e->slot] = newOffset[previous->slot];
      continue;
    }
    newOffset[e->slot] = static_cast<std::uint32_t>(end);
    end += e->StoredSpan();
    previous = e;
  }
  for (const LodEntry& e : d.entries) PutLE32(head.data() + LodHeaderSize + e.slot * LodEntrySize + LodOffsetOffset, newOffset[e.slot]);

  work.CurrentStep = "Write File";
  const std::uint64_t newSize = Rewrite(work, path, [&](File& out, const std::string& outName) {
    WriteExactly(out, head.data(), head.size(), outName);
    const LodEntry* last = nullptr;
    for (const LodEntry* e : order) {
      // This skips exactly the records that took a shared offset above, so the bytes written match
      // the offsets in head.
      if (last != nullptr && last->offset == e->offset && last->StoredSpan() == e->StoredSpan()) continue;
      Copy(work, *lod, e->offset, e->StoredSpan(), out, path, outName);
      last = e;
    }
  });
  lod->CloseWithoutWaiting();
  // The result is positive when the archive shrank.
  return static_cast<std::int64_t>(oldSize) - static_cast<std::int64_t>(newSize);
}

std::int64_t CompactVid(ArchiveWork& work, const std::string& path) {
  work.CurrentFile = path;
  work.CurrentStep = "Open File";
  auto vid = work.fs.Open(path, OpenMode::Read);
  const VidDirectory d = ReadVidDirectory(work, *vid, path);
  const std::size_t n = d.entries.size();
  std::vector<std::uint8_t> head(static_cast<std::size_t>(VidDataStart(n)));
  vid->Seek(0);
  if (vid->Read(head.data(), head.size()) != head.size())
    throw InstallError("Cannot read file " + path + ": it ends too early");
  // New offsets start right after the directory and add up the lengths in directory order.
  std::uint64_t offset = head.size();
  for (std::size_t i = 0; i < n; ++i) {
    PutLE32(head.data() + VidCountSize + i * VidEntrySize + VidOffsetOffset, static_cast<std::uint32_t>(offset));
    offset += d.entries[i].length;
  }
  work.CurrentStep = "Write File";
  const std::uint64_t newSize = Rewrite(work, path, [&](File& out, const std::string& outName) {
    WriteExactly(out, head.data(), head.size(), outName);
    // The data goes as one run from the first entry's offset to the end of the file, so what is
    // dropped is whatever lay between the directory and that offset.
    if (n > 0) Copy(work, *vid, d.entries[0].offset, d.size - d.entries[0].offset, out, path, outName);
  });
  vid->CloseWithoutWaiting();
  return static_cast<std::int64_t>(d.size) - static_cast<std::int64_t>(newSize);
}
