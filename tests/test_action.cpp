#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>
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
#include "platform/LinuxShell.h"
#include "platform/Text.h"
#include "platform/WineRegistry.h"
#include "support/GameFixture.h"
#include "support/InstallerFixture.h"
#include "support/LodBuilder.h"
#include "support/RarPackage.h"
#include "support/ScriptedScreen.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

// A 64-bit Wine prefix (its registry files copied from the test data, whose shell folders name
// the desktop and programs folders below) with a game folder and an unpack folder on c:.
struct ActionTest : ::testing::Test {
  // dir is declared first, so it is destroyed last. The objects that use the prefix go first, and
  // the ScopedCwd restores the old folder before the prefix is deleted.
  TempDir dir;
  fs::path prefix = dir.path() / "prefix";
  fs::path driveC = prefix / "drive_c";
  fs::path game = driveC / "Games" / "Valmora III";
  fs::path temp = driveC / "InstallYrn.temp";
  fs::path desktop = driveC / "users" / "root" / "Desktop";
  fs::path programs = driveC / "users/root/AppData/Roaming/Microsoft/Windows/Start Menu/Programs";

  // These members are created in SetUp, after the prefix folders exist, so they are held through
  // pointers.
  std::unique_ptr<ScopedCwd> cwd;  // relative paths of the scripts land on c:
  std::unique_ptr<LinuxFileSystem> lfs;
  ScriptedScreen screen;
  std::unique_ptr<WineRegistry> registry;
  std::unique_ptr<LinuxShell> shell;
  std::unique_ptr<Installer> ctx;

  void SetUp() override {
    for (const auto& d : {prefix / "dosdevices", game / "Data", temp, desktop, programs}) fs::create_directories(d);
    fs::create_symlink("../drive_c", prefix / "dosdevices" / "c:");
    for (const char* file : {"system.reg", "user.reg"})
      fs::copy_file(fs::path(IB_TEST_DATA_DIR) / "wine-prefix" / file, prefix / file);
    cwd = std::make_unique<ScopedCwd>(driveC);
    lfs = std::make_unique<LinuxFileSystem>(prefix.string(), 1252);
    registry = std::make_unique<WineRegistry>(prefix.string(), 1252);
    shell = std::make_unique<LinuxShell>(*lfs);
    // ctx keeps references to lfs, registry, shell and screen. All four are declared before ctx,
    // so they outlive it.
    ctx = std::make_unique<Installer>(*lfs, *registry, *shell, screen);
    ctx->state.MessageTable = DefaultMessageTable();
    // Each base path ends in a backslash because scripts append relative names to it directly.
    ctx->state.GamePath() = Win(game) + "\\";
    ctx->state.TempPath = Win(temp) + "\\";
    ctx->state.ProgramsPath = Win(programs) + "\\";
    ctx->state.DesktopPath = Win(desktop) + "\\";
    // Every file header the RAR reader lists is passed to RARListFile, which works on the same
    // installer context.
    ctx->RAR.OnListFile = [this](TRAR&, const RARHeaderDataEx& h) { RARListFile(*ctx, h); };
  }

  std::string Win(const fs::path& p) { return lfs->FromHost(p.string()); }
  ActionState& A() { return ctx->action; }
  const std::vector<std::string>& Log() { return ctx->state.InstallLog.Lines(); }
  // first is clamped to the log size, so asking for lines past the end gives an empty list instead
  // of an iterator past end().
  std::vector<std::string> LogFrom(std::size_t first) {
    return {Log().begin() + static_cast<std::ptrdiff_t>(std::min(first, Log().size())), Log().end()};
  }
  void RunScript(const std::string& script) {
    // ActionList reads its script from action.txt in the unpack folder, so each call replaces the
    // previous script.
    WriteHostFile(temp / "action.txt", script);
    ActionList(*ctx);
  }
  // The lines of one key's section in system.reg (the 32-bit view), or nothing when it is missing.
  std::optional<std::vector<std::string>> MachineKey(const std::string& path) {
    // The substr(9) call drops the leading "Software\" and the rest is placed under
    // Software\Wow6432Node. The header is matched as a line prefix, so anything after it on the
    // same line does not matter.
    const std::string header = "[" + WineRegEscape("Software\\Wow6432Node\\" + path.substr(9)) + "]";
    const auto lines = SplitLines(ReadHostFile(prefix / "system.reg"));
    auto it = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(header, 0) == 0; });
    if (it == lines.end()) return std::nullopt;
    // The section runs up to the first blank line, or to the end of the file.
    std::vector<std::string> section;
    while (++it != lines.end() && !it->empty()) section.push_back(*it);
    return section;
  }
  static bool Has(const std::optional<std::vector<std::string>>& section, const std::string& line) {
    return section && std::find(section->begin(), section->end(), line) != section->end();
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
      "MD\r\n"
      "COPY\r\n"  // works on the EXEC line's arguments: G + setup.exe is missing
      " \r\n"
      "COPY \"Data\\a.def\" W \"Data\\c.def\"\r\n");
  // Each command line logs its first four characters as the opcode ("REM " keeps its blank, "MD"
  // is shorter). The text before [INSTALL] is never logged. The line holding one blank is logged
  // and then ends the section.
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
      "MD",
      "COPY",
      "Extracting argument COPY",
      " ",
  };
  EXPECT_EQ(Log(), expected);
  EXPECT_EQ(ReadHostFile(game / "Data" / "b.def"), "def data");
  // The COPY after the blank line never runs.
  EXPECT_FALSE(fs::exists(game / "Data" / "c.def"));
}

TEST_F(ActionTest, BlankFirstLineRunsNoCommand) {
  WriteHostFile(game / "a.txt", "x");
  RunScript("[INSTALL]\n\nCOPY \"a.txt\" W \"b.txt\"\n");
  // An empty first line ends the section at once, and only its empty opcode is logged.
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
  // The [REGEDIT] section placed before [INSTALL] is processed, and [INSTALL] still runs after it.
  EXPECT_TRUE(fs::is_directory(game / "Maps2"));
  const auto key = MachineKey("Software\\Tarnwell\\Valmora III\\3.5");
  EXPECT_TRUE(Has(key, "\"Yrn_Version\"=\"3.60\""));
  EXPECT_TRUE(Has(key, "\"Count\"=dword:00000064"));
}

TEST_F(ActionTest, ScriptWithoutSectionsDoesNothing) {
  RunScript("just a note\nCOPY \"a\" W \"b\"\n");
  EXPECT_TRUE(Log().empty());
  // Without a section header nothing is logged, and system.reg stays byte for byte the copy of the
  // test data.
  EXPECT_EQ(ReadHostFile(prefix / "system.reg"), ReadHostFile(fs::path(IB_TEST_DATA_DIR) / "wine-prefix/system.reg"));
}

// The script is read a piece at a time: lines split the same wherever a piece ends, a CR LF cut
// in two and a lone CR at the end of a piece included, and a line may be longer than a piece.
TEST_F(ActionTest, LinesSplitTheSameWhereverTheScriptIsCutIntoPieces) {
  constexpr std::size_t piece = 16 * 1024;
  const std::string head = "[INSTALL]\r\n";
  struct Case {
    const char* what;
    // head + first is piece - 1 bytes: 11 + 4 + (16384 - 11 - 5) = 16383. The ending's first byte
    // therefore falls on index 16383, the last byte of the first piece. With CR LF, the CR ends
    // one piece and the LF starts the next.
    std::string ending;  // ends the first line, whose last byte before it lands at the piece's end
  };
  for (const Case& c : {Case{"CR LF cut in two", "\r\n"}, Case{"lone CR at the end", "\r"}, Case{"LF", "\n"}}) {
    SCOPED_TRACE(c.what);
    const std::size_t from = Log().size();
    fs::remove_all(game / "A");
    fs::remove_all(game / "B");
    const std::string first = "AAAA" + std::string(piece - head.size() - 4 - 1, '.');
    // The BBBB line is more than three pieces long, an MDIR line ends in a lone CR, and the final
    // MDIR has no ending at all.
    RunScript(head + first + c.ending + "BBBB" + std::string(3 * piece, '.') + "\n" + "MDIR \"A\" W \"\"\r" +
              "MDIR \"B\" W \"\"");
    std::vector<std::string> opcodes;
    for (const auto& line : LogFrom(from))
      if (line.size() == 4) opcodes.push_back(line);
    EXPECT_EQ(opcodes, (std::vector<std::string>{"AAAA", "BBBB", "MDIR", "MDIR"}));
    EXPECT_TRUE(fs::is_directory(game / "A"));
    EXPECT_TRUE(fs::is_directory(game / "B"));
  }
}

// No action.txt has been written, so the script cannot be read.
TEST_F(ActionTest, MissingScriptAborts) { EXPECT_THROW(ActionList(*ctx), InstallError); }

// ---------------------------------------------------------------------------------------------
// Registry values

TEST_F(ActionTest, RegistryValuesOfEveryForm) {
  // The blank line right after [INSTALL] ends that section, yet the [REGEDIT] section below it
  // still runs.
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
  const auto key = MachineKey("Software\\Yrn\\Test");
  ASSERT_TRUE(key.has_value());
  std::vector<std::string> expected = {
      "\"Hex\"=dword:0000000a",
      "\"Hundred\"=dword:00000064",
      "\"Minus\"=dword:ffffffff",
      "\"Path\"=\"" + WineRegEscape(ctx->state.GamePath()) + "\"",
      "\"NotPath\"=\"YRNPATH\\\\Maps\"",
      "\"Plain\"=\"text with blanks\"",
  };
  std::vector<std::string> values;
  // Only value lines, which start with a quote, are compared. They are sorted because the test
  // does not fix their order in the file.
  std::copy_if(key->begin(), key->end(), std::back_inserter(values), [](const std::string& l) { return l[0] == '"'; });
  std::sort(values.begin(), values.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(values, expected);
  // The last value line's type letter stays for the next component's token-less lines.
  EXPECT_EQ(A().PathToken, "P");
  // "000000ff" is the last eight characters of the p value "p12345000000ff".
  EXPECT_EQ(A().SecondArgument, "000000ff");
}

TEST_F(ActionTest, IntegerDataThatIsNoNumberAborts) {
  // Without '$' a letter digit is refused. Other refused forms are a non-hex digit after '$',
  // empty data, an inner blank and a 0x prefix.
  for (const std::string data : {"0000000A", "$00000G0", "", "1 2", "0x000010"}) {
    SCOPED_TRACE(data);
    EXPECT_THROW(RunScript("[REGEDIT]\nSoftware\\Yrn\\Bad\n\"V\"=dword:" + data + "\n"), InstallError);
  }
}

// The section's values go in together: a bad number or a registry that cannot be written leaves
// the registry as it was before the section, and the error names the value.
TEST_F(ActionTest, ARegistrySectionThatFailsLeavesTheRegistryAsItWas) {
  const std::string before = ReadHostFile(prefix / "system.reg");
  const std::string values = "\"One\"=\"1\"\n\"Two\"=dword:00000002\n";
  EXPECT_THROW(RunScript("[REGEDIT]\nSoftware\\Yrn\\Half\n" + values + "\"Bad\"=dword:0000000A\n\"Four\"=\"4\"\n"),
               InstallError);
  // "One" and "Two" were read before "Bad" but were still not written.
  EXPECT_EQ(ReadHostFile(prefix / "system.reg"), before);

  // A system.reg that cannot be parsed makes the write itself fail. The error must name the first
  // value and the key.
  WriteHostFile(prefix / "system.reg", "not a registry\n");
  try {
    RunScript("[REGEDIT]\nSoftware\\Yrn\\Half\n" + values);
    ADD_FAILURE() << "the values were written";
  } catch (const InstallError& e) {
    EXPECT_NE(std::string(e.what()).find("\"One\" of Software\\Yrn\\Half"), std::string::npos) << e.what();
  }
  EXPECT_EQ(ReadHostFile(prefix / "system.reg"), "not a registry\n");
}

TEST_F(ActionTest, EmptyKeyLineWritesNothing) {
  const std::string before = ReadHostFile(prefix / "system.reg");
  for (const std::string keyLine : {"", " ", "\\"}) {
    SCOPED_TRACE("key line '" + keyLine + "'");
    const std::size_t from = Log().size();
    RunScript("[REGEDIT]\n" + keyLine + "\n\"Yrn_Version\"=\"3.60\"\n\"Count\"=dword:00000001\n");
    // An empty key, a blank key and a lone backslash are each treated as no key, so none of the
    // values are written.
    EXPECT_EQ(ReadHostFile(prefix / "system.reg"), before);
    EXPECT_EQ(LogFrom(from), std::vector<std::string>{"Registry section without a key: no value written"});
  }
}

// ---------------------------------------------------------------------------------------------
// Names the file system cannot take

TEST_F(ActionTest, NameWithAControlCharacterAbortsAndTouchesNothing) {
  using namespace std::string_literals;
  WriteHostFile(game / "Data" / "V3Bitmap.lod", "the game's archive");
  WriteHostFile(game / "Data" / "a.def", "def data");
  WriteHostFile(temp / "piece.txt", "piece");
  // The ""s literals keep the embedded NULs; a plain char pointer would end at the first NUL. Each
  // command hides a control character in one argument.
  const std::vector<std::string> commands = {
      "DELL \"V3Bitmap.lod\0.bak\" W \"Data\\\"\n"s,
      "DELL \"V3Bitmap.lod\" W \"Data\0\\\"\n"s,
      "COPY \"Data\\a.def\" W \"Data\\V3Bitmap.lod\0.new\"\n"s,
      "CMPC \"Data\\a.def\" W \"Data\\new\x01.def\"\n"s,
      "COPY \"Data\\a.def\0x\" W \"Data\\b.def\"\n"s,
      "UNRA \"piece.txt\" W \"Data\\V3Bitmap.lod\0\\\"\n"s,
      "MDIR \"Maps\tNew\" W \"\"\n"s,
      "MDIR \"Group\" P \"Sub\x1F\"\n"s,
      "RDIR \"Data\0\" W \"\"\n"s,
      "ICON \"Play\0\" I \"Yrn.exe\"\n"s,
      "EXEC \"setup.exe\0\" W \"\"\n"s,
      "SRCH \"Data\\V3Bitmap.lod\0.x\" W \"missing\"\n"s,
      "EXTR \"V3Bitmap.lod\0\" \"a.def\"\n"s,
  };
  // All commands run on one fixture, so the file checks after each command also catch damage left
  // by an earlier one.
  for (const std::string& command : commands) {
    SCOPED_TRACE(command);
    try {
      RunScript("[INSTALL]\n" + command + "\n");
      ADD_FAILURE() << "no error";
    } catch (const InstallError& e) {
      EXPECT_NE(std::string(e.what()).find("holds a control character"), std::string::npos) << e.what();
    }
    EXPECT_EQ(ReadHostFile(game / "Data" / "V3Bitmap.lod"), "the game's archive");
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(game / "Data")) left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"V3Bitmap.lod", "a.def"}));
    EXPECT_FALSE(fs::exists(game / "Maps"));
    EXPECT_TRUE(screen.boxes.empty());
  }
}

TEST(WindowsNames, ControlCharactersAreRefusedAndShown) {
  using namespace std::string_literals;
  // Only control characters are refused: an empty name, a high byte such as \xAE, and punctuation
  // all pass.
  for (const std::string good : {"Data\\V3Bitmap.lod", "", "C:\\Games\\Valmora\xAE III\\", "a b~!.txt"}) {
    EXPECT_TRUE(ValidWindowsPath(good)) << good;
    EXPECT_NO_THROW(CheckWindowsName(good, "Name"));
  }
  for (const std::string& bad : {"a\0b"s, "\x01"s, "tab\there"s, "end\x1F"s, "line\r\n"s})
    EXPECT_FALSE(ValidWindowsPath(bad)) << bad;
  try {
    CheckWindowsName("V3Bitmap.lod\0.bak"s, "The name");
    ADD_FAILURE() << "no error";
  } catch (const InstallError& e) {
    // The message shows the NUL as \x00, so the bad name can be read in the error.
    EXPECT_EQ(std::string(e.what()),
              "The name \"V3Bitmap.lod\\x00.bak\" holds a control character, which no file name may hold");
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
  // In each case that sets arguments, the opening quote is at index 5 and the text starts at index
  // 6. A line that is too short, or has something other than a quote at index 5 (DEL, a double
  // blank), leaves all three fields alone and only logs the line. A lowercase w reads as W. In the
  // second argument "@@" becomes CR LF, and "@@@" becomes CR LF followed by "@". The first
  // argument keeps "@@" as written.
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
    // Fields the call does not touch keep reading "old", which makes an untouched field visible in
    // the checks.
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
  // The MDIR line makes programs\Sub\Yrn and records Yrn as the program group.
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
  // This second script runs on the same context, so the group and arguments from the first script
  // are still set.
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
  // The COPY both used the carried "I" and then cleared it, so the bare MDIR fell back to the
  // current folder.
  EXPECT_EQ(A().PathToken, "");
  EXPECT_FALSE(fs::exists(desktop / "Bare"));
  EXPECT_TRUE(fs::is_directory(driveC / "Bare"));  // relative to the current folder
}

// ---------------------------------------------------------------------------------------------
// File commands

TEST_F(ActionTest, CopyAndCmpcWithAndWithoutToken) {
  WriteHostFile(game / "Data" / "src.def", std::string(3'100'000, 'x') + "end");  // spans three blocks
  WriteHostFile(game / "Data" / "old.def", "keep me");
  // Opcodes match in any case, and "DATA\SRC.DEF" finds Data\src.def. CMPC writes only when the
  // target is missing, so old.def is kept while new.def is made.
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

// The copy replaces a target that is there only once it is complete: a disk that fills up on the
// way leaves the old file as it was, and no part of the copy behind.
TEST_F(ActionTest, CopyThatFailsHalfWayLeavesTheOldTargetWhole) {
  // A 100,000-byte file size limit stops the 200,000-byte copy halfway. SIGXFSZ is ignored so that
  // the oversized write fails with an error instead of ending the process.
  WriteHostFile(game / "Data" / "big.def", std::string(200'000, 'n'));
  WriteHostFile(game / "Data" / "game.def", "the game's own file");
  struct rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto* oldHandler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  small.rlim_cur = 100'000;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  bool threw = false;
  try {
    RunScript("[INSTALL]\nCOPY \"Data\\big.def\" W \"Data\\game.def\"\n\n");
  } catch (const InstallError&) {
    threw = true;
  }
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, oldHandler);
  // The limit and the handler are put back before any check, so later file writes run without the
  // lower limit.
  EXPECT_TRUE(threw);
  const std::string after = ReadHostFile(game / "Data" / "game.def");
  EXPECT_TRUE(after == "the game's own file") << "the target now holds " << after.size() << " bytes";
  // No partly written copy is left under the .part name either.
  EXPECT_FALSE(fs::exists(game / "Data" / "game.def.part"));
}

TEST_F(ActionTest, CopyOntoItselfKeepsTheFile) {
  WriteHostFile(game / "same.txt", "content");
  // SAME.TXT resolves to the same file, so the copy must not truncate the source it is reading.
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
  // Commands on the unmapped Q: drive do nothing and raise no error. RDIR leaves Full in place
  // because it still holds inner. RDIR and DELL of missing names are skipped without an error.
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

// A LOD archive whose last member sits in a slot past EntryCount, that is, an unused one.
std::string LodWithUnusedSlot(std::vector<LodMember> members, const LodMember& unused) {
  members.push_back(unused);
  std::string lod = BuildLod(members);
  // Every member is built first, and then EntryCount is lowered by one, so the last slot's data is
  // present but past the count.
  PutLE32(reinterpret_cast<std::uint8_t*>(lod.data()) + LodEntryCountOffset,
          static_cast<std::uint32_t>(members.size() - 1));
  return lod;
}

TEST_F(ActionTest, ExtrWritesTheEntrysRealContent) {
  std::string picture;
  // i * 7 % 251 gives a byte pattern that repeats only every 251 bytes.
  for (int i = 0; i < 200'000; ++i) picture += static_cast<char>(i * 7 % 251);
  WriteHostFile(game / "Data" / "V3Bitmap.lod",
                LodWithUnusedSlot({{"ADVMAP.MSK", "stored mask bytes", false},
                         {"CBACK.PCX", picture, true},
                         {"empty.def", "", true}},
                        {"HIDDEN.DEF", "unused slot", false}));
  // The archive and member names match in any case, and the output is written to the unpack folder
  // under the member name as the script spells it. The W token does not change where it lands.
  // HIDDEN.DEF lies past EntryCount, so it is not found, and nothing is written for a name that is
  // absent.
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
  std::string lod = LodWithUnusedSlot({{"A.PCX", std::string(1000, 'a'), true}, {"B.MSK", "bbbb", false}}, {"Z.Z", "", false});
  std::string cut = lod;
  // This sets the second entry's size field to 1,000,000, which runs far past the end of the file.
  PutLE32(reinterpret_cast<std::uint8_t*>(cut.data()) + LodHeaderSize + LodEntrySize + LodSizeOffset, 1'000'000);
  WriteHostFile(game / "Data" / "cut.lod", cut);
  std::string wrongSize = lod;
  // This sets the first entry's size field to 999 while its data holds 1000 bytes.
  PutLE32(reinterpret_cast<std::uint8_t*>(wrongSize.data()) + LodHeaderSize + LodSizeOffset, 999);
  WriteHostFile(game / "Data" / "size.lod", wrongSize);
  std::string garbage = lod;
  // XOR with 0x55 changes two bytes at the start of the data area.
  garbage[LodDataStart + 5] ^= 0x55;
  garbage[LodDataStart + 6] ^= 0x55;
  WriteHostFile(game / "Data" / "bad.lod", garbage);

  for (const std::string line : {"EXTR \"cut.lod\" \"B.MSK\"", "EXTR \"size.lod\" \"A.PCX\"",
                                 "EXTR \"bad.lod\" \"A.PCX\"", "EXTR \"missing.lod\" \"A.PCX\""}) {
    SCOPED_TRACE(line);
    // Excutor runs the one line without a script. Each damaged or missing archive must throw
    // before any output file remains.
    EXPECT_THROW(Excutor(*ctx, line), InstallError);
  }
  EXPECT_FALSE(fs::exists(temp / "B.MSK"));
  EXPECT_FALSE(fs::exists(temp / "A.PCX"));
}

TEST(TrimEntryName, CutsAfterTheExtension) {
  // The name is cut three characters after its last dot. A shorter extension, or a name without a
  // dot, is kept whole.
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
    // "Maps/" and "maps/" differ only in case, so one folder selection has to gather members from
    // both.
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
  // Both members end up in one maps folder, read back through the installer's own case-insensitive
  // lookup.
  EXPECT_EQ(ReadWholeFile(*lfs, g + "maps\\a.h3m"), "map a");
  EXPECT_EQ(ReadWholeFile(*lfs, g + "maps\\sub\\b.h3m"), "map b");
  EXPECT_FALSE(fs::exists(game / "Readme.txt"));
  EXPECT_FALSE(fs::exists(game / "Other"));
  // After the command, the target folder is set back and the selection list is empty.
  EXPECT_EQ(ctx->RAR.TargetDir, ctx->state.TempPath);
  EXPECT_TRUE(ctx->RAR.FilesToExtract.Empty());
}

TEST_F(UnraTest, FolderWithoutMatchExtractsEverything) {
  // "Nothing\" matches no member, so every member is unpacked below the second argument, keeping
  // its folders.
  RunScript("[INSTALL]\nUNRA \"Nothing\\\" W \"All\\\"\n\n");
  EXPECT_TRUE(fs::exists(game / "All" / "Readme.txt"));
  EXPECT_TRUE(fs::exists(game / "All" / "Other" / "c.txt"));
  EXPECT_TRUE(fs::exists(game / "All" / "Maps" / "a.h3m"));
}

// A member that cannot be unpacked (its data fails its check) ends the script with an error naming
// it, instead of the member being left out silently; the file it would have replaced stays.
TEST_F(UnraTest, DamagedMemberEndsTheScriptNamingIt) {
  const fs::path broken = temp / "broken.Yrn";
  // -m0 stores the data uncompressed, so "middle" appears in the archive bytes. Changing one of
  // its letters breaks that member's data check.
  MakeRar(broken, {{"Readme.txt", std::string(5000, 'r') + "middle" + std::string(5000, 'r')}}, {"-m0"});
  std::string bytes = ReadHostFile(broken);
  bytes[bytes.find("middle")] = 'M';
  WriteHostFile(broken, bytes);
  WriteHostFile(game / "Readme.txt", "the game's own");
  ctx->RAR.ArchiveName = Win(broken);
  try {
    RunScript("[INSTALL]\nUNRA \"Readme.txt\" W \"\"\n\n");
    ADD_FAILURE() << "no error";
  } catch (const InstallError& e) {
    EXPECT_NE(std::string(e.what()).find("Cannot unpack Readme.txt from"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("damaged"), std::string::npos) << e.what();
  }
  EXPECT_EQ(ReadHostFile(game / "Readme.txt"), "the game's own");
}

TEST_F(UnraTest, FileNameSelectsOnlyThatStoredName) {
  // "README.TXT" matches the stored "Readme.txt" in any case. "Other\c.txt" keeps its folder below
  // the programs folder.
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

// Target path and working folder of a link, as an independent reader sees them.
std::pair<std::string, std::string> LinkFields(const fs::path& link) {
  // The reader's fields are looked up by name, and a field it does not report comes back as an
  // empty string.
  auto fields = LinkInfo(link);
  return {fields["Local path"], fields["Working directory"]};
}

TEST_F(ActionTest, IconBeforeAnyProgramGroupLandsInProgramsFolder) {
  WriteHostFile(game / "Yrn.exe", "MZ");
  // The second ICON line names no token, so it carries the P that the MDIR line set and lands in
  // the new group. W gives no shortcut location, so ICON W makes no link.
  RunScript(
      "[INSTALL]\n"
      "ICON \"Play Yrn\" P \"Yrn.exe\"\n"
      "MDIR \"Yrn Group\" P \"\"\n"
      "ICON \"Play Yrn\" \"Yrn.exe\"\n"
      "ICON \"Desk\" I \"Maps\\\"\n"
      "ICON \"None\" W \"Yrn.exe\"\n"
      "\n");
  // No program group yet: the link goes straight into the Programs folder.
  const auto first = LinkFields(programs / "Play Yrn.lnk");
  // The working folder of a file target is the folder that holds the file.
  EXPECT_EQ(first.first, ctx->state.GamePath() + "Yrn.exe");
  EXPECT_EQ(first.second, ctx->state.GamePath());
  EXPECT_EQ(LinkFields(programs / "Yrn Group" / "Play Yrn.lnk").first, ctx->state.GamePath() + "Yrn.exe");
  // A folder target is its own working folder.
  const auto desk = LinkFields(desktop / "Desk.lnk");
  EXPECT_EQ(desk.first, ctx->state.GamePath() + "Maps\\");
  EXPECT_EQ(desk.second, ctx->state.GamePath() + "Maps\\");
  EXPECT_FALSE(fs::exists(desktop / "None.lnk"));
  EXPECT_FALSE(fs::exists(programs / "None.lnk"));
  const auto log = Log();
  EXPECT_NE(std::find(log.begin(), log.end(), "Try Creating iconPlay Yrn"), log.end());
  EXPECT_NE(std::find(log.begin(), log.end(), "End of Creating iconDesk"), log.end());
}

// A fresh prefix has no shell folders: the start-up stores a lone backslash for each, which would
// put the program group at the root of the drive.
TEST_F(ActionTest, WithoutShellFoldersProgramAndDesktopCommandsAreSkipped) {
  // The user.reg that remains holds only a header and no shell folder keys. The registry and the
  // installer are rebuilt on it with both folders set to "\".
  WriteHostFile(prefix / "user.reg", "WINE REGISTRY Version 2\n;; All keys relative to REGISTRY\\\\User\\\\S-1-5-21-0-0-0-1000\n\n#arch=win64\n");
  registry = std::make_unique<WineRegistry>(prefix.string(), 1252);
  ctx = std::make_unique<Installer>(*lfs, *registry, *shell, screen);
  ctx->state.GamePath() = Win(game) + "\\";
  ctx->state.TempPath = Win(temp) + "\\";
  ctx->state.ProgramsPath = "\\";
  ctx->state.DesktopPath = "\\";
  WriteHostFile(game / "a.txt", "a");
  WriteHostFile(game / "Yrn.exe", "MZ");
  RunScript(
      "[INSTALL]\n"
      "MDIR \"Yrn\" P \"\"\n"
      "COPY \"a.txt\" P \"b.txt\"\n"
      "CMPC \"a.txt\" I \"c.txt\"\n"
      "ICON \"Play\" P \"Yrn.exe\"\n"
      "ICON \"Desk\" I \"Yrn.exe\"\n"
      "MDIR \"Kept\" W \"\"\n"
      "\n");
  std::vector<std::string> atRoot;
  for (const auto& e : fs::directory_iterator(driveC)) atRoot.push_back(e.path().filename().string());
  std::sort(atRoot.begin(), atRoot.end());
  // The drive root holds only the fixture's own folders, so nothing landed at the root.
  EXPECT_EQ(atRoot, (std::vector<std::string>{"Games", "InstallYrn.temp", "users"}));
  EXPECT_TRUE(fs::is_directory(game / "Kept"));
  const auto log = Log();
  for (const std::string line :
       {"No programs folder is known: MDIR skipped", "No programs folder is known: COPY skipped",
        "No desktop folder is known: CMPC skipped", "No programs folder is known: ICON skipped",
        "No desktop folder is known: ICON skipped"})
    EXPECT_NE(std::find(log.begin(), log.end(), line), log.end()) << line;
}

// Stand-ins for wine and xdg-open on $PATH: each start leaves a file with the program's name, its
// working folder and its arguments, one a line.
struct StartRecorder {
  fs::path bin, record;
  std::unique_ptr<ScopedEnv> path;
  // The records are kept beside bin, below the test's temporary folder.
  explicit StartRecorder(const fs::path& root) : bin(root / "bin"), record(root / "started") {
    fs::create_directories(bin);
    fs::create_directories(record);
    for (const char* name : {"wine", "xdg-open"}) {
      // The script writes the program's base name, its physical working folder and its arguments
      // one per line. It writes to a .tmp file named by its process id and then renames it, so a
      // reader only ever sees complete .txt records.
      WriteHostFile(bin / name, "#!/bin/sh\nout=\"" + record.string() + "/$$\"\n" +
                                    "printf '%s\\n' \"${0##*/}\" \"$(pwd -P)\" \"$@\" > \"$out.tmp\"\n" +
                                    "mv \"$out.tmp\" \"$out.txt\"\n");
      // Setting owner_all makes the script executable, so the PATH lookup can run it.
      fs::permissions(bin / name, fs::perms::owner_all);
    }
    const char* old = ::getenv("PATH");
    // bin goes first on PATH, so these scripts are found before any real wine or xdg-open. When
    // PATH is unset, a fallback list is used.
    path = std::make_unique<ScopedEnv>("PATH", bin.string() + ":" + (old ? old : "/usr/bin:/bin"));
  }
  // The records of count starts, sorted; waits for the detached programs to write them.
  std::vector<std::vector<std::string>> Wait(std::size_t count) {
    std::vector<std::vector<std::string>> found;
    // The loop polls up to 400 times, 50 ms apart, which is about 20 seconds, and it stops as soon
    // as count records exist.
    for (int tries = 0; tries < 400; ++tries) {
      found.clear();
      for (const auto& e : fs::directory_iterator(record))
        if (e.path().extension() == ".txt") found.push_back(SplitLines(ReadHostFile(e.path())));
      if (found.size() >= count) break;
      ::usleep(50'000);
    }
    // The sort fixes the order, because the detached programs may finish in any order.
    std::sort(found.begin(), found.end());
    return found;
  }
};

TEST_F(ActionTest, ExecStartsProgramsAndDocumentsInTheirFolders) {
  StartRecorder starts(dir.path());
  fs::create_directories(game / "Tools");
  WriteHostFile(game / "Tools" / "setup.exe", "MZ");
  WriteHostFile(driveC / "readme.txt", "read me");
  RunScript(
      "[INSTALL]\n"
      "EXEC \"setup.exe\" W \"Tools\\\"\n"
      "EXEC \"C:\\readme.txt\" V \"C:\\\"\n"
      "EXEC \"Tools\\missing.exe\" W \"\"\n"
      "\n");
  EXPECT_EQ(Log()[4], "Execute setup.exe");
  EXPECT_EQ(Log()[9], "Execute C:\\readme.txt");
  // A start that fails leaves only its "Execute " line.
  EXPECT_EQ(LogFrom(14), (std::vector<std::string>{"Execute Tools\\missing.exe", ""}));

  // The scripts record pwd -P, so the expected folder is compared in canonical form.
  const std::string tools = fs::canonical(game / "Tools").string();
  const auto found = starts.Wait(2);
  ASSERT_EQ(found.size(), 2u);
  // A document on the prefix's drive opens with Wine's associations.
  EXPECT_EQ(found[0], (std::vector<std::string>{"wine", fs::canonical(driveC).string(), "start", "/unix",
                                                (driveC / "readme.txt").string()}));
  // setup.exe is found in the folder given as the second argument, and it starts in that folder.
  // After sorting, the shorter drive_c folder comes before Tools.
  EXPECT_EQ(found[1], (std::vector<std::string>{"wine", tools, "start", "/unix", tools + "/setup.exe"}));
}

TEST_F(ActionTest, VersShowsTheWarningForANewerVersion) {
  RunScript("[INSTALL]\nVERS \"A\"\nVERS \"3.60\"\nVERS \"B1\"\nvers \"a\"\n\n");
  // Only two of the four version lines show a box.
  ASSERT_EQ(screen.boxes.size(), 2u);
  for (const auto& box : screen.boxes) {
    EXPECT_EQ(box.text, ctx->Msg(54));
    EXPECT_EQ(box.caption, "Warning");
    EXPECT_EQ(box.buttons, MessageButtons::Ok);
  }
}

TEST_F(ActionTest, SrchWarnsOnlyWhenTheFileIsMissing) {
  WriteHostFile(game / "Data" / "here.lod", "x");
  // Every box is answered OK, so the script goes on past the V warning.
  screen.Answer(MessageAnswer::Ok);
  RunScript(
      "[INSTALL]\n"
      "SRCH \"Data\\HERE.lod\" W \"not shown\"\n"
      "SRCH \"Data\\gone.lod\" W \"first@@second\"\n"
      "SRCH \"Data\\gone.lod\" V \"ask\"\n"
      "SRCH \"Data\\gone.lod\" P \"no box for P\"\n"
      "MDIR \"Went on\" W \"\"\n"
      "\n");
  // The existing file matched in any case and showed no box. P shows none either. W shows an OK
  // box with "@@" turned into CR LF, and V shows an OK/Cancel box.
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
  // Cancel on the V box ends the run.
  screen.Answer(MessageAnswer::Cancel);
  WriteHostFile(temp / "action.txt",
                "[INSTALL]\n"
                "SRCH \"Data\\gone.lod\" V \"Continue?\"\n"
                "MDIR \"Not made\" W \"\"\n"
                "\n"
                "[REGEDIT]\n"
                "Software\\Yrn\\Cancel\n"
                "\"V\"=\"x\"\n");
  // The [REGEDIT] section after [INSTALL] is not processed, the MDIR after the cancelled line is
  // not run, and Proceed is cleared.
  EXPECT_THROW(ActionList(*ctx), InstallCancelled);
  EXPECT_FALSE(fs::exists(game / "Not made"));
  EXPECT_FALSE(MachineKey("Software\\Yrn\\Cancel").has_value());
  EXPECT_FALSE(ctx->state.Proceed);
  EXPECT_EQ(Log().back(), "Installation cancelled by the user");
}

}  // namespace
