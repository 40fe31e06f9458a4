// The add lists of the LOD writer (InstallLod), the video list (InstallVid) and the picture list
// (InstallMultimedia, run twice so that the second run deletes the first one's pictures), read
// from a crafted text and unpacked from a package that also holds members whose names climb out.
// Input: a flag byte (0x04: the picture list; else 0x01: the video list, else an add list; 0x02:
// the language prefix "GER"), then the list.
//
// Promises checked: no list makes the reader touch anything outside TempPath (the package and the
// rest of the sandbox stay as they were); the RAR component leaves with an empty selection; an add
// list that is taken gives the LOD writer only plain file names; a video list gives only names
// that can be entries; the picture list keeps at most MaxPictures names.
#include "FuzzSupport.h"
#include "install/InstallWindow.h"
#include "support/Rar4Writer.h"

namespace {

const std::vector<Rar4Member>& PackageMembers() {
  static const std::vector<Rar4Member> members = {
      {"a.txt", "plain"},
      {"GERa.txt", "German a"},
      {"GERb.txt", "German b"},
      {"pic.bmp", "not really a picture"},
      {"sub\\c.txt", "in a folder"},
      {"..\\evil.txt", "climbs out"},
      {"GER..\\evil2.txt", "climbs out under the prefix"},
      {"\\rooted.txt", "from the root"},
      {"C:\\drive.txt", "with a drive"},
      {"video.smk", "video"},
      {"GERvideo.smk", "German video"},
  };
  return members;
}

struct ListWorld : FuzzWorld {
  std::filesystem::path package = sandbox.path() / "pkg" / "package.rar";
  ListWorld() {
    std::filesystem::create_directories(package.parent_path());
    WriteRar4(package, PackageMembers());
  }
};

ListWorld& World() {
  static ListWorld world;
  return world;
}

bool UsableName(const std::string& n) { return !n.empty() && n != "." && n != ".."; }

// A ".." element: a name that, put after TempPath, leaves it.
bool ClimbsOut(const std::string& name) {
  std::size_t start = 0;
  for (std::size_t i = 0; i <= name.size(); ++i)
    if (i == name.size() || name[i] == '\\' || name[i] == '/') {
      if (name.compare(start, i - start, "..") == 0 && i - start == 2) return true;
      start = i + 1;
    }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t flags = data[0];
  const std::string list = Bytes(data + 1, size - 1);
  const bool pictures = (flags & 0x04) != 0;
  const bool video = !pictures && (flags & 0x01) != 0;

  ListWorld& world = World();
  Installer& ctx = world.Reset();
  EmptyFolder(world.temp);
  ctx.work.LanguagePrefix = (flags & 0x02) ? "GER" : "";
  ctx.RAR.ArchiveName = WinFolder(world.package.parent_path()) + "package.rar";
  WriteHostFile(world.temp / (pictures ? ctx.work.LanguagePrefix.str() + "instmult.txt" : "list.txt"), list);
  ctx.state.PackageTable.PackageFile[1] = ctx.RAR.ArchiveName;
  const auto outside = TreeOf(world.sandbox.path(), "temp");

  static TBulwixInstall form(ctx);
  form.ListBox1.Items.Clear();
  form.ListBox3.Items.Clear();
  bool ok = true;
  try {
    if (pictures) {
      form.InstallMultimedia(1);
      WriteHostFile(world.temp / (ctx.work.LanguagePrefix.str() + "instmult.txt"), list);
      form.InstallMultimedia(1);
    } else if (video)
      form.InstallVid("list.txt");
    else
      form.InstallLod(ctx.state.TempPath + "list.txt");
  } catch (const InstallError&) {
    ok = false;
  }
  FUZZ_CHECK(ctx.RAR.FilesToExtract.Empty(), "the RAR component kept its selection");
  FUZZ_CHECK(TreeOf(world.sandbox.path(), "temp") == outside, "a list reached outside TempPath");
  if (!ok) return 0;
  if (pictures) {
    FUZZ_CHECK(ctx.work.PictureCount <= MaxPictures, "more pictures than the table holds");
  } else if (video) {
    for (const std::string& item : form.ListBox1.Items.Items()) {
      FUZZ_CHECK(UsableName(ExtractFileName(item).substr(0, 16)), "the video list gave the entry \"" + item + "\"");
      FUZZ_CHECK(!ClimbsOut(item), "the video list gave an entry that climbs out: " + item);
    }
  } else {
    for (const std::string& item : form.ListBox3.Items.Items())
      FUZZ_CHECK(!item.empty() && item.find_first_of("\\/:") == std::string::npos,
                 "the add list gave the name \"" + item + "\"");
  }
  return 0;
}
