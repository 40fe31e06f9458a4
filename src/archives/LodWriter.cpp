// The LOD writer: unpacks the members named in an add list (InstallLod), then appends them,
// compressed, to a LOD archive and rewrites its header and sorted directory (AddToLoD, Arch).
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <unordered_map>
#include <unordered_set>

#include "archives/BmpToPcx.h"
#include "install/InstallWindow.h"
#include "platform/InstallError.h"
#include "platform/LineReader.h"
#include "platform/Text.h"

namespace {

bool EndsWith(const std::string& s, const char* tail) {
  const std::size_t n = std::char_traits<char>::length(tail);
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// Members the game reads uncompressed.
bool StoredUncompressed(const std::string& upperName) {
  return EndsWith(upperName, "V3C") || EndsWith(upperName, "MSK") || EndsWith(upperName, "MSG");
}

bool IsBmpName(const std::string& upperName) { return upperName.size() >= 4 && EndsWith(upperName, "BMP"); }

// The name a listed file goes into the archive under: upper case, a BMP picture as its ".PCX".
std::string ArchiveMemberName(const std::string& listed) {
  std::string n = UpperAscii(listed);
  if (IsBmpName(n)) n = n.substr(0, n.size() - 4) + ".PCX";
  return n;
}

void WriteAll(File& file, const void* data, std::size_t count, const std::string& name) {
  if (file.Write(data, count) != count) throw InstallError("Cannot write file " + name + ": disk full");
}

// Data may be appended only where a 32-bit offset and length still reach it.
void CheckGrowth(std::uint64_t position, std::uint64_t count, const std::string& archive) {
  if (position >= LodMaxArchiveSize || count > LodMaxArchiveSize - position)
    throw InstallError("Archive " + archive + " would grow past 4 GiB, more than its 32-bit offsets can address");
}

// ---- The directory journal ----------------------------------------------------------------------
// The header and directory go back into the archive in place, in one write of 320,092 bytes. The
// kernel may still cut that write at a page boundary (the program killed in the middle of it, the
// machine stopping), which leaves new records in front of old ones. So the bytes to be written go
// first into a journal file beside the archive, flushed, and the journal is deleted once the write
// in place has been flushed too. The next AddToLoD on the archive finds a journal left behind and
// writes its directory again; a journal that was itself cut short never reached the archive and is
// dropped.
//
// Journal: the 8-byte mark, the archive's length when the directory was written, the CRC-32 of up to
// its last 64 KiB (which the directory points into; together they tell that the archive is still the
// one the journal was written for), the header and directory, and the CRC-32 of all before it.

constexpr char JournalMark[8] = {'L', 'O', 'D', 'D', 'I', 'R', '0', '1'};
constexpr std::size_t JournalPrefixSize = 8 + 8 + 4;
constexpr std::size_t JournalSize = JournalPrefixSize + LodDataStart + 4;
constexpr std::uint64_t JournalTailSpan = 64 * 1024;

std::string JournalPath(const std::string& archive) { return archive + ".dir"; }

void PutLE64(std::uint8_t* p, std::uint64_t v) {
  PutLE32(p, static_cast<std::uint32_t>(v));
  PutLE32(p + 4, static_cast<std::uint32_t>(v >> 32));
}

std::uint32_t Crc(std::uint32_t crc, const std::uint8_t* data, std::size_t size) {
  return static_cast<std::uint32_t>(::crc32(crc, data, static_cast<uInt>(size)));
}

// CRC-32 of the archive's last bytes up to its length (never into the directory), through buffer.
std::uint32_t TailCrc(File& archive, std::uint64_t length, std::uint8_t* buffer, const std::string& name) {
  const std::uint64_t span = std::min<std::uint64_t>(JournalTailSpan, length - LodDataStart);
  archive.Seek(length - span);
  if (archive.Read(buffer, static_cast<std::size_t>(span)) != span)
    throw InstallError("Cannot read file " + name + ": it ends too early");
  return Crc(static_cast<std::uint32_t>(::crc32(0, nullptr, 0)), buffer, static_cast<std::size_t>(span));
}

void WriteJournal(FileSystem& fs, const std::string& path, const std::uint8_t* headerAndDirectory,
                  std::uint64_t archiveLength, std::uint32_t tailCrc) {
  std::uint8_t prefix[JournalPrefixSize];
  std::memcpy(prefix, JournalMark, sizeof JournalMark);
  PutLE64(prefix + 8, archiveLength);
  PutLE32(prefix + 16, tailCrc);
  std::uint32_t crc = Crc(static_cast<std::uint32_t>(::crc32(0, nullptr, 0)), prefix, sizeof prefix);
  crc = Crc(crc, headerAndDirectory, LodDataStart);
  std::uint8_t end[4];
  PutLE32(end, crc);
  auto journal = fs.Open(path, OpenMode::Write);
  WriteAll(*journal, prefix, sizeof prefix, path);
  WriteAll(*journal, headerAndDirectory, LodDataStart, path);
  WriteAll(*journal, end, sizeof end, path);
  journal->Flush();
  journal->Close();
}

// Finishes a directory write that a journal beside the archive shows was cut short. Uses the
// rebuilt-directory buffer and CopyBuffer, which are free before AddToLoD reads the archive.
void CompleteDirectoryWrite(Installer& ctx, LodWorkBuffers& lod, const std::string& archivePath) {
  const std::string J = JournalPath(archivePath);
  if (!ctx.fs.FileExists(J)) return;
  WorkState& w = ctx.work;
  w.CurrentFile = J;
  w.CurrentStep = "Read File";
  bool whole = false;
  std::uint64_t length = 0;
  std::uint32_t tailCrc = 0;
  {
    auto journal = ctx.fs.Open(J, OpenMode::Read);
    if (journal->Size() == JournalSize) {
      std::uint8_t prefix[JournalPrefixSize];
      std::uint8_t end[4];
      whole = journal->Read(prefix, sizeof prefix) == sizeof prefix &&
              journal->Read(lod.rebuilt.get(), LodDataStart) == LodDataStart && journal->Read(end, 4) == 4 &&
              std::memcmp(prefix, JournalMark, sizeof JournalMark) == 0;
      if (whole) {
        std::uint32_t crc = Crc(static_cast<std::uint32_t>(::crc32(0, nullptr, 0)), prefix, sizeof prefix);
        crc = Crc(crc, lod.rebuilt.get(), LodDataStart);
        whole = crc == GetLE32(end);
        length = static_cast<std::uint64_t>(GetLE32(prefix + 8)) | static_cast<std::uint64_t>(GetLE32(prefix + 12)) << 32;
        tailCrc = GetLE32(prefix + 16);
      }
    }
    journal->Close();
  }
  if (whole) {
    w.CurrentFile = archivePath;
    w.CurrentStep = "Open File";
    auto archive = ctx.fs.Open(archivePath, OpenMode::ReadWrite);
    w.CurrentStep = "Read File";
    // Written for this archive as it still is: nothing appended or replaced since.
    if (length >= LodDataStart && archive->Size() == length &&
        TailCrc(*archive, length, w.CopyBuffer.get(), archivePath) == tailCrc) {
      w.CurrentStep = "Seek file";
      archive->Seek(0);
      w.CurrentStep = "Write to file";
      WriteAll(*archive, lod.rebuilt.get(), LodDataStart, archivePath);
      archive->Flush();
      ctx.Log(archivePath + ": the directory of an interrupted update was written again");
    }
    w.CurrentStep = "Free file pointer";
    archive->Close();
  }
  w.CurrentFile = J;
  w.CurrentStep = "Delete File";
  if (!ctx.fs.DeleteFile(J)) throw InstallError("Cannot delete file " + J);
}

}  // namespace

std::string LodKeyName(const std::uint8_t* nameField) {
  std::size_t end = 0;
  while (end < LodNameSize && nameField[end] != 0) ++end;
  const auto* first = static_cast<const std::uint8_t*>(std::memchr(nameField, '.', end));
  if (first != nullptr) end = std::min(end, static_cast<std::size_t>(first - nameField) + 4);
  return UpperAscii(std::string(reinterpret_cast<const char*>(nameField), end));
}

std::string LodNameKey(const std::string& upperName, std::size_t slot) {
  char digits[8];
  std::snprintf(digits, sizeof digits, "%05u", static_cast<unsigned>(10'001 + slot));
  return upperName + digits;
}

void TBulwixInstall::InstallLod(const std::string& listPath) {
  WorkState& w = ctx.work;
  TRAR& rar = ctx.RAR;
  ListBox3.Items.Clear();
  std::vector<std::string> renameList;
  // The component is shared: whatever happens, it leaves here with an empty selection.
  struct ClearSelection {
    TRAR& rar;
    ~ClearSelection() { rar.FilesToExtract.Clear(); }
  } clearSelection{rar};

  w.CurrentFile = listPath;
  w.CurrentStep = "Open File";
  auto probe = ctx.fs.Open(listPath, OpenMode::Read);
  w.CurrentStep = "Get file size";
  const std::uint64_t length = probe->Size();
  w.CurrentStep = "Free file pointer";
  probe->Close();

  w.CurrentFile = listPath;
  w.CurrentStep = "Assign file";
  auto text = ctx.fs.Open(listPath, OpenMode::Read);
  if (length > 0) {
    w.CurrentStep = "Readln";
    // A line at a time: a list of any length costs no more memory than the names it holds.
    LineReader lines(*text);
    const std::string prefix = UpperAscii(w.LanguagePrefix.str());
    std::string line;
    bool ended = false;
    while (!ended && lines.Next(line)) {
      w.CurrentStep = "Readln";
      // Ctrl-Z ends the text.
      if (const std::size_t eof = line.find('\x1a'); eof != std::string::npos) {
        ended = true;
        if (eof == 0) break;
        line.resize(eof);
      }
      if (line.empty()) continue;  // a blank line names nothing
      // Names are plain file names inside TempPath; a folder part would let the renames below
      // and the later delete reach outside it.
      if (line.find_first_of("\\/:") != std::string::npos)
        throw InstallError("Add list " + listPath + " names \"" + line + "\", which is not a plain file name");
      const bool languageSpecific = UpperAscii(line.substr(0, 3)) == prefix;
      const std::string name = languageSpecific ? line.substr(3) : line;
      if (name.empty()) continue;  // the prefix alone names nothing either
      if (name == "." || name == "..")
        throw InstallError("Add list " + listPath + " names \"" + line + "\", which is not a plain file name");
      // More names than the directory can ever take: AddToLoD would refuse them all, so they are
      // neither held nor unpacked.
      if (ListBox3.Items.Count() == LodWorkSlots)
        throw InstallError("Add list " + listPath + " names more than " + std::to_string(LodWorkSlots) +
                           " files, more than a LOD archive's directory can take");
      rar.FilesToExtract.Add(line);
      ListBox3.Items.Add(name);
      if (languageSpecific) renameList.push_back(name);
    }
    w.CurrentStep = "Extract";
    // An empty selection would unpack the whole package.
    if (!rar.FilesToExtract.Empty()) rar.ExtractArchive();
    const std::string& temp = ctx.state.TempPath;
    for (const std::string& n : renameList) {
      w.CurrentStep = "Reanme File " + temp + w.LanguagePrefix.str() + n + " to " + temp + n;
      ctx.fs.RenameFile(temp + w.LanguagePrefix.str() + n, temp + n);
    }
  }
  rar.FilesToExtract.Clear();
  w.CurrentStep = "Close File";
  text->Close();
}

void TBulwixInstall::AddToLoD(const std::string& archivePath) {
  WorkState& w = ctx.work;
  w.CurrentStep = "Add File to LoD";
  CompleteDirectoryWrite(ctx, lod_, archivePath);
  w.CurrentStep = "Add File to LoD";
  if (!ListBox3.Items.Empty()) {
    const std::string& A = archivePath;
    lod_.ArchiveEnd = 0;
    w.CurrentFile = A;
    w.CurrentStep = "Open File";
    auto archive = ctx.fs.Open(A, OpenMode::ReadWrite);
    ctx.Log(A + " Size = " + std::to_string(archive->Size()));

    w.CurrentStep = "Read File";
    lod_.header.fill(0);
    std::memset(lod_.directory.get(), 0, LodWorkSlots * LodEntrySize);
    archive->Read(lod_.header.data(), LodHeaderSize);
    archive->Read(lod_.directory.get(), LodDirectorySize);
    w.CurrentStep = "Get File Size";
    lod_.ArchiveEnd = archive->Size();
    // Appending to a file shorter than its directory would put data where the directory is
    // written back.
    if (lod_.ArchiveEnd < LodDataStart)
      throw InstallError("Archive " + A + " is damaged: it is shorter than its header and directory");
    const std::uint32_t oldCount = lod_.EntryCount();
    if (oldCount > LodSlots)
      throw InstallError("Archive " + A + " is damaged: its header counts " + std::to_string(oldCount) +
                         " records, more than the " + std::to_string(LodSlots) + " slots of its directory");

    // Keys of the records as read. Sorted first, so each one goes in at the end of ListBox1.
    std::vector<std::string>& keys = lod_.keys;
    keys.clear();
    std::unordered_set<std::string> names;
    for (std::size_t j = 0; j < oldCount; ++j) {
      std::string name = LodKeyName(lod_.Slot(j));
      keys.push_back(LodNameKey(name, j));
      names.insert(std::move(name));
    }
    std::sort(keys.begin(), keys.end(), [](const std::string& a, const std::string& b) {
      return CompareTextAscii(a, b) < 0;
    });
    for (const std::string& k : keys) ListBox1.Items.Add(k);

    // Everything that would make the rebuilt directory wrong is refused before the archive
    // gets its first byte.
    for (const std::string& listed : ListBox3.Items.Items()) {
      const std::string n = ArchiveMemberName(listed);
      if (n.empty() || n.size() > LodNameMax || n.find_first_of("\\/:") != std::string::npos || n == "." || n == "..")
        throw InstallError("Cannot add \"" + listed + "\" to " + A + ": a member name is a file name of 1 to " +
                           std::to_string(LodNameMax) + " characters");
      // The records as read are keyed by their name up to three characters after its first
      // period; a longer name would not meet the old record of the same name in the rebuild, and
      // both would stay.
      const std::size_t dot = n.find('.');
      if (dot != std::string::npos && n.size() > dot + 4)
        throw InstallError("Cannot add \"" + listed + "\" to " + A + ": a member name has at most three characters "
                           "after its first period");
      names.insert(n);
    }
    if (oldCount + ListBox3.Items.Count() > LodWorkSlots || names.size() > LodSlots)
      throw InstallError("Cannot add " + std::to_string(ListBox3.Items.Count()) + " files to " + A + ": its " +
                         std::to_string(LodSlots) + " directory slots would not hold the records");

    lod_.archive = archive.get();
    lod_.archivePath = A;
    struct Detach {
      LodWorkBuffers& lod;
      ~Detach() { lod.archive = nullptr; }
    } detach{lod_};

    const std::string& temp = ctx.state.TempPath;
    std::size_t m = 0;
    for (std::size_t item = 0; item < ListBox3.Items.Count(); ++item) {
      ++m;
      std::string N = UpperAscii(ListBox3.Items[item]);
      if (IsBmpName(N)) {
        BmpToPcx(ctx, N);
        N = N.substr(0, N.size() - 4) + ".PCX";
      }
      const std::size_t s = ListBox1.Items.Count();
      std::uint8_t* record = lod_.Slot(s);
      std::memset(record, 0, LodEntrySize);
      std::memcpy(record + LodNameOffset, N.data(), std::min(N.size(), LodNameMax));
      lod_.currentSlot = s;

      const std::string P = temp + N;
      w.CurrentFile = P;
      w.CurrentStep = "Create file";
      std::uint64_t length = 0;
      {
        auto file = ctx.fs.Open(P, OpenMode::Read);
        const std::uint64_t offset = lod_.ArchiveEnd;
        CheckGrowth(offset, 0, A);
        PutLE32(record + LodOffsetOffset, static_cast<std::uint32_t>(offset));
        w.CurrentStep = "Get File size";
        length = file->Size();
        if (length > 0xFFFF'FFFFULL)
          throw InstallError("File " + P + " is too large for a LOD archive (more than 4 GiB)");
        lod_.ArchiveEnd += length;
        PutLE32(record + LodSizeOffset, static_cast<std::uint32_t>(length));
        w.CurrentStep = "Free pointer file";
        file->Close();
      }
      if (!StoredUncompressed(N)) {
        Arch(P);  // appends the compressed data itself
      } else {
        w.CurrentFile = P;
        w.CurrentStep = "Create File";
        auto file = ctx.fs.Open(P, OpenMode::Read);
        const std::uint64_t offset = GetLE32(record + LodOffsetOffset);
        CheckGrowth(offset, length, A);
        w.CurrentStep = "Seek file";
        archive->Seek(offset);
        // A member larger than CopyBuffer goes through it in pieces.
        std::uint8_t* buffer = w.CopyBuffer.get();
        for (std::uint64_t done = 0; done < length;) {
          const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(CopyBufferSize, length - done));
          w.CurrentStep = "Read File";
          if (file->Read(buffer, chunk) != chunk)
            throw InstallError("File " + P + " is shorter than its size: it changed while it was added");
          w.CurrentStep = "Write File";
          WriteAll(*archive, buffer, chunk, A);
          done += chunk;
        }
        w.CurrentStep = "Free file pointer";
        file->Close();
      }
      ListBox1.Items.Add(LodNameKey(N, s));
      lod_.SetEntryCount(lod_.EntryCount() + 1);
      w.CurrentStep = "Delete File";
      ctx.fs.DeleteFile(P);

      const unsigned interval = std::max<unsigned>(1, w.ProgressInterval);
      if (m % interval == 0) {
        Gu.AddProgress(w.ProgressStep);
        ctx.screen.Repaint(*this, &Gu);
      }
      const int pictures = std::min<int>(w.PictureCount, static_cast<int>(MaxPictures));
      if (pictures > 1 && (ctx.state.ProgressTotal / static_cast<unsigned>(pictures)) % m == 0) {
        w.PictureIndex = std::clamp(w.PictureIndex + 1, 1, pictures);
        const std::string& picture = w.PictureNames[static_cast<std::size_t>(w.PictureIndex)];
        w.CurrentStep = "Load picture" + temp + picture;
        LoadPicture(temp + picture);
      }
    }

    // Rebuild: keys in order; of equal names only the last, the most recently added, stays.
    // Keys of one name are not always neighbours: a name that goes on with digits can sort
    // between them ("A10001" < "A1000010002" < "A10003"), so each name's last slot is found first.
    const std::vector<std::string>& sorted = ListBox1.Items.Items();
    const auto slotOf = [](const std::string& key) { return std::stoul(key.substr(key.size() - 5)) - 10'001; };
    std::unordered_map<std::string, std::size_t> lastSlot;  // upper-case name -> its highest slot
    for (const std::string& key : sorted) {
      std::size_t& last = lastSlot[UpperAscii(std::string_view(key).substr(0, key.size() - 5))];
      last = std::max<std::size_t>(last, slotOf(key));
    }
    std::uint8_t* const directory = lod_.rebuilt.get() + LodHeaderSize;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < sorted.size(); ++i) {
      const std::size_t slot = slotOf(sorted[i]);
      if (lastSlot[UpperAscii(std::string_view(sorted[i]).substr(0, sorted[i].size() - 5))] != slot) continue;
      if (kept == LodSlots) throw InstallError("Archive " + A + ": directory overflow");
      std::memcpy(directory + kept * LodEntrySize, lod_.Slot(slot), LodEntrySize);
      ++kept;
    }
    std::memset(directory + kept * LodEntrySize, 0, (LodSlots - kept) * LodEntrySize);
    lod_.SetEntryCount(static_cast<std::uint32_t>(kept));
    std::memcpy(lod_.rebuilt.get(), lod_.header.data(), LodHeaderSize);

    // The appended data reaches the disk before the directory points at it: a crash up to here
    // leaves the old directory, and the new data is dead space.
    w.CurrentStep = "Write File";
    archive->Flush();
    const std::uint64_t length = archive->Size();
    const std::string J = JournalPath(A);
    const std::string current = w.CurrentFile;
    w.CurrentFile = J;
    WriteJournal(ctx.fs, J, lod_.rebuilt.get(), length, TailCrc(*archive, length, w.CopyBuffer.get(), A));
    w.CurrentFile = current;
    w.CurrentStep = "Seek file";
    archive->Seek(0);
    w.CurrentStep = "Write to file";
    // Header and directory in one write: a count never goes out without the records it counts.
    WriteAll(*archive, lod_.rebuilt.get(), LodDataStart, A);
    archive->Flush();
    w.CurrentFile = J;
    w.CurrentStep = "Delete File";
    ctx.fs.DeleteFile(J);
    w.CurrentFile = current;
    w.CurrentStep = "Free file pointer";
    archive->Close();
  }
  ListBox1.Items.Clear();
  ListBox3.Items.Clear();
}

// Compresses P onto the end of the archive that AddToLoD has open, through CopyBuffer, and
// records the lengths in the slot being filled. The record, the archive and TempPath come out as
// if P were compressed into P + ".1" and that file copied in, without writing, renaming and
// reading every member a second time.
void TBulwixInstall::Arch(const std::string& filePath) {
  WorkState& w = ctx.work;
  const std::string& P = filePath;
  if (lod_.archive == nullptr) throw InstallError("Cannot compress " + P + ": no LOD archive is open");
  File& archive = *lod_.archive;
  std::uint8_t* record = lod_.Slot(lod_.currentSlot);
  const std::uint64_t offset = GetLE32(record + LodOffsetOffset);
  w.CurrentFile = P;
  auto source = ctx.fs.Open(P, OpenMode::Read);
  const std::uint64_t length = source->Size();

  // CopyBuffer holds an input piece and the compressed output.
  constexpr std::size_t inputSize = 512 * 1024;
  std::uint8_t* in = w.CopyBuffer.get();
  std::uint8_t* out = in + inputSize;
  const std::size_t outputSize = CopyBufferSize - inputSize;

  z_stream zs{};
  if (deflateInit2(&zs, 1, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw InstallError("Cannot compress file " + P + ": out of memory");
  struct End {
    z_stream& zs;
    ~End() { deflateEnd(&zs); }
  } end{zs};
  w.CurrentStep = "Seek file";
  archive.Seek(offset);
  std::uint64_t read = 0;
  std::uint64_t stored = 0;
  int flush = Z_NO_FLUSH;
  do {
    w.CurrentStep = "Read File";
    const std::size_t got =
        source->Read(in, static_cast<std::size_t>(std::min<std::uint64_t>(inputSize, length - read)));
    read += got;
    flush = (read >= length || got == 0) ? Z_FINISH : Z_NO_FLUSH;
    zs.next_in = in;
    zs.avail_in = static_cast<uInt>(got);
    int rc = Z_OK;
    do {
      zs.next_out = out;
      zs.avail_out = static_cast<uInt>(outputSize);
      rc = deflate(&zs, flush);
      if (rc == Z_STREAM_ERROR) throw InstallError("Cannot compress file " + P);
      const std::size_t produced = outputSize - zs.avail_out;
      w.CurrentStep = "Write File";
      CheckGrowth(offset + stored, produced, lod_.archivePath);
      WriteAll(archive, out, produced, lod_.archivePath);
      stored += produced;
    } while (zs.avail_out == 0);
    if (flush == Z_FINISH && rc != Z_STREAM_END) throw InstallError("Cannot compress file " + P);
  } while (flush != Z_FINISH);
  if (read != length) throw InstallError("File " + P + " is shorter than its size: it changed while it was added");

  PutLE32(record + LodStoredSizeOffset, static_cast<std::uint32_t>(stored));
  w.CurrentStep = "Get file size";
  lod_.ArchiveEnd = lod_.ArchiveEnd + stored - length;
  w.CurrentStep = "Free file pointer";
  PutLE32(record + LodSizeOffset, static_cast<std::uint32_t>(length));
  source->Close();
}
