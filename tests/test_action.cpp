#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <vector>

#include "app/ActionScript.h"
#include "app/Packages.h"
#include "archives/LodFormat.h"
#include "platform/LinuxFileSystem.h"
#include "support/RarPackage.h"
#include "support/ScriptedScreen.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

// Temporary stand-ins until the registry and shell adapters exist.
class MapRegistry : public Registry {
 public:
  struct Key : RegistryKey {
    std::map<std::string, std::string> strings;
    std::map<std::string, std::uint32_t> dwords;
    std::optional<std::string> ReadString(const std::string& n) override {
      auto it = strings.find(n);
      return it == strings.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
    std::optional<std::uint32_t> ReadDword(const std::string& n) override {
      auto it = dwords.find(n);
      return it == dwords.end() ? std::nullopt : std::optional<std::uint32_t>(it->second);
    }
    void WriteString(const std::string& n, const std::string& v) override { strings[n] = v; }
    void WriteDword(const std::string& n, std::uint32_t v) override { dwords[n] = v; }
  };
  struct Handle : RegistryKey {
    Key& k;
    explicit Handle(Key& key) : k(key) {}
    std::optional<std::string> ReadString(const std::string& n) override { return k.ReadString(n); }
    std::optional<std::uint32_t> ReadDword(const std::string& n) override { return k.ReadDword(n); }
    void WriteString(const std::string& n, const std::string& v) override { k.WriteString(n, v); }
    void WriteDword(const std::string& n, std::uint32_t v) override { k.WriteDword(n, v); }
  };
  std::map<std::string, Key> keys;
  std::unique_ptr<RegistryKey> OpenKey(RootKey root, const std::string& path, bool create) override {
    const std::string id = (root == RootKey::LocalMachine ? "HKLM\\" : "HKCU\\") + UpperAscii(path);
    auto it = keys.find(id);
    if (it == keys.end()) {
      if (!create) return nullptr;
      it = keys.emplace(id, Key{}).first;
    }
    return std::make_unique<Handle>(it->second);
  }
};

class RecordingShell : public Shell {
 public:
  struct Link {
    std::string path, target, folder;
  };
  std::vector<Link> links;
  std::vector<std::pair<std::string, std::string>> started;
  bool CreateShortcut(const std::string& l, const std::string& t, const std::string& w) override {
    links.push_back({l, t, w});
    return true;
  }
  bool Execute(const std::string& f, const std::string& w) override {
    started.emplace_back(f, w);
    return true;
  }
};

// A game folder, an unpack folder and the user's shell folders inside a prefix whose c: drive is
// a folder of the test.
struct ActionTest : ::testing::Test {
  TempDir dir;
  fs::path prefix = dir.path() / "prefix";
  fs::path driveC = prefix / "drive_c";
  fs::path game = driveC / "Games" / "Valmora III";
  fs::path temp = driveC / "InstallYrn.temp";
  fs::path desktop = driveC / "users" / "root" / "Desktop";
  fs::path programs = driveC / "users" / "root" / "Start Menu" / "Programs";

  std::unique_ptr<LinuxFileSystem> lfs;
  ScriptedScreen screen;
  MapRegistry registry;
  RecordingShell shell;
  std::unique_ptr<Installer> ctx;

  void SetUp() override {
    for (const auto& d : {prefix / "dosdevices", game / "Data", temp, desktop, programs}) fs::create_directories(d);
    fs::create_symlink("../drive_c", prefix / "dosdevices" / "c:");
    lfs = std::make_unique<LinuxFileSystem>(prefix.string(), 1252);
    ctx = std::make_unique<Installer>(*lfs, registry, shell, screen);
    ctx->state.MessageTable = DefaultMessageTable();
    ctx->state.GamePath() = Win(game) + "\\";
    ctx->state.TempPath = Win(temp) + "\\";
    ctx->state.ProgramsPath = Win(programs) + "\\";
    ctx->state.DesktopPath = Win(desktop) + "\\";
    ctx->RAR.OnListFile = [this](TRAR&, const RARHeaderData& h) { RARListFile(*ctx, h); };
    auto shellFolders = registry.OpenKey(
        RootKey::CurrentUser, "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders", true);
    shellFolders->WriteString("Desktop", Win(desktop));
    shellFolders->WriteString("Programs", Win(programs));
  }

  std::string Win(const fs::path& p) { return lfs->FromHost(p.string()); }
  ActionState& A() { return ctx->action; }
  const std::vector<std::string>& Log() { return ctx->state.InstallLog.Lines(); }
  std::vector<std::string> LogFrom(std::size_t first) {
    return {Log().begin() + static_cast<std::ptrdiff_t>(std::min(first, Log().size())), Log().end()};
  }
  void RunScript(const std::string& script) {
    WriteHostFile(temp / "action.txt", script);
    ActionList(*ctx);
  }
  MapRegistry::Key* HklmKey(const std::string& path) {
    auto it = registry.keys.find("HKLM\\" + UpperAscii(path));
    return it == registry.keys.end() ? nullptr : &it->second;
  }
};

// ---------------------------------------------------------------------------------------------
// Sections and log lines

TEST_F(ActionTest, LogsEveryLineInOrderAndStopsAtTheBlankLine) {
  WriteHostFile(game / "Data" / "a.def", "def data");
  RunScript(
      "comment above\r\n"
      "[INSTALL]\r\n"
      "COPY \"Data\\a.def\" W \"Data\\b.def\"\r\n"
      "REM anything\r\n"
      "EXEC \"setup.exe\" \"C:\\Temp\"\r\n"
      " \r\n"
      "COPY \"Data\\a.def\" W \"Data\\c.def\"\r\n");
  const std::vector<std::string> expected = {
      "COPY",
      "Extracting argument COPY \"Data\\a.def\" W \"Data\\b.def\"",
      "First argument Data\\a.def",
      "Second argument Data\\b.def",
      "REM ",
      "EXEC",
      "Extracting argument EXEC \"setup.exe\" \"C:\\Temp\"",
      "First argument setup.exe",
      "Second argument C:\\Temp",
      "Execute setup.exe",
      " ",
  };
  EXPECT_EQ(Log(), expected);
  EXPECT_EQ(ReadHostFile(game / "Data" / "b.def"), "def data");
  EXPECT_FALSE(fs::exists(game / "Data" / "c.def"));
}

TEST_F(ActionTest, BlankFirstLineRunsNoCommand) {
  WriteHostFile(game / "a.txt", "x");
  RunScript("[INSTALL]\n\nCOPY \"a.txt\" W \"b.txt\"\n");
  EXPECT_EQ(Log(), std::vector<std::string>{""});
  EXPECT_FALSE(fs::exists(game / "b.txt"));
}

TEST_F(ActionTest, RegistrySectionAboveInstallRunsBoth) {
  RunScript(
      "[REGEDIT]\n"
      "Software\\Tarnwell\\Valmora III\\3.5\n"
      "\"Yrn_Version\"=\"3.60\"\n"
      "\n"
      "[INSTALL]\n"
      "MDIR \"Maps2\" W \"\"\n");
  EXPECT_TRUE(fs::is_directory(game / "Maps2"));
  auto* key = HklmKey("Software\\Tarnwell\\Valmora III\\3.5");
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(key->strings["Yrn_Version"], "3.60");
}

TEST_F(ActionTest, ScriptWithoutSectionsDoesNothing) {
  RunScript("just a note\nCOPY \"a\" W \"b\"\n");
  EXPECT_TRUE(Log().empty());
  for (const auto& [id, key] : registry.keys) EXPECT_NE(id.rfind("HKLM\\", 0), 0u) << id;
}

TEST_F(ActionTest, MissingScriptAborts) { EXPECT_THROW(ActionList(*ctx), InstallError); }

// ---------------------------------------------------------------------------------------------
// Registry values

TEST_F(ActionTest, RegistryValuesOfEveryForm) {
  RunScript(
      "[INSTALL]\n"
      "\n"
      "[REGEDIT]\n"
      "Software\\Yrn\\Test\n"
      "\"Hex\"=dword:$000000A\n"
      "\"Hundred\"=dword:00000100\n"
      "\"Minus\"=DWORD:-0000001\n"
      "\"Path\"=\"yrnPath\"\n"
      "\"NotPath\"=\"YRNPATH\\Maps\"\n"
      "\"Plain\"=\"text with blanks\"\n"
      "\"Ignored\"=hex:0102\n"
      "no quote at the start\n"
      "\"Pvalue\"=p12345000000ff\n"
      "\n"
      "\"After\"=\"not written\"\n");
  auto* key = HklmKey("Software\\Yrn\\Test");
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(key->dwords["Hex"], 10u);
  EXPECT_EQ(key->dwords["Hundred"], 100u);
  EXPECT_EQ(key->dwords["Minus"], 0xFFFFFFFFu);
  EXPECT_EQ(key->strings["Path"], ctx->state.GamePath());
  EXPECT_EQ(key->strings["NotPath"], "YRNPATH\\Maps");
  EXPECT_EQ(key->strings["Plain"], "text with blanks");
  EXPECT_EQ(key->strings.count("Ignored") + key->dwords.count("Ignored"), 0u);
  EXPECT_EQ(key->strings.count("Pvalue") + key->dwords.count("Pvalue"), 0u);
  EXPECT_EQ(key->strings.count("After"), 0u);
  // The last value line's type letter stays for the next component's token-less lines.
  EXPECT_EQ(A().PathToken, "P");
  EXPECT_EQ(A().SecondArgument, "000000ff");
}

TEST_F(ActionTest, IntegerDataThatIsNoNumberAborts) {
  for (const std::string data : {"0000000A", "$00000G0", "", "1 2", "0x000010"}) {
    SCOPED_TRACE(data);
    EXPECT_THROW(RunScript("[REGEDIT]\nSoftware\\Yrn\\Bad\n\"V\"=dword:" + data + "\n"), InstallError);
  }
}

// ---------------------------------------------------------------------------------------------
// Arguments and the path token

struct SplitCase {
  std::string line;
  std::string first, second, token;
  std::vector<std::string> log;  // after "Extracting argument " + line
};

TEST_F(ActionTest, ExtractArgumentsSplitsByPosition) {
  const std::vector<SplitCase> cases = {
      {"COPY \"Data\\a.def\" W \"Data\\b.def\"", "Data\\a.def", "Data\\b.def", "W",
       {"First argument Data\\a.def", "Second argument Data\\b.def"}},
      {"EXEC \"setup.exe\" \"C:\\Temp\"", "setup.exe", "C:\\Temp", "old",
       {"First argument setup.exe", "Second argument C:\\Temp"}},
      {"COPY \"a\" w \"b\"", "a", "b", "W", {"First argument a", "Second argument b"}},
      // An empty pair of quotes after a token ends the line at the start of the argument.
      {"MDIR \"Grp\" P \"\"", "Grp", "", "P", {"First argument Grp", "Second argument - None"}},
      // A letter that is no token starts the second argument.
      {"COPY \"a\" X \"b\"", "a", "X ", "old", {"First argument a", "Second argument X "}},
      {"SRCH \"f\" W \"one@@two\"", "f", "one\r\ntwo", "W", {"First argument f", "Second argument one\r\ntwo"}},
      {"SRCH \"f@@\" W \"a@@@b\"", "f@@", "a\r\n@b", "W", {"First argument f@@", "Second argument a\r\n@b"}},
      // A token that is the last character is not read.
      {"COPY \"a\" W", "a", "old", "old", {"First argument a"}},
      {"EXEC \"a\" \"open to the end", "a", "open to the end", "old", {"First argument a", "Second argument open to the end"}},
      // An unclosed first argument runs to the end of the line; nothing follows it.
      {"COPY \"abc W \"x\"", "abc W ", "old", "old", {"First argument abc W "}},
      {"COPY \"abc", "abc", "old", "old", {"First argument abc"}},
      {"COPY", "old", "old", "old", {}},
      {"DEL \"x\"", "old", "old", "old", {}},
      {"COPY  \"a\" W \"b\"", "old", "old", "old", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    A() = {"old", "old", "old", ""};
    const std::size_t before = Log().size();
    ExtractArguments(*ctx, c.line, 6);
    EXPECT_EQ(A().FirstArgument, c.first);
    EXPECT_EQ(A().SecondArgument, c.second);
    EXPECT_EQ(A().PathToken, c.token);
    std::vector<std::string> expected = {"Extracting argument " + c.line};
    expected.insert(expected.end(), c.log.begin(), c.log.end());
    EXPECT_EQ(LogFrom(before), expected);
  }
}

TEST_F(ActionTest, TokenAndArgumentsCarryFromLineToLine) {
  // MDIR P sets the group; the RDIR line ends after its first argument and keeps P and Sub\.
  fs::create_directories(programs / "Sub");
  RunScript(
      "[INSTALL]\n"
      "MDIR \"Yrn\" P \"Sub\\\"\n"
      "RDIR \"Yrn\"\n"
      "\n");
  EXPECT_EQ(A().PathToken, "P");
  EXPECT_EQ(A().SecondArgument, "Sub\\");
  EXPECT_EQ(A().ProgramGroup, "Yrn");
  EXPECT_FALSE(fs::exists(programs / "Sub" / "Yrn"));  // made, then removed again

  // The token goes on until a COPY or CMPC clears it.
  WriteHostFile(game / "one.txt", "1");
  ScopedCwd cwd(driveC);
  RunScript(
      "[INSTALL]\n"
      "MDIR \"Made\" I \"\"\n"
      "MDIR \"Also\" \"\"\n"
      "COPY \"one.txt\" \"two.txt\"\n"
      "MDIR \"Bare\" \"\"\n"
      "\n");
  EXPECT_TRUE(fs::is_directory(desktop / "Made"));
  EXPECT_TRUE(fs::is_directory(desktop / "Also"));  // "I" carried over
  EXPECT_TRUE(fs::exists(desktop / "two.txt"));     // COPY with the carried "I"
  EXPECT_EQ(A().PathToken, "");
  EXPECT_FALSE(fs::exists(desktop / "Bare"));
  EXPECT_TRUE(fs::is_directory(driveC / "Bare"));  // relative to the current folder
}

// ---------------------------------------------------------------------------------------------
// File commands

TEST_F(ActionTest, CopyAndCmpcWithAndWithoutToken) {
  WriteHostFile(game / "Data" / "src.def", std::string(3'100'000, 'x') + "end");  // spans three blocks
  WriteHostFile(game / "Data" / "old.def", "keep me");
  ScopedCwd cwd(driveC);
  RunScript(
      "[INSTALL]\n"
      "copy \"Data\\src.def\" W \"Data\\copy.def\"\n"
      "CoPy \"DATA\\SRC.DEF\" \"plain.def\"\n"
      "CMPC \"Data\\src.def\" W \"Data\\old.def\"\n"
      "cmpc \"Data\\src.def\" W \"Data\\new.def\"\n"
      "COPY \"Data\\missing.def\" I \"x.def\"\n"
      "MDIR \"AfterMissing\" \"\"\n"
      "\n");
  EXPECT_EQ(fs::file_size(game / "Data" / "copy.def"), 3'100'003u);
  EXPECT_EQ(ReadHostFile(game / "Data" / "copy.def").substr(3'100'000), "end");
  EXPECT_EQ(fs::file_size(driveC / "plain.def"), 3'100'003u);  // relative to the current folder
  EXPECT_EQ(ReadHostFile(game / "Data" / "old.def"), "keep me");
  EXPECT_EQ(fs::file_size(game / "Data" / "new.def"), 3'100'003u);
  EXPECT_FALSE(fs::exists(desktop / "x.def"));
  // A COPY whose source is missing still clears the token.
  EXPECT_TRUE(fs::is_directory(driveC / "AfterMissing"));
}

TEST_F(ActionTest, CopyOntoItselfKeepsTheFile) {
  WriteHostFile(game / "same.txt", "content");
  RunScript("[INSTALL]\nCOPY \"same.txt\" W \"SAME.TXT\"\n\n");
  EXPECT_EQ(ReadHostFile(game / "same.txt"), "content");
}

TEST_F(ActionTest, FolderAndDeleteCommandsUseTheirBases) {
  fs::create_directories(game / "Old");
  fs::create_directories(game / "Full" / "inner");
  fs::create_directories(desktop / "Sub" / "Gone");
  fs::create_directories(game / "Maps");
  WriteHostFile(game / "Maps" / "del.h3m", "x");
  WriteHostFile(desktop / "Sub" / "d.txt", "x");
  WriteHostFile(programs / "p.txt", "x");
  RunScript(
      "[INSTALL]\n"
      "COPY \"none\" \"none\"\n"  // clears the token
      "MDIR \"Q:\\bad\" \"\"\n"   // an unmapped drive fails silently too
      "RDIR \"Q:\\bad\" \"\"\n"
      "DELL \"x\" \"Q:\\\"\n"
      "MDIR \"New\" W \"ignored\\\"\n"
      "MDIR \"Grp\" P \"\"\n"
      "RDIR \"Old\" W \"\"\n"
      "RDIR \"Full\" W \"\"\n"
      "RDIR \"Gone\" I \"Sub\\\"\n"
      "RDIR \"Nothing\" W \"\"\n"
      "DELL \"del.h3m\" W \"Maps\\\"\n"
      "DELL \"d.txt\" I \"Sub\\\"\n"
      "DELL \"p.txt\" P \"\"\n"
      "DELL \"none.txt\" W \"\"\n"
      "\n");
  EXPECT_TRUE(fs::is_directory(game / "New"));
  EXPECT_TRUE(fs::is_directory(programs / "Grp"));
  EXPECT_EQ(A().ProgramGroup, "Grp");
  EXPECT_FALSE(fs::exists(game / "Old"));
  EXPECT_TRUE(fs::is_directory(game / "Full" / "inner"));
  EXPECT_FALSE(fs::exists(desktop / "Sub" / "Gone"));
  EXPECT_FALSE(fs::exists(game / "Maps" / "del.h3m"));
  EXPECT_FALSE(fs::exists(desktop / "Sub" / "d.txt"));
  EXPECT_FALSE(fs::exists(programs / "p.txt"));
}

// ---------------------------------------------------------------------------------------------
// EXTR

struct LodMember {
  std::string name;
  std::string content;
  bool compressed;
};

// A LOD archive with the given used slots, plus one unused slot past EntryCount.
std::string MakeLod(const std::vector<LodMember>& members, const LodMember& unused) {
  std::string file(LodDataStart, '\0');
  auto bytes = [&]() { return reinterpret_cast<std::uint8_t*>(file.data()); };
  PutLE32(bytes() + LodEntryCountOffset, static_cast<std::uint32_t>(members.size()));
  std::size_t slot = 0;
  const auto add = [&](const LodMember& m) {
    std::string data = m.content;
    std::uint32_t stored = 0;
    if (m.compressed) {
      uLongf len = compressBound(m.content.size());
      data.assign(len, '\0');
      compress2(reinterpret_cast<Bytef*>(data.data()), &len, reinterpret_cast<const Bytef*>(m.content.data()),
                m.content.size(), 1);
      data.resize(len);
      stored = static_cast<std::uint32_t>(len);
    }
    const auto offset = static_cast<std::uint32_t>(file.size());
    file += data + "TRAILING BYTES OF SOMETHING ELSE";
    std::uint8_t* record = bytes() + LodHeaderSize + slot++ * LodEntrySize;
    std::memcpy(record, m.name.data(), std::min<std::size_t>(m.name.size(), LodNameSize));
    PutLE32(record + LodOffsetOffset, offset);
    PutLE32(record + LodSizeOffset, static_cast<std::uint32_t>(m.content.size()));
    PutLE32(record + LodStoredSizeOffset, stored);
  };
  for (const auto& m : members) add(m);
  add(unused);
  return file;
}

TEST_F(ActionTest, ExtrWritesTheEntrysRealContent) {
  std::string picture;
  for (int i = 0; i < 200'000; ++i) picture += static_cast<char>(i * 7 % 251);
  WriteHostFile(game / "Data" / "V3Bitmap.lod",
                MakeLod({{"ADVMAP.MSK", "stored mask bytes", false},
                         {"CBACK.PCX", picture, true},
                         {"empty.def", "", true}},
                        {"HIDDEN.DEF", "unused slot", false}));
  RunScript(
      "[INSTALL]\n"
      "EXTR \"v3bitmap.lod\" \"advmap.msk\"\n"
      "EXTR \"V3Bitmap.lod\" W \"CBack.pcx\"\n"
      "EXTR \"V3Bitmap.lod\" \"EMPTY.DEF\"\n"
      "EXTR \"V3Bitmap.lod\" \"HIDDEN.DEF\"\n"
      "EXTR \"V3Bitmap.lod\" \"nothere.pcx\"\n"
      "\n");
  EXPECT_EQ(ReadHostFile(temp / "advmap.msk"), "stored mask bytes");
  EXPECT_EQ(ReadHostFile(temp / "CBack.pcx"), picture);
  EXPECT_TRUE(fs::exists(temp / "EMPTY.DEF"));
  EXPECT_EQ(fs::file_size(temp / "EMPTY.DEF"), 0u);
  EXPECT_FALSE(fs::exists(temp / "HIDDEN.DEF"));
  EXPECT_FALSE(fs::exists(temp / "nothere.pcx"));
}

TEST_F(ActionTest, ExtrOfADamagedEntryAbortsAndLeavesNoFile) {
  std::string lod = MakeLod({{"A.PCX", std::string(1000, 'a'), true}, {"B.MSK", "bbbb", false}}, {"Z.Z", "", false});
  std::string cut = lod;
  PutLE32(reinterpret_cast<std::uint8_t*>(cut.data()) + LodHeaderSize + LodEntrySize + LodSizeOffset, 1'000'000);
  WriteHostFile(game / "Data" / "cut.lod", cut);
  std::string wrongSize = lod;
  PutLE32(reinterpret_cast<std::uint8_t*>(wrongSize.data()) + LodHeaderSize + LodSizeOffset, 999);
  WriteHostFile(game / "Data" / "size.lod", wrongSize);
  std::string garbage = lod;
  garbage[LodDataStart + 5] ^= 0x55;
  garbage[LodDataStart + 6] ^= 0x55;
  WriteHostFile(game / "Data" / "bad.lod", garbage);

  for (const std::string line : {"EXTR \"cut.lod\" \"B.MSK\"", "EXTR \"size.lod\" \"A.PCX\"",
                                 "EXTR \"bad.lod\" \"A.PCX\"", "EXTR \"missing.lod\" \"A.PCX\""}) {
    SCOPED_TRACE(line);
    EXPECT_THROW(Excutor(*ctx, line), InstallError);
  }
  EXPECT_FALSE(fs::exists(temp / "B.MSK"));
  EXPECT_FALSE(fs::exists(temp / "A.PCX"));
}

TEST(TrimEntryName, CutsAfterTheExtension) {
  EXPECT_EQ(TrimEntryName("CBACK.PCXjunk"), "CBACK.PCX");
  EXPECT_EQ(TrimEntryName("A.B.MSK"), "A.B.MSK");
  EXPECT_EQ(TrimEntryName("AB.PC"), "AB.PC");
  EXPECT_EQ(TrimEntryName("NODOT"), "NODOT");
}

// ---------------------------------------------------------------------------------------------
// UNRA

struct UnraTest : ActionTest {
  void SetUp() override {
    ActionTest::SetUp();
    MakeRar(temp / "maps.Yrn", {{"Maps/a.h3m", "map a"},
                                {"maps/Sub/b.h3m", "map b"},
                                {"Readme.txt", "read me"},
                                {"Other/c.txt", "other"}});
    ctx->RAR.ArchiveName = Win(temp / "maps.Yrn");
    ctx->RAR.TargetDir = ctx->state.TempPath;
  }
};

TEST_F(UnraTest, FolderSelectsEveryMemberBelowItInAnyCase) {
  RunScript("[INSTALL]\nUNRA \"MAPS\\\" W \"\"\n\n");
  const std::string g = ctx->state.GamePath();
  EXPECT_EQ(ReadWholeFile(*lfs, g + "maps\\a.h3m"), "map a");
  EXPECT_EQ(ReadWholeFile(*lfs, g + "maps\\sub\\b.h3m"), "map b");
  EXPECT_FALSE(fs::exists(game / "Readme.txt"));
  EXPECT_FALSE(fs::exists(game / "Other"));
  EXPECT_EQ(ctx->RAR.TargetDir, ctx->state.TempPath);
  EXPECT_TRUE(ctx->RAR.FilesToExtract.Empty());
}

TEST_F(UnraTest, FolderWithoutMatchExtractsEverything) {
  RunScript("[INSTALL]\nUNRA \"Nothing\\\" W \"All\\\"\n\n");
  EXPECT_TRUE(fs::exists(game / "All" / "Readme.txt"));
  EXPECT_TRUE(fs::exists(game / "All" / "Other" / "c.txt"));
  EXPECT_TRUE(fs::exists(game / "All" / "Maps" / "a.h3m"));
}

TEST_F(UnraTest, FileNameSelectsOnlyThatStoredName) {
  RunScript(
      "[INSTALL]\n"
      "UNRA \"README.TXT\" I \"Docs\\\"\n"
      "UNRA \"a.h3m\" W \"\"\n"
      "UNRA \"Other\\c.txt\" P \"\"\n"
      "\n");
  EXPECT_EQ(ReadHostFile(desktop / "Docs" / "Readme.txt"), "read me");
  EXPECT_FALSE(fs::exists(desktop / "Docs" / "Maps"));
  EXPECT_FALSE(fs::exists(game / "a.h3m"));  // the member is stored under its folder
  EXPECT_FALSE(fs::exists(game / "Maps"));
  EXPECT_EQ(ReadHostFile(programs / "Other" / "c.txt"), "other");
}

// ---------------------------------------------------------------------------------------------
// Shortcuts, program start and messages

TEST_F(ActionTest, IconBeforeAnyProgramGroupLandsInProgramsFolder) {
  WriteHostFile(game / "Yrn.exe", "MZ");
  RunScript(
      "[INSTALL]\n"
      "ICON \"Play Yrn\" P \"Yrn.exe\"\n"
      "MDIR \"Yrn Group\" P \"\"\n"
      "ICON \"Play Yrn\" \"Yrn.exe\"\n"
      "ICON \"Desk\" I \"Maps\\\"\n"
      "ICON \"None\" W \"Yrn.exe\"\n"
      "\n");
  ASSERT_EQ(shell.links.size(), 3u);
  EXPECT_EQ(shell.links[0].path, Win(programs) + "\\\\Play Yrn.lnk");
  EXPECT_EQ(shell.links[0].target, ctx->state.GamePath() + "Yrn.exe");
  EXPECT_EQ(shell.links[0].folder, ctx->state.GamePath());
  EXPECT_EQ(shell.links[1].path, Win(programs) + "\\Yrn Group\\Play Yrn.lnk");
  EXPECT_EQ(shell.links[2].path, Win(desktop) + "\\Desk.lnk");
  EXPECT_EQ(shell.links[2].folder, ctx->state.GamePath() + "Maps\\");
  const auto log = Log();
  EXPECT_NE(std::find(log.begin(), log.end(), "Try Creating iconPlay Yrn"), log.end());
  EXPECT_NE(std::find(log.begin(), log.end(), "End of Creating iconDesk"), log.end());
}

TEST_F(ActionTest, ExecStartsInTheGivenFolder) {
  RunScript(
      "[INSTALL]\n"
      "EXEC \"setup.exe\" W \"Tools\\\"\n"
      "EXEC \"C:\\readme.txt\" V \"C:\\\"\n"
      "\n");
  ASSERT_EQ(shell.started.size(), 2u);
  EXPECT_EQ(shell.started[0], std::make_pair(std::string("setup.exe"), ctx->state.GamePath() + "Tools\\"));
  EXPECT_EQ(shell.started[1], std::make_pair(std::string("C:\\readme.txt"), std::string("C:\\")));
}

TEST_F(ActionTest, VersShowsTheWarningForANewerVersion) {
  RunScript("[INSTALL]\nVERS \"A\"\nVERS \"3.60\"\nVERS \"B1\"\nvers \"a\"\n\n");
  ASSERT_EQ(screen.boxes.size(), 2u);
  for (const auto& box : screen.boxes) {
    EXPECT_EQ(box.text, ctx->Msg(54));
    EXPECT_EQ(box.caption, "Warning");
    EXPECT_EQ(box.buttons, MessageButtons::Ok);
  }
}

TEST_F(ActionTest, SrchWarnsOnlyWhenTheFileIsMissing) {
  WriteHostFile(game / "Data" / "here.lod", "x");
  screen.Answer(MessageAnswer::Ok);
  RunScript(
      "[INSTALL]\n"
      "SRCH \"Data\\HERE.lod\" W \"not shown\"\n"
      "SRCH \"Data\\gone.lod\" W \"first@@second\"\n"
      "SRCH \"Data\\gone.lod\" V \"ask\"\n"
      "SRCH \"Data\\gone.lod\" P \"no box for P\"\n"
      "MDIR \"Went on\" W \"\"\n"
      "\n");
  ASSERT_EQ(screen.boxes.size(), 2u);
  EXPECT_EQ(screen.boxes[0].text, "first\r\nsecond");
  EXPECT_EQ(screen.boxes[0].caption, "Warning");
  EXPECT_EQ(screen.boxes[0].buttons, MessageButtons::Ok);
  EXPECT_EQ(screen.boxes[1].text, "ask");
  EXPECT_EQ(screen.boxes[1].buttons, MessageButtons::OkCancel);
  EXPECT_TRUE(fs::is_directory(game / "Went on"));
  EXPECT_TRUE(ctx->state.Proceed);
}

TEST_F(ActionTest, SrchCancelStopsTheInstallation) {
  screen.Answer(MessageAnswer::Cancel);
  WriteHostFile(temp / "action.txt",
                "[INSTALL]\n"
                "SRCH \"Data\\gone.lod\" V \"Continue?\"\n"
                "MDIR \"Not made\" W \"\"\n"
                "\n"
                "[REGEDIT]\n"
                "Software\\Yrn\\Cancel\n"
                "\"V\"=\"x\"\n");
  EXPECT_THROW(ActionList(*ctx), InstallCancelled);
  EXPECT_FALSE(fs::exists(game / "Not made"));
  EXPECT_EQ(HklmKey("Software\\Yrn\\Cancel"), nullptr);
  EXPECT_FALSE(ctx->state.Proceed);
  EXPECT_EQ(Log().back(), "Installation cancelled by the user");
}

}  // namespace
