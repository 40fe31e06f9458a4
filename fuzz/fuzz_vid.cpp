// AddtoViD over a crafted VID archive, with a crafted video list naming members of a package.
// Input: a flag byte (0x01: the language prefix "GER"), the list (a field, see FieldReader), then
// the archive.
//
// Promises checked: a failure leaves the archive byte for byte and no ".new" file beside it; a
// success leaves an archive the tests' own reader takes, in which every old entry is still there
// and an old entry the package does not replace keeps its data (that of the last entry of its
// name); nothing outside TempPath and the archive is touched.
#include <set>

#include "FuzzInputs.h"
#include "FuzzSupport.h"
#include "archives/ArchiveVerify.h"
#include "install/InstallWindow.h"
#include "support/Rar4Writer.h"
#include "support/VidBuilder.h"

namespace {

// The package the list takes its videos from.
const std::vector<Rar4Member>& PackageMembers() {
  static const std::vector<Rar4Member> members = {
      {"new.smk", "new video"}, {"intro.smk", "intro from the package"}, {"GERintro.smk", "German intro"},
      {"GERnew.smk", "German new video"}, {"sub\\deep.bik", "a video in a folder"}};
  return members;
}

struct VidWorld : FuzzWorld {
  std::filesystem::path package = sandbox.path() / "pkg" / "videos.rar";
  std::set<std::string> packageNames;  // upper-case last elements, prefix kept and dropped
  VidWorld() {
    std::filesystem::create_directories(package.parent_path());
    WriteRar4(package, PackageMembers());
    for (const auto& m : PackageMembers()) {
      std::string n = UpperAscii(m.name.substr(m.name.find_last_of('\\') + 1));
      packageNames.insert(n);
      if (n.rfind("GER", 0) == 0) packageNames.insert(n.substr(3));
    }
  }
};

VidWorld& World() {
  static VidWorld world;
  return world;
}

std::string LastElement(const std::string& name) {
  const std::size_t cut = name.find_last_of("\\/:");
  return cut == std::string::npos ? name : name.substr(cut + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FieldReader in(Bytes(data, size));
  const std::uint8_t flags = in.Byte();
  const std::string list = in.Field();
  const std::string archive = in.Rest();

  VidWorld& world = World();
  Installer& ctx = world.Reset();
  EmptyFolder(world.temp);
  EmptyFolder(world.game / "Data");
  const std::string prefix = (flags & 0x01) ? "GER" : "";
  ctx.work.LanguagePrefix = prefix;
  ctx.RAR.ArchiveName = WinFolder(world.package.parent_path()) + "videos.rar";
  const std::filesystem::path host = world.game / "Data" / "video.vid";
  WriteHostFile(host, archive);
  WriteHostFile(world.temp / (prefix + "video.txt"), list);
  const auto outside = TreeOf(world.sandbox.path(), "temp");
  {
    // The archive tool's check reads any file without failing other than with InstallError.
    ArchiveWork work = InstallerArchiveWork(ctx);
    try {
      VerifyVid(work, ctx.state.GamePath() + "Data\\video.vid");
    } catch (const InstallError&) {
    }
  }

  static TBulwixInstall form(ctx);
  form.ListBox1.Items.Clear();
  bool ok = true;
  try {
    form.AddtoViD(ctx.state.GamePath() + "Data\\video.vid");
  } catch (const InstallError&) {
    ok = false;
  }
  FUZZ_CHECK(ctx.RAR.FilesToExtract.Empty(), "the RAR component kept its selection");

  const std::string after = ReadHostFile(host);
  auto changed = TreeOf(world.sandbox.path(), "temp");
  changed.erase("game/Data/video.vid");
  auto before = outside;
  before.erase("game/Data/video.vid");
  FUZZ_CHECK(changed == before, "files outside TempPath and the archive changed");
  if (!ok) {
    FUZZ_CHECK(after == archive, "a failed merge changed the archive");
    return 0;
  }

  std::vector<VidRecord> oldRecords, newRecords;
  try {
    oldRecords = ReadVid(archive);
  } catch (const std::exception& e) {
    FUZZ_CHECK(false, std::string("merged into an archive the reader refuses: ") + e.what());
  }
  try {
    newRecords = ReadVid(after);
  } catch (const std::exception& e) {
    FUZZ_CHECK(false, std::string("the merged archive is unreadable: ") + e.what());
  }
  std::map<std::string, std::string> oldData;  // upper-case name -> data of its last entry
  // The installer uses the first 16 bytes of a name field; the tests' reader reads up to the NUL.
  for (const auto& r : oldRecords) oldData[UpperAscii(LastElement(r.name.substr(0, 16)))] = r.data;
  std::map<std::string, std::vector<std::string>> newData;
  for (const auto& r : newRecords) newData[r.name].push_back(r.data);
  for (const auto& [name, content] : oldData) {
    const auto it = newData.find(name);
    if (it == newData.end())
      for (const auto& r : newRecords) std::fprintf(stderr, "new record \"%s\" at %u\n", r.name.c_str(), r.offset);
    FUZZ_CHECK(it != newData.end(), "old entry " + name + " was lost");
    if (!world.packageNames.count(name)) {
      FUZZ_CHECK(it->second.size() == 1, "old entry " + name + " is there twice");
      FUZZ_CHECK(it->second.front() == content, "old entry " + name + " lost its data");
    }
  }
  return 0;
}
