// The install pipeline end to end: real packages made with rar, installed through the whole stage
// sequence into a game inside a Wine prefix, and every result read back with the tests' own
// readers (LOD members inflated with zlib, the VID archive byte for byte, system.reg, shortcuts
// through lnkinfo, the saved log).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "app/MainBlock.h"
#include "app/FilesLanguageDialog.h"
#include "install/InstallWindow.h"
#include "platform/Cancellation.h"
#include "support/BmpBuilder.h"
#include "support/GameFixture.h"
#include "support/Noise.h"
#include "support/ScriptedScreen.h"
#include "support/TempDir.h"
#include "ui/WelcomeScreen.h"
#include "ui/ComponentChoice.h"

namespace fs = std::filesystem;

namespace {

// Built once for every test; index 3 is checked as the caption of error boxes, 5 as the single box
// after a run without error, and 6 as the start of the final failure report.
const std::vector<std::string> Messages = DefaultMessageTable();

using Entries = std::vector<std::pair<std::string, std::string>>;

// Joins `times` copies of `piece`, so members of known and sizeable content can be made; a count
// of zero or less gives an empty string.
std::string Repeat(const std::string& piece, int times) {
  std::string s;
  for (int i = 0; i < times; ++i) s += piece;
  return s;
}

// The game's picture format of an 8-bit BMP, worked out here from the BMP's own bytes: header
// (data size, width, height), rows top first without padding, palette as red, green, blue.
std::string PictureOf8BitBmp(const std::string& bmp) {
  // BMP offsets: width at 18 and height at 22 of the info header, which follows the 14-byte file
  // header; rows are padded to a multiple of 4 bytes, so a width of 5 gives a stride of 8.
  const std::uint32_t width = ReadLE32(bmp, 18);
  const std::uint32_t height = ReadLE32(bmp, 22);
  const std::uint32_t stride = (width + 3) / 4 * 4;
  std::string out(12, '\0');
  PatchLE32(out, 0, width * height);
  PatchLE32(out, 4, width);
  PatchLE32(out, 8, height);
  // Pixel rows start at 1078 (54 header bytes plus 256 four-byte palette entries), so a full
  // 256-entry palette is assumed; BMP rows run bottom up, so output row r reads stored row
  // height-1-r, e.g. width 5 and height 2 give output row 0 from 1078+8, and taking only `width`
  // bytes drops the padding.
  for (std::uint32_t r = 0; r < height; ++r) out += bmp.substr(1078 + (height - 1 - r) * stride, width);
  // Each palette entry is stored blue, green, red, reserved; taking bytes 2, 1, 0 gives red,
  // green, blue and drops the reserved byte, 768 bytes in all.
  for (std::size_t i = 0; i < 256; ++i)
    for (int b : {2, 1, 0}) out += bmp[54 + 4 * i + static_cast<std::size_t>(b)];
  return out;
}

// What the install window looked like when it closed.
struct InstallWindowEnd {
  // Stays false if the install window never closed, which is why the tests assert it before
  // reading the other fields.
  bool closed = false;
  std::string l2;
  // -1 means nothing was recorded; a closed window leaves its gauge's progress here.
  int gauge = -1;
  // Starts true so a window that never closed cannot pass a check that the unpack folder was
  // removed.
  bool unpackFolderLeft = true;
  std::vector<std::string> pictures;  // pictures shown in Image1, in order
};

// Members are built in declaration order and destroyed in reverse: dir has to come before game,
// which is built from dir.path(), and the working-directory guard, screen and run are destroyed
// before dir.
struct Pipeline : ::testing::Test {
  TempDir dir;
  GameFixture game{dir.path()};
  std::unique_ptr<ScopedCwd> cwd;
  ScriptedScreen screen;
  std::unique_ptr<GameFixture::Run> run;
  InstallWindowEnd end;

  // A fresh installer started from folder (default: the packages folder).
  Installer& Start(const fs::path& folder = {}) {
    cwd.reset();  // back where the test started before going anywhere else
    // With no folder given, the run starts in the packages folder; the installed-marking test
    // starts in the game folder instead.
    cwd = std::make_unique<ScopedCwd>(folder.empty() ? game.packages : folder);
    // Each call makes a new run over the same screen; end is not reset here, so a test that starts
    // several runs and reads end clears it itself.
    run = game.NewRun(screen);
    // Both hooks are set again on every Start and capture this, so they always write into this
    // fixture's end.
    screen.onRepaint = [this](Window& w, const TControl* c) {
      if (w.ClassName() != "TBulwixInstall" || c != &static_cast<TBulwixInstall&>(w).Image1) return;
      const std::string& picture = static_cast<TBulwixInstall&>(w).Image1.PictureFile;
      if (!picture.empty()) end.pictures.push_back(picture);  // empty: the form's own picture
    };
    // Takes the caption, the gauge and whether the unpack folder still exists at the moment the
    // window closes, so later steps of the run cannot change what the test sees.
    screen.onClosed = [this](Window& w) {
      if (w.ClassName() != "TBulwixInstall") return;
      auto& install = static_cast<TBulwixInstall&>(w);
      end.closed = true;
      end.l2 = install.l2.Caption;
      end.gauge = install.Gu.Progress;
      end.unpackFolderLeft = fs::exists(game.unpack);
    };
    // ctx() below returns this same installer, the latest run's, and is only valid after Start.
    return run->ctx;
  }
  Installer& ctx() { return run->ctx; }

  // The user goes on in the welcome screen and keeps every component ticked.
  void GoOnThroughTheDialogs() {
    // Each scripted dialog is answered by clicking its BitBtn1; no component tick is changed, so
    // every component stays selected.
    screen.Script("Tbulwix_1", [](Window& w) { w.ClickButton(static_cast<Tbulwix_1&>(w).BitBtn1); });
    screen.Script("Tbulwix_2", [](Window& w) { w.ClickButton(static_cast<Tbulwix_2&>(w).BitBtn1); });
  }
  // Runs the whole main block on the latest run's installer, with the scripted screen answering
  // each dialog it opens.
  void RunInstaller() { RunMainBlock(ctx()); }

  // The saved log from its line `first` on.
  std::vector<std::string> LogFrom(const std::string& first, int number = 1) const {
    // Saved log number `number`, from its first line equal to `first`; with no such line std::find
    // gives end and the result is empty, so a comparison fails instead of reading past the end.
    const auto log = game.SavedLog(number);
    const auto it = std::find(log.begin(), log.end(), first);
    return {it, log.end()};
  }
  // Searches the first saved log only; tests with several runs read SavedLog(n) themselves.
  bool Logged(const std::string& line) const {
    const auto log = game.SavedLog();
    return std::find(log.begin(), log.end(), line) != log.end();
  }
  // Texts of every message box shown so far, in order; screen.boxes keeps growing across runs
  // unless a test clears it.
  std::vector<std::string> BoxTexts() const {
    std::vector<std::string> texts;
    for (const auto& b : screen.boxes) texts.push_back(b.text);
    return texts;
  }
  // Appends a path with backslashes to the game folder's Windows path, as the installer writes it
  // in logs and shortcuts.
  std::string GameWin(const std::string& relative) const { return std::string(GameFixture::GameWin) + relative; }
};

// ---------------------------------------------------------------------------------------------
// A complete installation of two components

TEST_F(Pipeline, TwoComponentsInstalledThroughTheWholeStageSequence) {
  // A 5-pixel-wide 8-bit picture, so every stored BMP row carries 3 padding bytes that
  // PictureOf8BitBmp has to drop.
  const std::string bmp = MakeBmp({5, 2, 8, {"ABCDE", "FGHIJ"}, {}});
  ComponentPackage maps;
  maps.title = "Yrn Maps";
  // logo.bmp is expected back as LOGO.PCX in the game's picture format, and advmap.pcx replaces a
  // member the archive already holds.
  maps.bitmaps = {{"NEWBG.PCX", "advmap.pcx", "logo.bmp", "EDGE.MSK"}};
  maps.sprites = {{"HERO.DEF"}};
  // intro.smk takes the place of the INTRO.SMK already in video.vid, and NEWINTRO.SMK is added.
  maps.videos = {{"NEWINTRO.SMK", "intro.smk"}};
  maps.pictures = {{"show1.bmp", "show2.bmp"}};
  // The script unpacks a folder and a file, copies a map, makes a program-menu folder and two
  // shortcuts; its [REGEDIT] section then writes three values under the mod key.
  maps.action = CrLf({"[INSTALL]", "UNRA \"Maps\\\" W \"\"", "UNRA \"Yrn.exe\" W \"\"",
                      "COPY \"Maps\\One.h3m\" W \"Maps\\Copy.h3m\"", "MDIR \"Yrn\" P \"\"",
                      "ICON \"Play Yrn\" P \"Yrn.exe\"", "ICON \"Yrn Maps\" I \"Maps\\\"", "", "[REGEDIT]",
                      GameFixture::ModKey, "\"AppPath\"=\"YRNPATH\"", "\"Yrn_Version\"=\"3.60\"",
                      "\"Count\"=dword:00000200"});
  maps.files = {{"NEWBG.PCX", Repeat("new background ", 200)},
                {"advmap.pcx", Repeat("replaced adventure map ", 90)},
                {"logo.bmp", bmp},
                {"EDGE.MSK", "edge mask, stored as it is"},
                {"HERO.DEF", Repeat("first hero ", 70)},
                {"NEWINTRO.SMK", Repeat("new intro ", 300)},
                {"intro.smk", Repeat("replaced intro ", 120)},
                {"show1.bmp", MakeBmp({4, 4, 8, {"aaaa", "bbbb", "cccc", "dddd"}, {}})},
                {"show2.bmp", MakeBmp({4, 4, 8, {"eeee", "ffff", "gggg", "hhhh"}, {}})},
                {"Maps\\One.h3m", "map one"},
                {"Maps\\Two.h3m", "map two"},
                {"Yrn.exe", "MZ the mod's program"},
                {"Valmora3.txt", "unpacked, never read\r\n"}};
  ComponentPackage patch;
  patch.title = "Yrn Sprites";
  // Both components list HERO.DEF, so the second install has to replace the first's sprite.
  patch.sprites = {{"HERO.DEF", "monster.def"}};
  patch.action = CrLf({"[INSTALL]", "MDIR \"Docs\" W \"\"", "UNRA \"Docs\\\" W \"\"",
                       "CMPC \"Maps\\One.h3m\" W \"Maps\\Copy.h3m\"", "DELL \"Two.h3m\" W \"Maps\\\"", "",
                       "[REGEDIT]", GameFixture::ModKey, "\"Patch\"=dword:$0000010"});
  patch.files = {{"HERO.DEF", Repeat("patched hero ", 80)},
                 {"monster.def", Repeat("monster ", 50)},
                 {"Docs\\Readme.txt", "read me"},
                 // A picture list without [PICS]: no pictures, and nothing else unpacked for it.
                 {"InstMult.txt", "no pictures here\r\n"}};
  // A patch goes after the components, so the table order is fixed.
  game.AddPackage("maps.Yrn", maps);
  game.AddPackage("Patch-Sprites.Yrn", patch);

  Start();
  GoOnThroughTheDialogs();
  RunInstaller();

  // Only three windows appear, in this order: welcome, component choice, install window.
  EXPECT_EQ(screen.shown, (std::vector<std::string>{"Tbulwix_1", "Tbulwix_2", "TBulwixInstall"}));
  // A run without error shows exactly one message box.
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{Messages[5]});
  ASSERT_TRUE(end.closed);
  // "cool" is the install window's final l2 caption after a run without error; the failure tests
  // check for anything else.
  EXPECT_EQ(end.l2, "cool");
  EXPECT_EQ(end.gauge, 100);
  EXPECT_FALSE(end.unpackFolderLeft) << "the pipeline's clean-up left files in the unpack folder";
  ASSERT_FALSE(end.pictures.empty());
  // Every recorded repaint of Image1 showed the second slideshow picture, taken from the unpack
  // folder.
  for (const auto& p : end.pictures) EXPECT_EQ(p, GameWin("InstallYrn.temp\\show2.bmp"));

  // V3Bitmap.lod: old records carried over byte for byte, new ones in sorted place, old data kept.
  const std::string bitmap = ReadHostFile(game.BitmapLodFile());
  const LodImage image = ReadLod(bitmap);
  // Header bytes 8 to 11 are left out of the check because they hold the record count, which grows
  // from 3 to 6 here.
  EXPECT_EQ(image.header.substr(0, 8), game.bitmapLod.substr(0, 8));
  // The remaining 80 header bytes from offset 12 are unchanged, so the header ReadLod gives back
  // is 92 bytes long.
  EXPECT_EQ(image.header.substr(12), game.bitmapLod.substr(12, 80));
  // 320'092 is the 92-byte header plus the 320,000-byte directory checked below; all of the old
  // file past that point, the old members' data, must still be in place byte for byte.
  EXPECT_EQ(bitmap.substr(320'092, game.bitmapLod.size() - 320'092), game.bitmapLod.substr(320'092));
  // Members come back in ascending name order; added ones get upper-case names (logo.bmp becomes
  // LOGO.PCX) while the old Bg.pcx keeps its case.
  EXPECT_EQ(LodContents(game.BitmapLodFile()),
            (Entries{{"ADVMAP.PCX", Repeat("replaced adventure map ", 90)},
                     {"Bg.pcx", game.bitmapMembers[1].content},
                     {"EDGE.MSK", "edge mask, stored as it is"},
                     {"LOGO.PCX", PictureOf8BitBmp(bmp)},
                     {"NEWBG.PCX", Repeat("new background ", 200)},
                     {"TERRAIN.MSK", game.bitmapMembers[2].content}}));
  const LodImage before = ReadLod(game.bitmapLod);
  ASSERT_EQ(image.records.size(), 6u);
  // Bg.pcx keeps its record byte for byte at index 1, and TERRAIN.MSK's record moves unchanged
  // from index 2 to 5; ADVMAP.PCX at index 0 was replaced.
  EXPECT_EQ(image.records[1].raw, before.records[1].raw);
  EXPECT_EQ(image.records[5].raw, before.records[2].raw);
  // The four new or replaced records must point past the end of the old file and have a zero
  // reserved field; all but EDGE.MSK must be stored compressed, and EDGE.MSK's stored size of 0
  // marks it as kept as it is.
  for (std::size_t i : {0u, 2u, 3u, 4u}) {
    const LodRecord& r = image.records[i];
    SCOPED_TRACE(r.name);
    EXPECT_GE(r.offset, game.bitmapLod.size());
    EXPECT_EQ(r.reserved, 0u);
    if (r.name == "EDGE.MSK") {
      EXPECT_EQ(r.storedSize, 0u);
    } else {
      // Compressed members have to begin with these two bytes, the start of a zlib stream as the
      // test's own inflating reader expects it.
      EXPECT_EQ(LodStoredBytes(bitmap, r).substr(0, 2), std::string("\x78\x01", 2));
    }
  }
  // The directory has 10,000 slots of 32 bytes (320,000 bytes); every slot after the six in use
  // must be all zero.
  EXPECT_EQ(image.directory.substr(6 * 32), std::string(320'000 - 6 * 32, '\0'));

  // V3sprite.lod: the patch's HERO.DEF replaced the first component's.
  const std::string sprite = ReadHostFile(game.SpriteLodFile());
  const LodImage sprites = ReadLod(sprite);
  EXPECT_EQ(LodContents(game.SpriteLodFile()), (Entries{{"AVWATTAK.DEF", game.spriteMembers[0].content},
                                                        {"CURSOR.DEF", game.spriteMembers[1].content},
                                                        {"HERO.DEF", Repeat("patched hero ", 80)},
                                                        {"MONSTER.DEF", Repeat("monster ", 50)}}));
  // The first HERO.DEF stays in the file, unreferenced, right after the old data.
  const std::uint32_t patchStart = sprites.records[2].offset;
  EXPECT_GT(patchStart, game.spriteLod.size());

  // video.vid, byte for byte: upper-case names, ascending, the package's intro in place of the old.
  EXPECT_EQ(ReadHostFile(game.VideoVidFile()),
            BuildVid({{"INTRO.SMK", Repeat("replaced intro ", 120)},
                      {"NEWINTRO.SMK", Repeat("new intro ", 300)},
                      {"WIN.BIK", game.videoEntries[0].data}}));

  // Files unpacked, copied and deleted by the action scripts.
  EXPECT_EQ(ReadHostFile(game.game / "Maps" / "One.h3m"), "map one");
  // COPY leaves its source in place, and the patch's DELL then removed Two.h3m.
  EXPECT_EQ(ReadHostFile(game.game / "Maps" / "Copy.h3m"), "map one");
  EXPECT_FALSE(fs::exists(game.game / "Maps" / "Two.h3m"));
  EXPECT_EQ(ReadHostFile(game.game / "Yrn.exe"), "MZ the mod's program");
  EXPECT_EQ(ReadHostFile(game.game / "Docs" / "Readme.txt"), "read me");
  EXPECT_TRUE(fs::exists(game.packages / "maps.Yrn")) << "a package outside the game folder keeps its name";

  // Registry values, in the 32-bit view of the win64 prefix.
  const auto key = game.MachineKey(GameFixture::ModKey);
  ASSERT_TRUE(key.has_value());
  // YRNPATH in the script comes back as the game's Windows path.
  for (const std::string& line :
       {GameFixture::StringValueLine("AppPath", GameFixture::GameWin), GameFixture::StringValueLine("Yrn_Version", "3.60"),
        GameFixture::DwordValueLine("Count", 200), GameFixture::DwordValueLine("Patch", 16)})
    EXPECT_NE(std::find(key->begin(), key->end(), line), key->end()) << line;

  // Shortcuts, read back by an independent reader.
  const auto play = LinkInfo(game.programs / "Yrn" / "Play Yrn.lnk");
  // MDIR with P made the Yrn folder in the program menu, where this shortcut lies; it starts
  // Yrn.exe in the game folder.
  EXPECT_EQ(play.at("Local path"), GameWin("Yrn.exe"));
  EXPECT_EQ(play.at("Working directory"), GameFixture::GameWin);
  const auto folder = LinkInfo(game.desktop / "Yrn Maps.lnk");
  EXPECT_EQ(folder.at("Local path"), GameWin("Maps\\"));

  // The log, in order, saved as the first log of the game folder.
  const std::string pkg = "maps.Yrn", patchPkg = "Patch-Sprites.Yrn";
  // Each script command is logged as its name, the whole line and its two arguments, with "- None"
  // for an empty second one; ICON adds a try and an end line, and each script ends with an empty
  // line. The patch's part has no bitmap or video size line.
  const std::vector<std::string> expected = {
      "Choose companents for install",
      "maps.Yrn is checking",
      "Patch-Sprites.Yrn is checking",
      "End of Choose components for install",
      "installing",
      "Installing is " + pkg,
      "Installing is " + pkg + "InstMult.txt - OK",
      "Installing is " + pkg + "Extract V3bitmap.txt - OK",
      GameWin("Data\\V3Bitmap.lod Size = ") + std::to_string(game.bitmapLod.size()),
      "Installing is " + pkg + "ADD V3bitmap.txt - OK",
      "Installing is " + pkg + "Extract V3Sprite.txt - OK",
      GameWin("Data\\V3sprite.lod Size = ") + std::to_string(game.spriteLod.size()),
      "Installing is " + pkg + "ADD V3sprite.txt - OK",
      GameWin("Data\\video.vid Size = ") + std::to_string(game.videoVid.size()),
      "UNRA",
      "Extracting argument UNRA \"Maps\\\" W \"\"",
      "First argument Maps\\",
      "Second argument - None",
      "UNRA",
      "Extracting argument UNRA \"Yrn.exe\" W \"\"",
      "First argument Yrn.exe",
      "Second argument - None",
      "COPY",
      "Extracting argument COPY \"Maps\\One.h3m\" W \"Maps\\Copy.h3m\"",
      "First argument Maps\\One.h3m",
      "Second argument Maps\\Copy.h3m",
      "MDIR",
      "Extracting argument MDIR \"Yrn\" P \"\"",
      "First argument Yrn",
      "Second argument - None",
      "ICON",
      "Extracting argument ICON \"Play Yrn\" P \"Yrn.exe\"",
      "First argument Play Yrn",
      "Second argument Yrn.exe",
      "Try Creating iconPlay Yrn",
      "End of Creating iconPlay Yrn",
      "ICON",
      "Extracting argument ICON \"Yrn Maps\" I \"Maps\\\"",
      "First argument Yrn Maps",
      "Second argument Maps\\",
      "Try Creating iconYrn Maps",
      "End of Creating iconYrn Maps",
      "",
      "Installing is " + pkg + "Actiont.txt - OK",
      "Installing is " + patchPkg,
      "Installing is " + patchPkg + "InstMult.txt - OK",
      "Installing is " + patchPkg + "Extract V3bitmap.txt - OK",
      "Installing is " + patchPkg + "ADD V3bitmap.txt - OK",
      "Installing is " + patchPkg + "Extract V3Sprite.txt - OK",
      GameWin("Data\\V3sprite.lod Size = ") + std::to_string(patchStart),
      "Installing is " + patchPkg + "ADD V3sprite.txt - OK",
      "MDIR",
      "Extracting argument MDIR \"Docs\" W \"\"",
      "First argument Docs",
      "Second argument - None",
      "UNRA",
      "Extracting argument UNRA \"Docs\\\" W \"\"",
      "First argument Docs\\",
      "Second argument - None",
      "CMPC",
      "Extracting argument CMPC \"Maps\\One.h3m\" W \"Maps\\Copy.h3m\"",
      "First argument Maps\\One.h3m",
      "Second argument Maps\\Copy.h3m",
      "DELL",
      "Extracting argument DELL \"Two.h3m\" W \"Maps\\\"",
      "First argument Two.h3m",
      "Second argument Maps\\",
      "",
      "Installing is " + patchPkg + "Actiont.txt - OK",
      "End installing without error",
  };
  // Compared from the component-choice line on; of the lines before it only the first is checked.
  EXPECT_EQ(LogFrom("Choose companents for install"), expected);
  EXPECT_EQ(game.SavedLog().front(), "InstallBulwix Ver 2.0");
  // One run saves one log, so no second numbered log may exist.
  EXPECT_FALSE(fs::exists(game.game / "yrnlogs" / "YrnDebug2.txt"));
  EXPECT_FALSE(fs::exists(game.unpack));
}

// ---------------------------------------------------------------------------------------------
// Errors and the user's cancel end the loop

TEST_F(Pipeline, ASecondComponentFailingInItsScriptEndsTheRunAfterTheFirst) {
  // The first component installs a bitmap and unpacks a program, both of which must stay after the
  // next component fails.
  ComponentPackage first;
  first.title = "Yrn Maps";
  first.bitmaps = {{"NEWBG.PCX"}};
  first.action = CrLf({"[INSTALL]", "UNRA \"Yrn.exe\" W \"\""});
  first.files = {{"NEWBG.PCX", "new background"}, {"Yrn.exe", "MZ program"}};
  ComponentPackage failing;
  failing.title = "Yrn Broken";
  failing.sprites = {{"BAD.DEF"}};
  failing.pictures = {{"p1.bmp", "p2.bmp"}};
  // Bad is not accepted as a dword, so the [REGEDIT] section fails after Before is written and
  // before After is.
  failing.action = CrLf({"[REGEDIT]", GameFixture::ModKey, "\"Before\"=\"written\"", "\"Bad\"=dword:0000000A",
                         "\"After\"=\"never\""});
  failing.files = {{"BAD.DEF", "sprite of the failing component"},
                   {"p1.bmp", MakeBmp({4, 1, 8, {"pppp"}, {}})},
                   {"p2.bmp", MakeBmp({4, 1, 8, {"qqqq"}, {}})}};
  // A third component after the failing one, which must never start.
  ComponentPackage never;
  never.title = "Yrn Never";
  never.bitmaps = {{"NEVER.PCX"}};
  never.files = {{"NEVER.PCX", "never installed"}};
  game.AddPackage("maps.Yrn", first);
  game.AddPackage("Patch1.Yrn", failing);
  game.AddPackage("Patch2.Yrn", never);

  Start();
  GoOnThroughTheDialogs();
  RunInstaller();

  ASSERT_TRUE(end.closed);
  // The window closes with the failing component's title in l2.
  EXPECT_EQ(end.l2, "Yrn Broken");
  EXPECT_FALSE(end.unpackFolderLeft) << "pictures or control files of the failed component were left";
  // The only box is the failure message, an empty line, then the cause.
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{Messages[6] + "\n\n'0000000A' is not a valid integer value"});
  EXPECT_EQ(screen.boxes.back().caption, Messages[3]);

  // The first component is installed in full, the failing one not at all (what it had changed is
  // taken back, its sprite archive cut back to the old bytes), the third not at all.
  EXPECT_EQ(LodContents(game.BitmapLodFile()).size(), 4u);
  EXPECT_EQ(LodContents(game.BitmapLodFile())[2], (std::pair<std::string, std::string>{"NEWBG.PCX", "new background"}));
  EXPECT_EQ(ReadHostFile(game.game / "Yrn.exe"), "MZ program");
  // The sprite archive is back to its original bytes, although the failing component had added
  // BAD.DEF to it.
  EXPECT_EQ(ReadHostFile(game.SpriteLodFile()), game.spriteLod);
  // After the rollback the key may be gone altogether, which also passes; if it is present it must
  // hold neither value.
  if (const auto key = game.MachineKey(GameFixture::ModKey)) {
    for (const auto& line : *key) EXPECT_EQ(line.find("\"Before\""), std::string::npos);
    for (const auto& line : *key) EXPECT_EQ(line.find("\"After\""), std::string::npos);
  }

  // The failing component's add steps succeed; the script's error is logged after the last file
  // operation, then the rollback and the end line.
  const auto log = LogFrom("Installing is Patch1.Yrn");
  const std::vector<std::string> expected = {
      "Installing is Patch1.Yrn",
      "Installing is Patch1.YrnInstMult.txt - OK",
      "Installing is Patch1.YrnExtract V3bitmap.txt - OK",
      "Installing is Patch1.YrnADD V3bitmap.txt - OK",
      "Installing is Patch1.YrnExtract V3Sprite.txt - OK",
      GameWin("Data\\V3sprite.lod Size = ") + std::to_string(game.spriteLod.size()),
      "Installing is Patch1.YrnADD V3sprite.txt - OK",
      // The last file operation an archive writer recorded: closing the sprite archive.
      "Critical error in file " + GameWin("InstallYrn.temp\\BAD.DEF") + ", install aborted",
      "Erro in action: Free file pointer",
      "Error: '0000000A' is not a valid integer value",
      "Rolled back Yrn Broken: the game is as it was before this component",
      "End installing with error",
  };
  EXPECT_EQ(log, expected);
  EXPECT_TRUE(Logged("Installing is maps.YrnActiont.txt - OK"));
  EXPECT_FALSE(Logged("Installing is Patch2.Yrn"));
}

// A game whose archives are damaged is found out before the first change: the run ends with the
// cause named, and no component has begun.
TEST_F(Pipeline, DamagedGameArchivesEndTheRunBeforeAnyChange) {
  // Each case names the damage, applies it to the archives on disk, and gives text the archive
  // error line must contain.
  struct Case {
    const char* what;
    std::function<void()> damage;
    const char* cause;
  };
  // The three cases: a record count above the slots, the sprite archive cut by one byte so its
  // last record runs past the end, and a bitmap archive cut to 1,000 bytes, far below 92 +
  // 320,000.
  const std::vector<Case> cases = {
      {"LOD count past its slots",
       [&] {
         std::string lod = ReadHostFile(game.BitmapLodFile());
         lod[8] = '\x11';
         lod[9] = '\x27';  // 10,001 records
         WriteHostFile(game.BitmapLodFile(), lod);
       },
       "more than its 10000 slots"},
      {"LOD record past the end of the file",
       [&] { fs::resize_file(game.SpriteLodFile(), fs::file_size(game.SpriteLodFile()) - 1); },
       "lies outside the file"},
      {"LOD shorter than its directory", [&] { fs::resize_file(game.BitmapLodFile(), 1000); },
       "shorter than its header and directory"},
  };
  ComponentPackage maps;
  maps.title = "Yrn Maps";
  maps.bitmaps = {{"NEWBG.PCX"}};
  maps.files = {{"NEWBG.PCX", "new background"}};
  game.AddPackage("maps.Yrn", maps);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both archives are rewritten from the untouched bytes before each case, so only this case's
    // damage is present.
    WriteHostFile(game.BitmapLodFile(), game.bitmapLod);
    WriteHostFile(game.SpriteLodFile(), game.spriteLod);
    c.damage();
    // The damaged bytes are kept so the test can show the run left them exactly as they were.
    const std::string bitmap = ReadHostFile(game.BitmapLodFile());
    const std::string sprite = ReadHostFile(game.SpriteLodFile());
    Start();
    GoOnThroughTheDialogs();
    RunInstaller();
    ASSERT_TRUE(end.closed);
    EXPECT_NE(end.l2, "cool");
    EXPECT_FALSE(Logged("Installing is maps.Yrn"));
    // Searches the live log of this run's installer, not a saved file; rfind from position 0
    // matches only at the start, which makes it a prefix test.
    const auto error = std::find_if(ctx().state.InstallLog.Lines().begin(), ctx().state.InstallLog.Lines().end(),
                                    [](const std::string& l) { return l.rfind("Error: Archive ", 0) == 0; });
    ASSERT_NE(error, ctx().state.InstallLog.Lines().end());
    EXPECT_NE(error->find(c.cause), std::string::npos) << *error;
    EXPECT_EQ(ReadHostFile(game.BitmapLodFile()), bitmap);
    EXPECT_EQ(ReadHostFile(game.SpriteLodFile()), sprite);
    // An absent or empty journal folder is taken to mean that no component began.
    const fs::path journals = game.game / "yrnlogs" / "journal";
    EXPECT_TRUE(!fs::exists(journals) || fs::is_empty(journals)) << "a component began";
  }
}

// What can be seen before the first change is seen then: a package whose headers are damaged or
// that holds a member encrypted (no password is ever given), or a LOD archive a component adds to
// that is read-only, ends the run before the first component, which would otherwise go in.
TEST_F(Pipeline, UnusablePackagesAndReadOnlyArchivesEndTheRunBeforeAnyChange) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& package)> spoil;
    std::string cause;
  };
  // Two cases spoil the package itself; the third leaves it intact and makes the sprite archive
  // the package adds to read-only for the owner.
  const std::vector<Case> cases = {
      {"a member header damaged",
       [](const fs::path& package) {
         std::string bytes = ReadHostFile(package);
         // rfind finds the last occurrence, which is the member's header, since the list naming it
         // comes earlier; overwriting its first byte damages that header.
         const std::size_t at = bytes.rfind("HERO.DEF");  // its header, after the list naming it
         ASSERT_NE(at, std::string::npos);
         bytes[at] = '!';
         WriteHostFile(package, bytes);
       },
       " cannot be read to its end (its data is damaged): nothing was installed"},
      {"a member encrypted",
       [&](const fs::path& package) {
         // The encrypted member is added with rar's -p switch from a folder of its own, so its
         // name in the package has no path; -idq and -y keep rar quiet and from asking.
         const fs::path folder = dir.path() / "secret";
         fs::create_directories(folder);
         WriteHostFile(folder / "SECRET.DEF", "hidden sprite");
         ASSERT_EQ(RunProgram({"rar", "a", "-idq", "-y", "-pSECRET", package.string(), "SECRET.DEF"}, folder), 0);
       },
       " holds SECRET.DEF encrypted, and the installer has no password for it: nothing was installed"},
      {"the sprite archive read-only",
       [&](const fs::path&) { fs::permissions(game.SpriteLodFile(), fs::perms::owner_read); },
       "The file " + GameWin("Data\\V3sprite.lod") + " cannot be written (is it read-only?): nothing was installed"},
  };
  // first.Yrn is sound on its own, so a stop before any change has to leave it uninstalled as
  // well.
  ComponentPackage first;
  first.title = "Yrn First";
  first.bitmaps = {{"FIRST.PCX"}};
  first.files = {{"FIRST.PCX", "first background"}};
  ComponentPackage maps;
  maps.title = "Yrn Maps";
  maps.sprites = {{"HERO.DEF"}};
  maps.files = {{"HERO.DEF", Repeat("hero ", 40)}};
  game.AddPackage("first.Yrn", first);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (std::string(c.what).find("read-only") != std::string::npos && ::geteuid() == 0) continue;  // root writes anyway
    // Each case works on a maps.Yrn added in this iteration, which the case then spoils.
    const fs::path package = game.AddPackage("maps.Yrn", maps);
    WriteHostFile(game.BitmapLodFile(), game.bitmapLod);
    WriteHostFile(game.SpriteLodFile(), game.spriteLod);
    c.spoil(package);
    Start();
    GoOnThroughTheDialogs();
    RunInstaller();
    // Write permission is given back before any ASSERT can leave the loop body, so a failing case
    // cannot leave the archive unwritable for the next case or for teardown.
    fs::permissions(game.SpriteLodFile(), fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_TRUE(end.closed);
    EXPECT_NE(end.l2, "cool");
    EXPECT_FALSE(Logged("Installing is first.Yrn")) << "the first component went in";
    const auto& lines = ctx().state.InstallLog.Lines();
    // First log line beginning with "Error: ".
    const auto error = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("Error: ", 0) == 0; });
    ASSERT_NE(error, lines.end());
    EXPECT_NE(error->find(c.cause), std::string::npos) << *error;
    // The read-only case changes no bytes, so every case compares against the untouched archives.
    EXPECT_EQ(ReadHostFile(game.BitmapLodFile()), game.bitmapLod);
    EXPECT_EQ(ReadHostFile(game.SpriteLodFile()), game.spriteLod);
    const fs::path journals = game.game / "yrnlogs" / "journal";
    EXPECT_TRUE(!fs::exists(journals) || fs::is_empty(journals)) << "a component began";
  }
}

// A package split with `rar a -v` installs as one component from its first volume, its files
// read on across the others; with a later volume missing the run ends before the first change.
TEST_F(Pipeline, ASplitPackageInstallsAsOneComponentAndAMissingVolumeStopsItFirst) {
  ComponentPackage maps;
  maps.title = "Yrn Maps";
  maps.bitmaps = {{"NEWBG.PCX"}};
  maps.action = CrLf({"[INSTALL]", "UNRA \"Maps\\\" W \"\""});
  // 70,000 bytes of noise make the package span several 20k volumes; the test needs at least four.
  const std::string map = Noise(70'000, 7);
  maps.files = {{"NEWBG.PCX", Repeat("new background ", 200)}, {"Maps\\One.h3m", map}, {"Maps\\Two.h3m", "map two"}};
  // The error and log strings show the first volume is named maps.part1.Yrn.
  const auto volumes = MakeRarVolumes(game.packages, "maps", ".Yrn", maps.Members(), "20k");
  ASSERT_GE(volumes.size(), 4u);
  ComponentPackage first;
  first.title = "Yrn First";
  first.bitmaps = {{"FIRST.PCX"}};
  first.files = {{"FIRST.PCX", "first background"}};
  game.AddPackage("first.Yrn", first);

  // The third volume is moved out of the packages folder for the first run.
  const fs::path kept = dir.path() / "kept.Yrn";
  fs::rename(volumes[2], kept);
  Start();
  GoOnThroughTheDialogs();
  RunInstaller();
  ASSERT_TRUE(end.closed);
  EXPECT_NE(end.l2, "cool");
  EXPECT_FALSE(Logged("Installing is first.Yrn")) << "the first component went in";
  const auto& lines = ctx().state.InstallLog.Lines();
  const auto error = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("Error: ", 0) == 0; });
  ASSERT_NE(error, lines.end());
  EXPECT_NE(error->find("maps.part1.Yrn cannot be read to its end (one of its volumes is missing): nothing was installed"),
            std::string::npos)
      << *error;
  EXPECT_EQ(ReadHostFile(game.BitmapLodFile()), game.bitmapLod);
  // Nothing of the split package was unpacked.
  EXPECT_FALSE(fs::exists(game.game / "Maps"));

  // The volume is put back for a second run over all volumes.
  fs::rename(kept, volumes[2]);
  // end is reset because Start does not clear it and the first run already closed a window.
  end = {};
  Start();
  GoOnThroughTheDialogs();
  RunInstaller();
  ASSERT_TRUE(end.closed);
  EXPECT_EQ(end.l2, "cool");
  // ctx() now returns the second run's installer, so these lines belong to that run only.
  const auto& log = ctx().state.InstallLog.Lines();  // of this second run
  // The first volume is installed once as the whole package; later volumes are not offered as
  // packages of their own.
  EXPECT_EQ(std::count(log.begin(), log.end(), "Installing is maps.part1.Yrn"), 1);
  EXPECT_EQ(std::count(log.begin(), log.end(), "Installing is maps.part2.Yrn"), 0);
  // One.h3m, whose data spans volumes, comes back whole.
  EXPECT_EQ(ReadHostFile(game.game / "Maps" / "One.h3m"), map);
  EXPECT_EQ(ReadHostFile(game.game / "Maps" / "Two.h3m"), "map two");
  const Entries lod = LodContents(game.BitmapLodFile());
  EXPECT_NE(std::find(lod.begin(), lod.end(), Entries::value_type{"NEWBG.PCX", Repeat("new background ", 200)}), lod.end());
}

// A file of the package that cannot be unpacked (here a picture of the slideshow, on a disk too
// small for it) fails its component with that cause, not later as a file missing.
TEST_F(Pipeline, AFileThatCannotBeUnpackedIsReportedWithItsCause) {
  ComponentPackage maps;
  maps.title = "Yrn Maps";
  maps.bitmaps = {{"NEWBG.PCX"}};
  maps.pictures = {{"show.bmp"}};
  // An 800 by 800 8-bit BMP needs no row padding and is 1,078 + 640,000 = 641,078 bytes, more than
  // the 500,000-byte limit set below.
  maps.files = {{"NEWBG.PCX", "new background"}, {"show.bmp", MakeBmp({800, 800, 8, std::vector<std::string>(800, std::string(800, 'x')), {}})}};
  game.AddPackage("maps.Yrn", maps);
  // The run and its dialog scripts are set up under the normal limit; the limit is lowered only
  // around RunInstaller.
  Start();
  GoOnThroughTheDialogs();

  // The current file size limit is saved so it can be put back after the run.
  struct rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // With SIGXFSZ ignored, a write past the limit fails with an error instead of the signal ending
  // the test process.
  auto* oldHandler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  small.rlim_cur = 500'000;  // room for the archives and the journal, not for the picture
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // No ASSERT stands between lowering and restoring, so the limit and the signal handler are put
  // back whatever the run does.
  RunInstaller();
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, oldHandler);

  ASSERT_TRUE(end.closed);
  EXPECT_NE(end.l2, "cool");
  EXPECT_FALSE(end.unpackFolderLeft);
  // The unpack error names the file, the package and the disk cause, and the Extract action is
  // named, rather than the file being reported missing later.
  EXPECT_TRUE(Logged("Error: Cannot unpack show.bmp from maps.Yrn: the file cannot be written (the disk may be full)"))
      << testing::PrintToString(game.SavedLog());
  EXPECT_TRUE(Logged("Erro in action: Extract"));
  EXPECT_EQ(ReadHostFile(game.BitmapLodFile()), game.bitmapLod);
}

// Cancel in the install window, pressed while the first component's members go in: asked first,
// then the component is taken back out and the run ends with no error report; closing the
// window while it works asks the same.
TEST_F(Pipeline, CancelInTheInstallWindowTakesTheComponentBack) {
  ComponentPackage maps;
  maps.title = "Yrn Maps";
  maps.bitmaps = {{"NEWBG.PCX"}, {"MORE.PCX"}};
  maps.files = {{"NEWBG.PCX", "new background"}, {"MORE.PCX", "more"}};
  game.AddPackage("maps.Yrn", maps);
  Start();
  GoOnThroughTheDialogs();
  // Set inside the hook when FormClose turns the close down.
  bool refusedClose = false;
  // The picture-recording hook is kept and called first by the new one, so pictures are still
  // recorded.
  const auto pictures = screen.onRepaint;
  screen.onRepaint = [&](Window& w, const TControl* c) {
    pictures(w, c);
    if (w.ClassName() != "TBulwixInstall") return;
    auto& install = static_cast<TBulwixInstall&>(w);
    // Acts only on gauge repaints while the window runs and no cancel has been requested, so once
    // the button's yes is given it does nothing more.
    if (c != &install.Gu || !install.Running || CancelRequested()) return;
    // Starts as Hide; FormClose turning the close down leaves None here.
    CloseAction action = CloseAction::Hide;
    install.FormClose(action);  // the close box: asks, and the user says no
    refusedClose = action == CloseAction::None;
    install.CancelButtonClick();  // the button: asks, and the user says yes
  };
  // Answers are used in order: Cancel to the close box's question, Ok to the button's.
  screen.Answer(MessageAnswer::Cancel);
  screen.Answer(MessageAnswer::Ok);
  RunInstaller();
  // The cancel request is set and read through free functions, not through this run's installer,
  // so it is cleared here for later tests.
  ClearCancel();

  ASSERT_TRUE(end.closed);
  EXPECT_TRUE(refusedClose);
  EXPECT_NE(end.l2, "cool");
  EXPECT_FALSE(end.unpackFolderLeft);
  EXPECT_EQ(ReadHostFile(game.BitmapLodFile()), game.bitmapLod);
  // The two boxes are the two questions.
  ASSERT_EQ(screen.boxes.size(), 2u) << "no error report after the user's own cancel";
  EXPECT_NE(screen.boxes[0].text.find("Stop the installation?"), std::string::npos);
  EXPECT_TRUE(Logged("The installation was cancelled"));
  EXPECT_TRUE(Logged("Rolled back Yrn Maps: the game is as it was before this component"));
}

TEST_F(Pipeline, MissingAddListIsReportedAndEndsTheRunAsFailed) {
  ComponentPackage broken;
  broken.title = "Yrn Broken";
  // The package has a bitmap list by default; resetting it leaves V3bitmap.txt out of the package.
  broken.bitmaps.reset();  // no V3bitmap.txt in the package
  game.AddPackage("broken.Yrn", broken);

  Start();
  GoOnThroughTheDialogs();
  RunInstaller();  // a window left open would fail here

  ASSERT_TRUE(end.closed);
  EXPECT_NE(end.l2, "cool");
  EXPECT_FALSE(end.unpackFolderLeft);
  // Two boxes: first the error naming the missing file under the error caption, then the final
  // report starting with Messages[6] and an empty line.
  ASSERT_EQ(screen.boxes.size(), 2u);
  EXPECT_NE(screen.boxes[0].text.find("V3bitmap.txt"), std::string::npos) << screen.boxes[0].text;
  EXPECT_EQ(screen.boxes[0].caption, Messages[3]);
  EXPECT_EQ(screen.boxes[1].text.rfind(Messages[6] + "\n\n", 0), 0u) << screen.boxes[1].text;
  const std::string why = "Cannot open file " + GameWin("InstallYrn.temp\\V3bitmap.txt") + ": No such file or directory";
  // The cause names the file and the system's error text, after the critical-error and Open File
  // lines.
  EXPECT_EQ(LogFrom("installing"),
            (std::vector<std::string>{"installing",
                                      "Critical error in file " + GameWin("InstallYrn.temp\\V3bitmap.txt") +
                                          ", install aborted",
                                      "Erro in action: Open File", "Error: " + why,
                                      "End installing with error"}));
  EXPECT_EQ(ReadHostFile(game.BitmapLodFile()), game.bitmapLod);
}

// A name no Windows file name may hold, in any list: the host's calls would end it at a NUL and act
// on another file. The run ends as failed, naming the list and showing the character.
TEST_F(Pipeline, ANameWithAControlCharacterInAListEndsTheRunAsFailed) {
  struct Case {
    const char* what;
    std::function<void(ComponentPackage&)> list;
    std::string why;
  };
  const std::string temp = GameWin("InstallYrn.temp\\");
  // The bad character appears in the message as a \x escape; the NUL name is built with an
  // explicit length of 8, since a string built from a char pointer would stop at the NUL.
  const std::vector<Case> cases = {
      {"add list", [](ComponentPackage& p) { p.bitmaps = std::vector<std::string>{"GOOD.TXT", "BAD\x01.TXT"}; },
       "The name in add list " + temp + "V3bitmap.txt \"BAD\\x01.TXT\""},
      {"video list",
       [](ComponentPackage& p) { p.videos = std::vector<std::string>{"GOOD.BIK", std::string("BAD\0.BIK", 8)}; },
       "The name in video list " + temp + "video.txt \"BAD\\x00.BIK\""},
      {"picture list", [](ComponentPackage& p) { p.pictures = std::vector<std::string>{"A.bmp", "B\t.bmp"}; },
       "The name in picture list " + temp + "instmult.txt \"B\\x09.bmp\""},
  };
  // Counts runs so each case reads the saved log of its own run.
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ++run;  // each run saves the next numbered log
    ComponentPackage bad;
    bad.title = "Yrn Bad";
    // Only the good names have files; the run has to fail on the bad name alone.
    bad.files = {{"GOOD.TXT", "good"}, {"GOOD.BIK", "good"}, {"A.bmp", "a"}};
    c.list(bad);
    game.AddPackage("bad.Yrn", bad);
    // boxes and end still hold the previous case's values, so both are cleared.
    screen.boxes.clear();
    end = {};

    Start();
    GoOnThroughTheDialogs();
    RunInstaller();

    ASSERT_TRUE(end.closed);
    EXPECT_NE(end.l2, "cool");
    const std::string why = c.why + " holds a control character, which no file name may hold";
    ASSERT_FALSE(screen.boxes.empty());
    // The last box is the failure message, an empty line, then the reason.
    EXPECT_EQ(screen.boxes.back().text, Messages[6] + "\n\n" + why);
    const auto log = game.SavedLog(run);
    EXPECT_NE(std::find(log.begin(), log.end(), "Error: " + why), log.end());
    EXPECT_EQ(ReadHostFile(game.BitmapLodFile()), game.bitmapLod);
    // The video archive is checked too, since the video case fails on its list.
    EXPECT_EQ(ReadHostFile(game.VideoVidFile()), game.videoVid);
  }
}

TEST_F(Pipeline, CancelInAnAskingSearchStopsTheInstallation) {
  ComponentPackage asking;
  asking.title = "Yrn Maps";
  // SRCH looks for a file that does not exist and asks its question; the MDIR after it must not
  // run.
  asking.action = CrLf({"[INSTALL]", "SRCH \"NoSuch.txt\" V \"Install anyway?\"", "MDIR \"After\" W \"\""});
  ComponentPackage next;
  next.title = "Yrn Next";
  next.bitmaps = {{"NEXT.PCX"}};
  next.files = {{"NEXT.PCX", "next"}};
  game.AddPackage("maps.Yrn", asking);
  game.AddPackage("Patch.Yrn", next);

  Start();
  GoOnThroughTheDialogs();
  // The user answers Cancel to that question.
  screen.Answer(MessageAnswer::Cancel);
  RunInstaller();

  ASSERT_TRUE(end.closed);
  // Cancelling leaves Proceed false for the rest of the run.
  EXPECT_FALSE(ctx().state.Proceed);
  EXPECT_FALSE(end.unpackFolderLeft);
  // The only box is the SRCH question.
  ASSERT_EQ(screen.boxes.size(), 1u) << "no error report after the user's own cancel";
  EXPECT_EQ(screen.boxes[0].text, "Install anyway?");
  EXPECT_EQ(screen.boxes[0].caption, "Warning");
  EXPECT_EQ(screen.boxes[0].buttons, MessageButtons::OkCancel);
  // After the command's lines the log holds the cancellation, the rollback and the end line with
  // error.
  EXPECT_EQ(LogFrom("SRCH"), (std::vector<std::string>{"SRCH", "Extracting argument SRCH \"NoSuch.txt\" V \"Install anyway?\"",
                                                       "First argument NoSuch.txt", "Second argument Install anyway?",
                                                       "Installation cancelled by the user",
                                                       "Rolled back Yrn Maps: the game is as it was before this component",
                                                       "End installing with error"}));
  // The MDIR after the cancelled SRCH never ran.
  EXPECT_FALSE(fs::exists(game.game / "After"));
  EXPECT_EQ(ReadHostFile(game.BitmapLodFile()), game.bitmapLod);
  EXPECT_FALSE(fs::exists(game.game / "yrnlogs" / "YrnDebug2.txt"));
}

// Picture names come from the package: one that climbs out of the unpack folder is not deleted.
TEST_F(Pipeline, CleanUpDeletesPicturesOnlyInsideTheUnpackFolder) {
  // The user's file sits where "..\Keep.txt" from the unpack folder points.
  WriteHostFile(game.game / "Keep.txt", "the user's file");
  ComponentPackage sly;
  sly.title = "Yrn Sly";
  // This picture name climbs one folder up out of the unpack folder.
  sly.pictures = {{"..\\Keep.txt"}};
  game.AddPackage("sly.Yrn", sly);

  Start();
  GoOnThroughTheDialogs();
  RunInstaller();

  ASSERT_TRUE(end.closed);
  // The run still ends without error; the outside file is simply left alone.
  EXPECT_EQ(end.l2, "cool");
  EXPECT_EQ(ReadHostFile(game.game / "Keep.txt"), "the user's file");
}

// ---------------------------------------------------------------------------------------------
// Language prefix, installed marking

TEST_F(Pipeline, LanguageChosenInTheDialogSelectsThePrefixedFiles) {
  ComponentPackage multi;
  multi.title = "Yrn Maps";
  // Only the part before the parentheses is shown in the dialog; the part inside is the language's
  // file prefix.
  multi.languages = {"English(@@@)", "Deutsch(GER)"};
  multi.bitmaps = {{"TITLE.PCX"}};
  multi.videos = {{"SPEECH.BIK"}};
  // The plain Action.txt writes English; the GER one writes Deutsch, which is what the test
  // expects.
  multi.action = CrLf({"[REGEDIT]", GameFixture::ModKey, "\"Language\"=\"English\""});
  // The GER-prefixed lists replace the plain ones; prefixed members go in without the prefix,
  // GERTITLE.PCX as TITLE.PCX and gerUNIT.DEF as UNIT.DEF, while the unprefixed COMMON.PCX keeps
  // its name.
  multi.files = {{"GERV3bitmap.txt", CrLf({"GERTITLE.PCX", "COMMON.PCX"})},
                 {"GERV3sprite.txt", CrLf({"gerUNIT.DEF"})},
                 {"GERVideo.txt", CrLf({"GERSPEECH.BIK"})},
                 {"GERInstMult.txt", CrLf({"[PICS]", "ger1.bmp", "ger2.bmp"})},
                 {"GERAction.txt", CrLf({"[REGEDIT]", GameFixture::ModKey, "\"Language\"=\"Deutsch\""})},
                 {"TITLE.PCX", "english title"},
                 {"GERTITLE.PCX", "deutscher Titel"},
                 {"COMMON.PCX", "common picture"},
                 {"gerUNIT.DEF", "deutsche Einheit"},
                 {"SPEECH.BIK", "english speech"},
                 {"GERSPEECH.BIK", "deutsche Sprache"},
                 {"ger1.bmp", MakeBmp({4, 1, 8, {"1111"}, {}})},
                 {"ger2.bmp", MakeBmp({4, 1, 8, {"2222"}, {}})}};
  // English only: its files have no prefix, whatever the chosen language.
  ComponentPackage plain;
  plain.title = "Yrn Extra";
  plain.bitmaps = {{"EXTRA.PCX"}};
  // Its GERV3bitmap.txt names GERWRONG.PCX, which must not be installed.
  plain.files = {{"EXTRA.PCX", "extra"}, {"GERV3bitmap.txt", CrLf({"GERWRONG.PCX"})}};
  game.AddPackage("maps.Yrn", multi);
  game.AddPackage("Patch-Extra.Yrn", plain);

  Start();
  // The language dialog's script is set before the others, and the dialog is shown first.
  screen.Script("TYrnlang", [](Window& w) {
    auto& dialog = static_cast<TYrnlang&>(w);
    ASSERT_EQ(dialog.RG1.Items, (std::vector<std::string>{"English", "Deutsch"}));
    // Index 1 is Deutsch.
    dialog.RG1.ItemIndex = 1;
    dialog.ClickButton(dialog.Button1);
  });
  GoOnThroughTheDialogs();
  RunInstaller();

  EXPECT_EQ(screen.shown.front(), "TYrnlang");
  EXPECT_EQ(ctx().state.MultiLanguageChoice, "Deutsch");
  ASSERT_TRUE(end.closed);
  EXPECT_EQ(end.l2, "cool");
  EXPECT_FALSE(end.unpackFolderLeft);
  const auto bitmaps = LodContents(game.BitmapLodFile());
  // Six entries: the three old members, the new COMMON.PCX and EXTRA.PCX, and TITLE.PCX last with
  // the German content, so the English title file was not installed.
  EXPECT_EQ(Entries(bitmaps.begin(), bitmaps.begin() + 4),
            (Entries{{"ADVMAP.PCX", game.bitmapMembers[0].content},
                     {"Bg.pcx", game.bitmapMembers[1].content},
                     {"COMMON.PCX", "common picture"},
                     {"EXTRA.PCX", "extra"}}));
  EXPECT_EQ(bitmaps.back(), (std::pair<std::string, std::string>{"TITLE.PCX", "deutscher Titel"}));
  EXPECT_EQ(bitmaps.size(), 6u);
  EXPECT_EQ(LodContents(game.SpriteLodFile()).back(),
            (std::pair<std::string, std::string>{"UNIT.DEF", "deutsche Einheit"}));
  // SPEECH.BIK comes from the German file; INTRO.SMK and WIN.BIK are unchanged.
  EXPECT_EQ(ReadHostFile(game.VideoVidFile()), BuildVid({{"INTRO.SMK", game.videoEntries[1].data},
                                                         {"SPEECH.BIK", "deutsche Sprache"},
                                                         {"WIN.BIK", game.videoEntries[0].data}}));
  const auto key = game.MachineKey(GameFixture::ModKey);
  ASSERT_TRUE(key.has_value());
  EXPECT_NE(std::find(key->begin(), key->end(), GameFixture::StringValueLine("Language", "Deutsch")), key->end());
  EXPECT_TRUE(Logged("Choose of language for multyfiles"));
  ASSERT_FALSE(end.pictures.empty());
  // The first picture shown is ger2.bmp, from the German picture list.
  EXPECT_EQ(end.pictures.front(), GameWin("InstallYrn.temp\\ger2.bmp"));
}

TEST_F(Pipeline, PackagesKeptInTheGameFolderAreMarkedAsInstalled) {
  ComponentPackage maps;
  maps.title = "Yrn Maps";
  maps.bitmaps = {{"NEWBG.PCX"}};
  maps.files = {{"NEWBG.PCX", "new background"}};
  ComponentPackage extra;
  extra.title = "Yrn Extra";
  const fs::path update = game.game / "UPDATE";
  // Both packages go into UPDATE inside the game folder; extra has no files of its own.
  const fs::path mapsPackage = game.AddPackage("maps.Yrn", maps, update);
  game.AddPackage("extra.Yrn", extra, update);
  const std::string mapsBytes = ReadHostFile(mapsPackage);
  const std::string extraBytes = ReadHostFile(update / "extra.Yrn");
  // A maps.ydn from an earlier install already exists and has to be replaced.
  WriteHostFile(update / "maps.ydn", "installed last year");

  Start(game.game);  // started from the game folder: the packages are taken from UPDATE
  GoOnThroughTheDialogs();
  RunInstaller();

  ASSERT_TRUE(end.closed);
  EXPECT_EQ(end.l2, "cool");
  // A package found in UPDATE is logged with its full Windows path.
  EXPECT_TRUE(Logged("Installing is " + GameWin("UPDATE\\maps.Yrn")));
  std::vector<std::string> left;
  // After the run each .Yrn has become a .ydn with the same bytes, the old maps.ydn overwritten,
  // and no .Yrn is left.
  for (const auto& e : fs::directory_iterator(update)) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"extra.ydn", "maps.ydn"}));
  EXPECT_EQ(ReadHostFile(update / "maps.ydn"), mapsBytes);
  EXPECT_EQ(ReadHostFile(update / "extra.ydn"), extraBytes);
  EXPECT_EQ(LodContents(game.BitmapLodFile())[2], (std::pair<std::string, std::string>{"NEWBG.PCX", "new background"}));
}

// ---------------------------------------------------------------------------------------------
// The progress count

struct Progress : Pipeline {
  // An install window over packages already in the table; the registry and main form are not used.
  std::unique_ptr<TBulwixInstall> window;
  // The window is released first, as it was built over the previous run's installer, which Start
  // replaces; the state that counting needs is then set by hand and the total set to 0.
  Installer& Prepare() {
    window.reset();
    Installer& c = Start();
    c.state.MessageTable = DefaultMessageTable();
    c.state.GamePath() = GameFixture::GameWin;
    c.state.TempPath = GameWin("InstallYrn.temp\\");
    c.state.ProgressTotal = 0;
    window = std::make_unique<TBulwixInstall>(c);
    return c;
  }
  // PackageCount is raised before it is used, so entries are 1-based: the first package goes at
  // index 1.
  void Enter(Installer& c, const fs::path& package, bool selected) {
    auto& table = c.state.PackageTable;
    ++table.PackageCount;
    table.PackageFile[table.PackageCount] = game.WinOf(package);
    table.PackageTitle[table.PackageCount] = package.stem().string();
    table.PackageSelected[table.PackageCount] = selected ? 1 : 0;
  }
};

// Names("B", 3) gives B0.PCX, B1.PCX and B2.PCX; a count of 0 gives no names.
std::vector<std::string> Names(const char* stem, int count) {
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) names.push_back(stem + std::to_string(i) + ".PCX");
  return names;
}

TEST_F(Progress, WorkIsCountedFromThePlainListsOfTheSelectedPackages) {
  struct Package {
    int bitmaps, sprites, videos;  // videos < 0: no Video.txt
    bool selected;
  };
  struct Case {
    const char* what;
    std::vector<Package> packages;
    std::uint32_t total;
    int interval, step;
  };
  // The total is the number of names in the selected packages' plain lists; the interval is
  // total/100 and the step 100/total, each rounded and raised to 1 if 0. 150 gives 1.5 to 2 and
  // 0.67 to 1; 66 gives 0.66 to 1 and 1.52 to 2. The halves show rounding to the even neighbour:
  // 2.5 gives 2, 3.5 gives 4, 0.5 gives 0 and then 1.
  const std::vector<Case> cases = {
      {"250: 2.5 rounds to 2, the step 0 is raised to 1", {{100, 100, 50, true}}, 250, 2, 1},
      {"50: the interval 0 is raised to 1", {{50, 0, -1, true}}, 50, 1, 2},
      {"an unselected package does not count", {{150, 0, -1, true}, {100, 100, 100, false}}, 150, 2, 1},
      {"350: 3.5 rounds to 4", {{200, 100, 50, true}}, 350, 4, 1},
      {"two packages add up", {{60, 0, -1, true}, {0, 6, -1, true}}, 66, 1, 2},
      {"empty lists count 1", {{0, 0, 0, true}}, 1, 1, 100},
      {"25,600: only the low 8 bits of 256 are kept", {{25'000, 600, -1, true}}, 25'600, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case starts without an unpack folder left by the case before.
    fs::remove_all(game.unpack);
    Installer& ctx = Prepare();
    int n = 0;
    for (const Package& p : c.packages) {
      ComponentPackage package;
      package.title = "Counted";
      package.bitmaps = Names("B", p.bitmaps);
      package.sprites = Names("S", p.sprites);
      if (p.videos >= 0) package.videos = Names("V", p.videos);
      // Prefixed lists are not counted.
      package.files = {{"GERV3bitmap.txt", CrLf(Names("G", 1000))}};
      Enter(ctx, game.AddPackage("count" + std::to_string(++n) + ".Yrn", package), p.selected);
    }
    window->CountProgressItems();
    EXPECT_EQ(ctx.state.ProgressTotal, c.total);
    EXPECT_EQ(ctx.work.ProgressInterval, c.interval);
    EXPECT_EQ(ctx.work.ProgressStep, c.step);
    // Counting also points the RAR unpacker at the temporary folder.
    EXPECT_EQ(ctx.RAR.TargetDir, ctx.state.TempPath);
  }
}

TEST_F(Progress, NoSelectedPackageIsACleanRunWithNothingInstalled) {
  Installer& ctx = Prepare();
  ComponentPackage unused;
  unused.title = "Unused";
  unused.bitmaps = {{"UNUSED.PCX"}};
  unused.files = {{"UNUSED.PCX", "unused"}};
  Enter(ctx, game.AddPackage("a.Yrn", unused), false);
  Enter(ctx, game.AddPackage("b.Yrn", unused), false);
  // The unpack folder exists beforehand, so its removal by the run can be seen.
  fs::create_directories(game.unpack);
  // Line count before the run, to show nothing is logged.
  const std::size_t logLines = ctx.state.InstallLog.Count();

  // The timer's handler is called directly, with no main block and no dialogs.
  window->BeginerTimer();

  // The timer is switched off so it does not start the run again.
  EXPECT_FALSE(window->Beginer.Enabled);
  // Nothing counted gives a total of 1, an interval of 1 and a step of 100, so the gauge ends at
  // 100.
  EXPECT_EQ(ctx.state.ProgressTotal, 1u);
  EXPECT_EQ(ctx.work.ProgressInterval, 1);
  EXPECT_EQ(ctx.work.ProgressStep, 100);
  EXPECT_EQ(window->l2.Caption, "cool");
  EXPECT_EQ(window->Gu.Progress, 100);
  EXPECT_NE(window->ModalResult, mrNone) << "the window closes itself";
  // A run with nothing selected adds no log lines.
  EXPECT_EQ(ctx.state.InstallLog.Count(), logLines);
  // Removing the unpack folder is the last step the run reaches.
  EXPECT_EQ(ctx.work.CurrentStep, "Remove dir");
  EXPECT_FALSE(fs::exists(game.unpack));
  EXPECT_EQ(ReadHostFile(game.BitmapLodFile()), game.bitmapLod);
}

}  // namespace
