// VID writer: merges a component's videos into the game's video archive. The component's videos
// are extracted into TempPath (replacing entries of the same name) and the archive is written
// anew, in ListBox1's order.
//
// The new archive goes to a file beside the old one and replaces it (a rename) only once every
// entry has been written in full, so a failure at any point leaves the old archive as it was. Since
// the old archive stays readable until then, its entries are copied straight across instead of
// being unpacked into TempPath first: that halves the bytes written and needs no room for a
// second copy of the archive in TempPath. An old entry is unpacked only where a file of its name
// is already in TempPath, so that the file holds the entry's data, as the rewrite expects.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archives/VidFormat.h"
#include "install/InstallWindow.h"
#include "platform/InstallError.h"
#include "platform/LineReader.h"
#include "platform/Text.h"

namespace {

bool IsBlank(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c == ' ' || c == '\t'; });
}

// The text after the last "\", "/" or ":" (the host takes "/" as a separator as well).
std::string LastElement(const std::string& name) {
  const std::size_t cut = name.find_last_of("\\/:");
  return cut == std::string::npos ? name : name.substr(cut + 1);
}

bool HasParentElement(const std::string& name) {
  std::size_t start = 0;
  for (std::size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || name[i] == '\\' || name[i] == '/') {
      if (name.compare(start, i - start, "..") == 0 && i - start == 2) return true;
      start = i + 1;
    }
  }
  return false;
}

bool IsUsableName(const std::string& name) { return !name.empty() && name != "." && name != ".."; }

// The name of an entry's temporary file below TempPath: the item itself, unless it would climb out
// of TempPath with ".."; such an item is taken as a plain name (its last element), so nothing
// outside TempPath is read, written or deleted.
std::string TempEntryName(const std::string& item) { return HasParentElement(item) ? LastElement(item) : item; }

std::string TempEntryFile(const std::string& tempPath, const std::string& item) {
  const std::string name = TempEntryName(item);
  if (!IsUsableName(name)) throw InstallError("The name \"" + item + "\" cannot be a video entry");
  return tempPath + name;
}

// The name a record gets: the first 16 characters of the item's file-name part.
std::string RecordName(const std::string& item) { return ExtractFileName(item).substr(0, VidNameLength); }

void ReadExactly(File& file, std::uint8_t* buffer, std::size_t count, const std::string& name) {
  if (file.Read(buffer, count) != count) throw InstallError("Cannot read file " + name + ": it ends too early");
}

void WriteExactly(File& file, const std::uint8_t* buffer, std::size_t count, const std::string& name) {
  if (file.Write(buffer, count) != count) throw InstallError("Cannot write file " + name + ": the disk is full");
}

// Rounds num / den to the nearest whole number, halves to the even neighbour.
unsigned RoundHalfEven(unsigned num, unsigned den) {
  unsigned q = num / den;
  const unsigned r2 = 2 * (num % den);
  if (r2 > den || (r2 == den && q % 2 == 1)) ++q;
  return q;
}

void AdvanceGauge(TBulwixInstall& form) {
  form.Gu.AddProgress(form.ctx.work.ProgressStep);
  form.ctx.screen.Repaint(form, &form.Gu);
}

// Progress for old entry number i (from 1), at the point where the entry is unpacked or passed.
void UnpackProgress(TBulwixInstall& form, std::uint64_t i) {
  WorkState& w = form.ctx.work;
  if (w.PictureCount < 2) return;
  const std::uint64_t interval = std::max<std::uint64_t>(1, w.ProgressInterval);
  if ((i + 1) % (2 * interval) == 0) AdvanceGauge(form);
  const unsigned r = RoundHalfEven(w.ProgressStep, w.PictureCount);
  if (r % (i + 1) != 0) return;
  const int last = static_cast<int>(std::min<std::size_t>(w.PictureCount, MaxPictures));
  w.PictureIndex = std::clamp(w.PictureIndex + 1, 1, last);
  const std::string picture = form.ctx.state.TempPath + w.PictureNames[static_cast<std::size_t>(w.PictureIndex)];
  w.CurrentStep = "Load picture " + picture;
  form.LoadPicture(picture);
}

struct OldEntry {
  std::string name;  // as stored, reduced to its last element
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

// The old archive as AddtoViD read it.
struct OldArchive {
  std::uint64_t size = 0;
  std::vector<OldEntry> entries;
  std::map<std::string, std::size_t> byName;  // upper-case name -> the last entry of that name
};

// Copies exactly count bytes from in to out through the copy buffer. (A copy inside the kernel
// is slower here: the entries' offsets are not page-aligned, in either archive.)
void CopyBytes(WorkState& w, File& in, const std::string& inName, std::uint64_t count, File& out,
               const std::string& outName) {
  std::uint8_t* const buffer = w.CopyBuffer.get();
  std::uint64_t copied = 0;
  while (copied < count) {
    w.CurrentStep = "Block Read to file";
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(CopyBufferSize, count - copied));
    const std::size_t got = in.Read(buffer, want);
    if (got == 0) throw InstallError("File " + inName + " became shorter while the archive was written");
    w.CurrentStep = "BlockWrite to File";
    WriteExactly(out, buffer, got, outName);
    copied += got;
  }
}

// Writes the archive anew from ListBox1: each entry from its temporary file, or, when there is no
// such file, from the old archive's entry of that name.
void WriteArchive(TBulwixInstall& form, const std::string& archivePath, const OldArchive* old) {
  Installer& ctx = form.ctx;
  WorkState& w = ctx.work;
  const std::string& temp = ctx.state.TempPath;
  const TStringList& items = form.ListBox1.Items;
  const std::size_t n = items.Count();

  // Count and directory, from the sizes of the sources; every temporary file must be there before
  // the archive is touched.
  struct Source {
    std::string file;
    const OldEntry* entry = nullptr;
    std::uint64_t size = 0;
  };
  std::vector<Source> sources(n);
  const std::uint64_t dataStart = VidDataStart(n);
  std::vector<std::uint8_t> head(static_cast<std::size_t>(dataStart));
  std::uint64_t total = 0;
  for (std::size_t k = 0; k < n; ++k) {
    Source& source = sources[k];
    source.file = TempEntryFile(temp, items[k]);
    if (old != nullptr) {
      const auto it = old->byName.find(items[k]);
      if (it != old->byName.end() && !ctx.fs.FileExists(source.file)) source.entry = &old->entries[it->second];
    }
    const std::uint64_t offset = dataStart + total;
    if (source.entry != nullptr) {
      source.size = source.entry->length;
    } else {
      w.CurrentFile = source.file;
      w.CurrentStep = "Assign file";
      auto in = ctx.fs.Open(source.file, OpenMode::Read);
      source.size = in->Size();
      w.CurrentStep = "Close File";
      in->Close();
    }
    total += source.size;
    if (dataStart + total > std::numeric_limits<std::uint32_t>::max())
      throw InstallError("The archive " + archivePath + " would grow past 4 GB with " + source.file);
    PutVidRecord(head.data() + VidCountSize + k * VidEntrySize, RecordName(items[k]), static_cast<std::uint32_t>(offset));
  }
  PutLE32(head.data(), static_cast<std::uint32_t>(n));

  // The old archive stays open until it has been replaced, also when no entry comes from it: the
  // replacement then only drops its name, and the freeing of its blocks is left to a close that
  // does not hold up the installation.
  std::unique_ptr<File> oldFile;
  if (old != nullptr) {
    w.CurrentFile = archivePath;
    w.CurrentStep = "Assign file";
    oldFile = ctx.fs.Open(archivePath, OpenMode::Read);
    if (oldFile->Size() != old->size) throw InstallError("The archive " + archivePath + " changed while it was rewritten");
  }

  const std::string newPath = archivePath + ".new";
  w.CurrentFile = archivePath;
  w.CurrentStep = "assign file";
  auto out = ctx.fs.Open(newPath, OpenMode::Write);
  try {
    w.CurrentStep = "Blockwrite to file";
    WriteExactly(*out, head.data(), head.size(), newPath);

    const std::uint64_t interval = std::max<std::uint64_t>(1, w.ProgressInterval);
    for (std::size_t k = 0; k < n; ++k) {
      const Source& source = sources[k];
      // Exactly the size the directory gives, so data and directory cannot drift apart.
      if (source.entry != nullptr) {
        // Old entries that lie back to back in the old archive go over in one piece.
        std::size_t last = k;
        std::uint64_t run = source.size;
        while (last + 1 < n && sources[last + 1].entry != nullptr &&
               sources[last + 1].entry->offset == sources[last].entry->offset + sources[last].size) {
          ++last;
          run += sources[last].size;
        }
        w.CurrentFile = archivePath;
        w.CurrentStep = "Seek file";
        oldFile->Seek(source.entry->offset);
        CopyBytes(w, *oldFile, archivePath, run, *out, newPath);
        for (; k < last; ++k)
          if ((k + 2) % (2 * interval) == 0) AdvanceGauge(form);
      } else {
        w.CurrentFile = source.file;
        w.CurrentStep = "Assign file";
        auto in = ctx.fs.Open(source.file, OpenMode::Read);
        CopyBytes(w, *in, source.file, source.size, *out, newPath);
        w.CurrentStep = "Close File";
        in->Close();
        w.CurrentStep = "Delete File";
        ctx.fs.DeleteFile(source.file);
      }
      if ((k + 2) % (2 * interval) == 0) AdvanceGauge(form);
    }

    w.CurrentFile = archivePath;
    w.CurrentStep = "Close File";
    out->Close();
    w.CurrentStep = "Replace file";
    if (!ctx.fs.ReplaceFile(newPath, archivePath))
      throw InstallError("Cannot replace file " + archivePath + " with " + newPath);
    if (oldFile) oldFile->CloseWithoutWaiting();
  } catch (...) {
    out.reset();
    ctx.fs.DeleteFile(newPath);
    throw;
  }
}

}  // namespace

void TBulwixInstall::AddtoViD(const std::string& archivePath) {
  WorkState& w = ctx.work;
  const std::string& temp = ctx.state.TempPath;
  std::uint8_t* const buffer = w.CopyBuffer.get();

  ListBox1.Items.Clear();
  w.CurrentFile = archivePath;
  w.CurrentStep = "Assign file";
  // Opened for writing too, so a read-only archive stops the work before anything is unpacked.
  auto archive = ctx.fs.Open(archivePath, OpenMode::ReadWrite);
  const std::uint64_t size = archive->Size();
  ctx.Log(archivePath + " Size = " + std::to_string(size));

  // The directory, checked as a whole before any entry is unpacked.
  w.CurrentStep = "blockread from file";
  std::uint8_t countField[VidCountSize];
  ReadExactly(*archive, countField, VidCountSize, archivePath);
  const std::uint64_t n = GetLE32(countField);
  const std::uint64_t dataStart = VidDataStart(n);
  if (dataStart > size)
    throw InstallError("Damaged archive " + archivePath + ": a directory of " + std::to_string(n) +
                       " entries does not fit in its " + std::to_string(size) + " bytes");

  // Read in pieces through the copy buffer and checked record by record, so that memory follows
  // the records that are sound, never the count a damaged archive claims.
  OldArchive old;
  old.size = size;
  std::vector<OldEntry>& entries = old.entries;
  constexpr std::size_t piece = CopyBufferSize / VidEntrySize;
  for (std::uint64_t first = 0; first < n; first += piece) {
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(piece, n - first));
    ReadExactly(*archive, buffer, count * VidEntrySize, archivePath);
    for (std::size_t j = 0; j < count; ++j) {
      const std::size_t i = entries.size();
      const std::uint8_t* record = buffer + j * VidEntrySize;
      const std::string stored = VidRecordName(record);
      OldEntry entry;
      // A stored name is a name, never a path: its temporary file sits directly in TempPath.
      entry.name = LastElement(stored);
      entry.offset = VidRecordOffset(record);
      if (!IsUsableName(entry.name))
        throw InstallError("Damaged archive " + archivePath + ": entry " + std::to_string(i + 1) + " has the name \"" +
                           stored + "\"");
      const std::uint64_t floor = i == 0 ? dataStart : entries[i - 1].offset;
      if (entry.offset < floor || entry.offset > size)
        throw InstallError("Damaged archive " + archivePath + ": the data of entry " + stored + " at offset " +
                           std::to_string(entry.offset) + " is out of order or outside the file");
      const std::string upper = UpperAscii(entry.name);
      entries.push_back(std::move(entry));
      ListBox1.Items.Add(upper);
      old.byName[upper] = i;  // of equal names, the later one's data is kept
    }
  }
  for (std::size_t i = 0; i < entries.size(); ++i)
    entries[i].length = (i + 1 < entries.size() ? entries[i + 1].offset : size) - entries[i].offset;

  for (std::size_t i = 0; i < entries.size(); ++i) {
    const OldEntry& entry = entries[i];
    const std::string file = temp + entry.name;
    if (ctx.fs.FileExists(file)) {
      w.CurrentFile = file;
      w.CurrentStep = "Assign File";
      auto out = ctx.fs.Open(w.CurrentFile, OpenMode::Write);
      w.CurrentStep = "Seek file";
      archive->Seek(entry.offset);
      w.CurrentStep = "Get File size";
      for (std::uint64_t b = 0; b < entry.length / VidUnpackBlock; ++b) {
        ReadExactly(*archive, buffer, VidUnpackBlock, archivePath);
        WriteExactly(*out, buffer, VidUnpackBlock, w.CurrentFile);
      }
      const std::size_t rest = static_cast<std::size_t>(entry.length % VidUnpackBlock);
      w.CurrentStep = "blockread from file";
      ReadExactly(*archive, buffer, rest, archivePath);
      w.CurrentStep = "Blockwrite to file";
      WriteExactly(*out, buffer, rest, w.CurrentFile);
      w.CurrentStep = "Close File";
      out->Close();
    }
    UnpackProgress(*this, i + 1);
  }
  w.CurrentStep = "Close file";
  archive->Close();

  const std::string fileName = ExtractFileName(archivePath);
  const std::string base = fileName.substr(0, fileName.size() >= 4 ? fileName.size() - 4 : 0);
  InstallVid(w.LanguagePrefix.str() + base + ".txt");

  // Equal names are neighbours in the sorted list: keep one of each.
  TStringList& items = ListBox1.Items;
  for (std::size_t k = 1; k < items.Count();) {
    if (items[k] == items[k - 1])
      items.Delete(k);
    else
      ++k;
  }

  ctx.screen.Repaint(*this, &ListBox1);
  WriteArchive(*this, archivePath, &old);
}

void TBulwixInstall::InstallVid(const std::string& listName) {
  WorkState& w = ctx.work;
  const std::string& temp = ctx.state.TempPath;
  TRAR& rar = ctx.RAR;

  w.CurrentFile = temp + listName;
  w.CurrentStep = "Open File";
  auto list = ctx.fs.Open(w.CurrentFile, OpenMode::Read);
  w.CurrentStep = "Get file size";
  const std::uint64_t size = list->Size();
  w.CurrentStep = "File pointer Free";
  list->Close();

  w.CurrentFile = temp + listName;
  w.CurrentStep = "Assignfile";
  // Read a line at a time: a list of any length costs no more memory than the names it holds.
  std::optional<LineReader> lines;
  lines.emplace(ctx.fs, w.CurrentFile);

  // The RAR component is shared: its member list is emptied however this ends.
  struct ClearMembers {
    TRAR& rar;
    ~ClearMembers() { rar.FilesToExtract.Clear(); }
  } clearMembers{rar};

  // The entries already listed (the old archive's): a rename onto one of them has no effect, as
  // onto an unpacked entry file.
  const std::vector<std::string> listed = ListBox1.Items.Items();

  if (size > 0) {
    const std::string& prefix = w.LanguagePrefix.str();
    const std::string upperPrefix = UpperAscii(prefix);
    std::vector<std::string> renameList;
    std::string line;
    while (lines->Next(line)) {
      w.CurrentStep = "Readln ";
      const bool languageSpecific = !line.empty() && UpperAscii(line.substr(0, 3)) == upperPrefix;
      // A name that climbs out of TempPath is taken as its last element.
      const std::string entry = TempEntryName(languageSpecific ? line.substr(3) : line);
      // A blank line, or one naming a folder only, would make an entry without a name.
      if (IsBlank(entry) || !IsUsableName(RecordName(entry))) continue;
      rar.FilesToExtract.Add(line);
      ListBox1.Items.Add(UpperAscii(entry));
      if (languageSpecific) renameList.push_back(entry);
    }
    lines.reset();
    // An empty member list would extract the whole package.
    if (!rar.FilesToExtract.Empty()) {
      w.CurrentStep = "Extract";
      rar.ExtractArchive();
    }
    for (const std::string& name : renameList) {
      w.CurrentStep = "Rename File" + temp + prefix + name + " to " + temp + name;
      const std::string source = TempEntryName(prefix + name);
      // Never replaces: when the plain name is there already, the language file stays unused.
      const bool taken = std::binary_search(listed.begin(), listed.end(), UpperAscii(name),
                                            [](const std::string& a, const std::string& b) { return CompareTextAscii(a, b) < 0; });
      if (!taken && IsUsableName(source) && IsUsableName(name)) ctx.fs.RenameFile(temp + source, temp + name);
    }
  }
  w.CurrentStep = "Close File";
}

void TBulwixInstall::Vid(const std::string& archivePath) { WriteArchive(*this, archivePath, nullptr); }
