/*
 * Checks a LOD or VID archive and returns one line of text per problem, stopping early only when
 * the header or directory itself cannot be trusted. VerifyLod reads the directory through
 * ReadLodDirectory, checks each record's name and extent, and inflates compressed members through
 * InflateProblem. VerifyVid reads the directory records in batches through the work buffer and
 * checks their names and that their offsets rise.
 */
#include "archives/ArchiveVerify.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "archives/LodArchive.h"
#include "archives/VidArchive.h"
#include "platform/InstallError.h"
#include "platform/Text.h"

namespace {

// Inflates a member through the buffer without keeping the output; the reason it fails, or "".
std::string InflateProblem(File& lod, const LodEntry& e, std::uint8_t* buffer, std::size_t bufferSize) {
  // The work buffer is split: the first 256 KiB take compressed input and the rest takes output,
  // which every pass overwrites. With the 1,048,576-byte minimum, that leaves 786,432 bytes for
  // output.
  constexpr std::size_t InSize = 256 * 1024;
  std::uint8_t* input = buffer;
  std::uint8_t* output = buffer + InSize;
  const std::size_t OutSize = bufferSize - InSize;
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) return "cannot start decompression";
  struct End {
    z_stream& s;
    ~End() { inflateEnd(&s); }
  } end{zs};
  lod.Seek(e.offset);
  std::uint64_t inLeft = e.storedSize;
  std::uint64_t produced = 0;
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    if (zs.avail_in == 0) {
      // The input is used up but inflate has not reported the stream's end, so the stored bytes
      // hold an incomplete stream.
      if (inLeft == 0) return "its compressed data ends early";
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(inLeft, InSize));
      if (lod.Read(input, want) != want) return "its data is cut short";
      inLeft -= want;
      zs.next_in = input;
      zs.avail_in = static_cast<uInt>(want);
    }
    zs.next_out = output;
    zs.avail_out = static_cast<uInt>(OutSize);
    rc = inflate(&zs, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) return "its data does not inflate";
    produced += OutSize - zs.avail_out;
    // This is checked on every pass, so a stream that inflates past its size is stopped at the
    // first piece that crosses it instead of being inflated to its end.
    if (produced > e.size) return "it inflates to more than its size of " + std::to_string(e.size) + " bytes";
  }
  if (produced != e.size)
    return "it inflates to " + std::to_string(produced) + " bytes, not its size of " + std::to_string(e.size);
  return "";
}

}  // namespace

std::vector<std::string> VerifyLod(ArchiveWork& work, const std::string& path) {
  std::vector<std::string> problems;
  work.CurrentFile = path;
  work.CurrentStep = "Open File";
  auto lod = work.fs.Open(path, OpenMode::Read);
  const std::uint64_t size = lod->Size();
  // Below LodDataStart the directory cannot be read whole, so none of the checks after this one
  // would mean anything.
  if (size < LodDataStart) {
    problems.push_back("the file (" + std::to_string(size) + " bytes) is shorter than its header and directory (" +
                       std::to_string(LodDataStart) + " bytes)");
    return problems;
  }
  work.CurrentStep = "Read File";
  const LodDirectory d = ReadLodDirectory(*lod, path);
  if (std::memcmp(d.header.data(), "LOD\0", 4) != 0) problems.push_back("the header does not begin with the mark LOD");
  if (d.entryCount > LodSlots) {
    // The count is wrong, so which records hold members is not known.
    problems.push_back("the header counts " + std::to_string(d.entryCount) + " records, more than the " +
                       std::to_string(LodSlots) + " slots of the directory");
    return problems;
  }
  std::map<std::string, std::size_t> seen;  // upper-case name -> first slot
  for (const LodEntry& e : d.entries) {
    const std::string where = "record " + std::to_string(e.slot + 1) + " (" + e.name + ")";
    if (e.name.empty()) problems.push_back(where + " has no name");
    // Names are compared in upper case, so FOO.PCX and foo.pcx clash. Later records are reported
    // against the first slot that holds the name.
    const auto [it, fresh] = seen.emplace(UpperAscii(e.name), e.slot);
    if (!fresh) problems.push_back(where + " has the name of record " + std::to_string(it->second + 1));
    // A record that overlaps the directory or runs past the end is not inflated, because its data
    // cannot be read from where it claims to be.
    if (e.offset < LodDataStart) {
      problems.push_back(where + " at offset " + std::to_string(e.offset) + " overlaps the header and directory");
      continue;
    }
    if (e.offset + e.StoredSpan() > size) {
      problems.push_back(where + ": its " + std::to_string(e.StoredSpan()) + " bytes at offset " +
                         std::to_string(e.offset) + " run past the end of the file");
      continue;
    }
    // A stored size of 0 marks a member kept uncompressed, which has nothing to inflate.
    if (e.storedSize > 0) {
      const std::string why = InflateProblem(*lod, e, work.Buffer, work.BufferSize);
      if (!why.empty()) problems.push_back(where + ": " + why);
    }
  }
  lod->Close();
  return problems;
}

std::vector<std::string> VerifyVid(ArchiveWork& work, const std::string& path) {
  std::vector<std::string> problems;
  work.CurrentFile = path;
  work.CurrentStep = "Open File";
  auto vid = work.fs.Open(path, OpenMode::Read);
  const std::uint64_t size = vid->Size();
  std::uint8_t countField[VidCountSize] = {};
  if (vid->Read(countField, VidCountSize) != VidCountSize) {
    problems.push_back("the file (" + std::to_string(size) + " bytes) is shorter than its entry count");
    return problems;
  }
  const std::uint64_t n = GetLE32(countField);
  const std::uint64_t dataStart = VidDataStart(n);
  if (dataStart > size) {
    problems.push_back("a directory of " + std::to_string(n) + " entries does not fit in the file's " +
                       std::to_string(size) + " bytes");
    return problems;
  }
  std::map<std::string, std::uint64_t> seen;
  // previous starts at the end of the directory, so a first entry below it is reported as
  // overlapping the directory.
  std::uint64_t previous = dataStart;
  std::uint8_t* const buffer = work.Buffer;
  // This is how many records one buffer fill holds. The records are read straight on after the
  // count field.
  const std::size_t piece = work.BufferSize / VidEntrySize;
  for (std::uint64_t first = 0; first < n; first += piece) {
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(piece, n - first));
    if (vid->Read(buffer, count * VidEntrySize) != count * VidEntrySize)
      throw InstallError("Cannot read file " + path + ": it ends too early");
    for (std::size_t j = 0; j < count; ++j) {
      const std::uint64_t i = first + j;
      const std::uint8_t* record = buffer + j * VidEntrySize;
      const std::string name = VidRecordName(record);
      const std::uint64_t offset = VidRecordOffset(record);
      const std::string where = "entry " + std::to_string(i + 1) + " (" + name + ")";
      if (!IsUsableVidName(name) || name.find_first_of("\\/:") != std::string::npos)
        problems.push_back(where + " does not have a plain file name");
      const auto [it, fresh] = seen.emplace(UpperAscii(name), i);
      if (!fresh) problems.push_back(where + " has the name of entry " + std::to_string(it->second + 1));
      // Only an offset that is in range and not below the last accepted one becomes the new
      // previous, so one bad entry does not fail every later one: offsets 100, 50, 120 report only
      // the 50.
      if (offset > size)
        problems.push_back(where + " at offset " + std::to_string(offset) + " lies past the end of the file");
      else if (offset < previous)
        problems.push_back(where + " at offset " + std::to_string(offset) +
                           (i == 0 ? " overlaps the directory" : " lies before the data of the entry in front of it"));
      else
        previous = offset;
    }
  }
  vid->Close();
  return problems;
}
