// The action script: ActionList over a crafted action.txt (its [INSTALL] commands and [REGEDIT]
// values), with the game folder, the program group and the desktop in the sandbox, a package for
// UNRA, and the null registry and shell; every line also goes through ExtractArguments at several
// start positions and through ParseRegistryLine. Input: a flag byte (0x01: the language prefix
// "GER"), then the script.
//
// The script names its paths itself, so the sandbox's file system refuses (with an error) any
// path outside the sandbox. Promises checked: no crash; the script ends normally or with
// InstallError; the argument splitting never sets a
// token other than the four letters and takes its first argument from the line; the RAR component
// leaves with an empty selection.
#include "FuzzSupport.h"
#include "app/ActionScript.h"
#include "app/Packages.h"
#include "support/LodBuilder.h"
#include "support/Rar4Writer.h"

namespace {

struct ActionWorld : FuzzWorld {
  ActionWorld() : FuzzWorld(JailFileSystem::Escape::Refuse) {
    package = Rar4Archive({{"maps", "", true},
                           {"maps\\a.map", "map a"},
                           {"maps\\b.map", "map b"},
                           {"one.txt", "one"},
                           {"..\\evil.txt", "climbs out"}});
    lod = BuildLod({{"a.txt", "compressed member"}, {"b.msk", "stored member", false}, {"c.pcx", "picture"}});
  }
  std::string package;
  std::string lod;
};

ActionWorld& World() {
  static ActionWorld world;
  return world;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t flags = data[0];
  const std::string script = Bytes(data + 1, size - 1);

  ActionWorld& world = World();
  Installer& ctx = world.Reset();
  const std::filesystem::path& box = world.sandbox.path();
  for (const auto& e : std::filesystem::directory_iterator(box))
    std::filesystem::remove_all(e.path());
  std::filesystem::create_directories(world.temp);
  std::filesystem::create_directories(world.game / "Data");
  std::filesystem::create_directories(box / "programs");
  std::filesystem::create_directories(box / "desktop");
  WriteHostFile(world.game / "Data" / "V3Bitmap.lod", world.lod);
  WriteHostFile(world.game / "readme.txt", "read me");
  std::filesystem::create_directories(box / "pkg");
  WriteHostFile(box / "pkg" / "package.rar", world.package);
  ctx.state.ProgramsPath = WinFolder(box / "programs");
  ctx.state.DesktopPath = WinFolder(box / "desktop");
  ctx.RAR.ArchiveName = WinFolder(box / "pkg") + "package.rar";
  ctx.RAR.OnListFile = [&ctx](TRAR&, const RARHeaderDataEx& header) { RARListFile(ctx, header); };
  const std::string prefix = (flags & 0x01) ? "GER" : "";
  ctx.work.LanguagePrefix = prefix;
  WriteHostFile(world.temp / (prefix + "action.txt"), script);

  try {
    ActionList(ctx);
  } catch (const InstallError&) {
  }
  FUZZ_CHECK(ctx.RAR.FilesToExtract.Empty(), "the RAR component kept its selection");

  for (const std::string& line : SplitLines(script.substr(0, 4096))) {
    for (int start : {0, 1, 6, static_cast<int>(line.size()), static_cast<int>(line.size()) + 1}) {
      ctx.action = ActionState{};
      ExtractArguments(ctx, line, start);
      const std::string& token = ctx.action.PathToken;
      FUZZ_CHECK(token.empty() || token == "V" || token == "W" || token == "I" || token == "P",
                 "the token \"" + token + "\"");
      FUZZ_CHECK(line.find(ctx.action.FirstArgument) != std::string::npos, "a first argument not from the line");
    }
    ctx.action = ActionState{};
    ParseRegistryLine(ctx, line);
    const std::string& type = ctx.action.PathToken;
    FUZZ_CHECK(type.empty() || type == "S" || type == "D" || type == "P" || type == "I", "the value type \"" + type + "\"");
  }
  ctx.state.InstallLog = TInstallLog{};
  return 0;
}
