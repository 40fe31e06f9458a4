// The LOD directory reader and AddToLoD over a crafted archive, and the EXTR command that reads
// the same directory. The input is a compact archive (see LodInput); a few flag bits choose the
// files added and the entries extracted.
//
// Promises checked: a bad archive gets an InstallError and keeps its header and directory byte
// for byte; a successful add leaves an archive the tests' own reader takes, holding every added
// file once with its content, and no two records of one name.
#include <algorithm>
#include <cstring>
#include <map>
#include <set>

#include "FuzzSupport.h"
#include "FuzzInputs.h"
#include "app/ActionScript.h"
#include "archives/ArchiveVerify.h"
#include "archives/LodFormat.h"
#include "install/InstallWindow.h"
#include "support/LodBuilder.h"

namespace {

FuzzWorld& World() {
  static FuzzWorld world;
  return world;
}

// The name of a record as the tests' reader gives it: up to the terminator, at most 16 bytes.
std::string RecordName(const std::string& archive, std::size_t slot) {
  const std::size_t at = LodHeaderSize + slot * LodEntrySize;
  if (archive.size() < at + LodNameSize) return {};
  const char* p = archive.data() + at;
  return std::string(p, strnlen(p, LodNameSize));
}

bool PlainName(const std::string& n) {
  return !n.empty() && n.size() <= LodNameMax && n != "." && n != ".." &&
         n.find_first_of(std::string("\\/:\0", 4)) == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t flags = data[0];
  const std::string archive = LodInput::Expand(Bytes(data + 1, size - 1), (flags & 0x10) != 0);

  FuzzWorld& world = World();
  Installer& ctx = world.Reset();
  EmptyFolder(world.temp);
  EmptyFolder(world.game / "Data");  // no directory journal of an earlier input
  const std::filesystem::path host = world.game / "Data" / "V3Bitmap.lod";
  WriteHostFile(host, archive);
  const std::string archiveWin = ctx.state.GamePath() + "Data\\V3Bitmap.lod";
  {
    // The archive tool's check reads any file without failing other than with InstallError.
    ArchiveWork work = InstallerArchiveWork(ctx);
    try {
      VerifyLod(work, archiveWin);
    } catch (const InstallError&) {
    }
    FUZZ_CHECK(ReadHostFile(host) == archive, "verifying changed the archive");
  }

  // The files to add, each with a content of its own.
  std::map<std::string, std::string> added;  // upper-case name -> content
  std::vector<std::string> list;
  auto add = [&](const std::string& name, const std::string& content) {
    list.push_back(name);
    if (!PlainName(name)) return;  // the writer must refuse it; nothing to put in TempPath
    const std::string upper = UpperAscii(name);
    added[upper] = content;
    WriteWholeFile(world.fs, ctx.state.TempPath + upper, content);
  };
  if (flags & 0x01) add("new.txt", std::string(300, 'n') + "new member");
  if (flags & 0x02) add(RecordName(archive, 0), "replacement of the first record");
  if (flags & 0x04) add("X.MSK", "stored mask");
  if (flags & 0x20) add("new.txt", "the later of two");

  static TBulwixInstall form(ctx);
  form.ListBox1.Items.Clear();
  form.ListBox3.Items.Clear();
  for (const auto& n : list) form.ListBox3.Items.Add(n);
  bool ok = true;
  try {
    form.AddToLoD(archiveWin);
  } catch (const InstallError&) {
    ok = false;
  }

  const std::string after = ReadHostFile(host);
  if (!ok) {
    const std::size_t kept = std::min<std::size_t>(archive.size(), LodDataStart);
    FUZZ_CHECK(after.size() >= archive.size() && after.compare(0, kept, archive, 0, kept) == 0,
               "a failed add changed the header or directory");
  } else if (!list.empty()) {
    const LodImage img = ReadLod(after);
    FUZZ_CHECK(img.entryCount <= LodSlots, "entry count past the directory");
    std::map<std::string, int> seen;
    for (const auto& r : img.records) {
      const std::string upper = UpperAscii(r.name);
      // Names are equal when they agree up to three characters after the first period.
      const std::string key = LodKeyName(reinterpret_cast<const std::uint8_t*>(r.raw.data()));
      FUZZ_CHECK(++seen[key] == 1, "two records named " + key);
      const auto it = added.find(upper);
      if (it != added.end()) {
        std::string content;
        try {
          content = LodMemberContent(after, r);
        } catch (const std::exception& e) {
          FUZZ_CHECK(false, "added member " + upper + " unreadable: " + e.what());
        }
        FUZZ_CHECK(content == it->second, "added member " + upper + " has other content");
      }
    }
    for (const auto& entry : added) {
      const std::string& name = entry.first;
      const bool present = std::any_of(img.records.begin(), img.records.end(),
                                       [&](const LodRecord& r) { return UpperAscii(r.name) == name; });
      FUZZ_CHECK(present, "added member " + name + " missing");
    }
    for (std::size_t i = img.entryCount; i < LodSlots; ++i)
      FUZZ_CHECK(std::all_of(img.directory.begin() + static_cast<std::ptrdiff_t>(i * LodEntrySize),
                             img.directory.begin() + static_cast<std::ptrdiff_t>((i + 1) * LodEntrySize),
                             [](char c) { return c == 0; }),
                 "unused slot not zero");
  }

  // EXTR reads the same directory, damaged or not, and leaves no half-written entry behind.
  if (flags & 0x08) {
    EmptyFolder(world.temp);
    for (std::size_t slot = 0; slot < 2; ++slot) {
      const std::string name = RecordName(ReadHostFile(host), slot).substr(0, 12);
      const bool plain = PlainName(name) && name.find_first_of("\"@") == std::string::npos;
      try {
        Excutor(ctx, "EXTR \"V3Bitmap.lod\" \"" + name + "\"");
      } catch (const InstallError&) {
        if (plain) FUZZ_CHECK(!world.fs.FileExists(ctx.state.TempPath + name), "a failed EXTR left " + name);
      }
    }
  }
  return 0;
}
