// The action-script interpreter: ActionList walks a component's action.txt, Excutor runs one
// [INSTALL] command, and the [REGEDIT] section is written below HKEY_LOCAL_MACHINE.
#include "app/ActionScript.h"
#include "app/Unpacking.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>

#include "archives/LodArchive.h"
#include "platform/LineReader.h"
#include "platform/Text.h"

namespace {

// The script as a sequence of lines, read the way the original text-file loop reads it: a line at
// a time, so that a script of any length costs no more memory than its longest line.
class ScriptReader {
 public:
  ScriptReader(FileSystem& fs, const std::string& path) : lines_(fs, path) {}
  bool Eof() { return lines_.Eof(); }
  std::string ReadLine() { return lines_.ReadLine(); }
  // Reads up to and including a line equal to header; false when the file ends first.
  bool SeekHeader(const std::string& header) {
    while (!Eof())
      if (ReadLine() == header) return true;
    return false;
  }

 private:
  LineReader lines_;
};

bool EndsSection(const std::string& line) { return line.empty() || line == " "; }

// The character at a 1-based position, or NUL past either end.
char At(const std::string& s, std::size_t pos) { return pos >= 1 && pos <= s.size() ? s[pos - 1] : '\0'; }

// Up to count characters from a 1-based position; empty past the end.
std::string Copy(const std::string& s, std::size_t pos, std::size_t count) {
  if (pos < 1 || pos > s.size()) return {};
  return s.substr(pos - 1, count);
}

// Splits a value line; returns its type letter, or 0 when the line writes nothing.
char ParseValueLine(Installer& ctx, const std::string& line) {
  if (At(line, 1) != '"') return 0;
  const std::size_t close = line.find('"', 1);
  if (close == std::string::npos) return 0;
  const std::size_t q = close + 1;
  ctx.action.FirstArgument = line.substr(1, q - 2);

  if (At(line, q + 2) == '"') {
    const std::size_t from = q + 2;  // 0-based index of position q+3
    const std::size_t end = line.find('"', from);
    std::string data = line.substr(from, (end == std::string::npos ? line.size() : end) - from);
    if (UpperAscii(data) == "YRNPATH") data = ctx.state.GamePath();
    ctx.action.SecondArgument = data;
    ctx.action.PathToken = "S";
    return 'S';
  }

  std::size_t p = q + 2;
  char type = 0;
  std::string data;
  // The letters after D/P/I ("word:") are skipped unread; the number follows at p+6.
  if (At(line, p) == 'D' || At(line, p) == 'd') {
    data = Copy(line, p + 6, 8);
    type = 'D';
    p += 5;
  }
  if (At(line, p) == 'P' || At(line, p) == 'p') {
    data = Copy(line, p + 6, 8);
    type = 'P';
    p += 5;
  }
  if (At(line, p) == 'I' || At(line, p) == 'i') {
    data = Copy(line, p + 6, 8);
    type = 'I';
  }
  if (type == 0) return 0;
  ctx.action.SecondArgument = data;
  ctx.action.PathToken = std::string(1, type);
  return type;
}

// Integer data: optional sign, "$" for hexadecimal, leading zeros allowed; a 32-bit signed value
// (hexadecimal may use the full 32 bits) written as its two's-complement DWORD.
std::uint32_t ConvertDword(const std::string& text) {
  const auto fail = [&]() -> std::uint32_t {
    throw InstallError("'" + text + "' is not a valid integer value");
  };
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  bool hex = false;
  if (i < text.size() && text[i] == '$') {
    hex = true;
    ++i;
  }
  if (i >= text.size()) return fail();
  std::uint64_t value = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    unsigned digit;
    if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
    else if (hex && c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
    else if (hex && c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
    else return fail();
    value = value * (hex ? 16 : 10) + digit;
    if (value > 0xFFFFFFFFull) return fail();
  }
  const std::uint64_t limit = hex ? 0xFFFFFFFFull : (negative ? 0x80000000ull : 0x7FFFFFFFull);
  if (value > limit) return fail();
  const auto magnitude = static_cast<std::uint32_t>(value);
  return negative ? static_cast<std::uint32_t>(0u - magnitude) : magnitude;
}

std::string Base(Installer& ctx) {
  const std::string& token = ctx.action.PathToken;
  if (token == "W") return ctx.state.GamePath();
  if (token == "P") return ctx.state.ProgramsPath;
  if (token == "I") return ctx.state.DesktopPath;
  return {};
}

// Folder operations whose failure the script does not report (a bad drive included).
template <class Op>
void Quietly(Op op) {
  try {
    op();
  } catch (const InstallError&) {
  }
}

// The copy goes to a file beside the target, which replaces the target only once it is complete
// and flushed: a full disk or the program stopping on the way leaves the old target whole (a game
// file overwritten in place would be lost half-way).
void CopyFileContent(Installer& ctx, const std::string& source, const std::string& target) {
  // A file copied onto itself would be emptied by opening the target.
  if (ctx.fs.ToHost(source) == ctx.fs.ToHost(target)) return;
  auto in = ctx.fs.Open(source, OpenMode::Read);
  // A target that cannot be written to is refused, as opening it for writing would be.
  if (ctx.fs.FileExists(target)) ctx.fs.Open(target, OpenMode::ReadWrite)->Close();
  const std::string part = target + ".part";
  auto out = ctx.fs.Open(part, OpenMode::Write);
  try {
    std::uint8_t* buffer = ctx.work.CopyBuffer.get();
    for (;;) {
      const std::size_t got = in->Read(buffer, CopyBufferSize);
      if (got == 0) break;
      if (out->Write(buffer, got) != got)
        throw InstallError("Cannot write file " + target + ": the disk is full");
    }
    out->Flush();
    out->Close();
    if (!ctx.fs.ReplaceFile(part, target)) throw InstallError("Cannot replace file " + target + " with " + part);
  } catch (...) {
    out.reset();
    ctx.fs.DeleteFile(part);
    throw;
  }
  in->Close();
}

void DoCopy(Installer& ctx, bool onlyWhenMissing) {
  const std::string source = ctx.state.GamePath() + ctx.action.FirstArgument;
  const std::string target = Base(ctx) + ctx.action.SecondArgument;
  if (ctx.fs.FileExists(source) && (!onlyWhenMissing || !ctx.fs.FileExists(target)))
    CopyFileContent(ctx, source, target);
  ctx.action.PathToken.clear();
}

void DoExtr(Installer& ctx) {
  const std::string lodPath = ctx.state.GamePath() + "Data\\" + ctx.action.FirstArgument;
  const std::string& wanted = ctx.action.SecondArgument;
  auto lod = ctx.fs.Open(lodPath, OpenMode::Read);
  const LodDirectory directory = ReadLodDirectory(*lod, lodPath);

  for (const LodEntry& entry : directory.entries) {
    const std::string name = TrimEntryName(entry.name.substr(0, LodNameMax));
    if (!SameTextAscii(name, wanted)) continue;
    if (name.find_first_of("\\/:") != std::string::npos || name == "." || name == "..")
      throw InstallError("LOD entry name " + name + " is not a plain file name");

    const std::string outPath = ctx.state.TempPath + wanted;
    auto out = ctx.fs.Open(outPath, OpenMode::Write);
    try {
      ExtractLodMember(*lod, lodPath, entry, *out, outPath, ctx.work.CopyBuffer.get(), CopyBufferSize);
      out->Close();
    } catch (...) {
      // No half-written entry is left behind.
      out.reset();
      ctx.fs.DeleteFile(outPath);
      throw;
    }
    return;
  }
}

void DoUnra(Installer& ctx) {
  const std::string& member = ctx.action.FirstArgument;
  TRAR& rar = ctx.RAR;
  const std::string savedTarget = rar.TargetDir;
  struct Restore {
    TRAR& rar;
    const std::string& target;
    ~Restore() {
      rar.FilesToExtract.Clear();
      rar.TargetDir = target;
    }
  } restore{rar, savedTarget};

  rar.TargetDir = Base(ctx) + ctx.action.SecondArgument;
  rar.FilesToExtract.Clear();
  if (member.size() >= 4 && member[member.size() - 4] == '.')
    rar.FilesToExtract.Add(member);
  else
    rar.ListArchive();  // the main form's RARListFile picks the members below the folder
  ExtractMembers(ctx);
}

void DoSrch(Installer& ctx) {
  if (ctx.fs.FileExists(ctx.state.GamePath() + ctx.action.FirstArgument)) return;
  const std::string& token = ctx.action.PathToken;
  if (token == "W") {
    ctx.screen.MessageBox(ctx.action.SecondArgument, "Warning", MessageButtons::Ok);
  } else if (token == "V") {
    if (ctx.screen.MessageBox(ctx.action.SecondArgument, "Warning", MessageButtons::OkCancel) ==
        MessageAnswer::Cancel) {
      ctx.Log("Installation cancelled by the user");
      ctx.state.Proceed = false;
      throw InstallCancelled("Installation cancelled by the user");
    }
  }
}

enum class Op { EXTR, COPY, CMPC, EXEC, MDIR, ICON, RDIR, SRCH, UNRA, DELL, VERS };
constexpr std::array<std::pair<const char*, Op>, 11> Opcodes{{{"EXTR", Op::EXTR},
                                                              {"COPY", Op::COPY},
                                                              {"CMPC", Op::CMPC},
                                                              {"EXEC", Op::EXEC},
                                                              {"MDIR", Op::MDIR},
                                                              {"ICON", Op::ICON},
                                                              {"RDIR", Op::RDIR},
                                                              {"SRCH", Op::SRCH},
                                                              {"UNRA", Op::UNRA},
                                                              {"DELL", Op::DELL},
                                                              {"VERS", Op::VERS}}};

// Commands whose P or I token puts the path in the programs or desktop folder.
bool UsesShellFolder(Op op) {
  switch (op) {
    case Op::COPY:
    case Op::CMPC:
    case Op::MDIR:
    case Op::RDIR:
    case Op::UNRA:
    case Op::DELL:
      return true;
    default:
      return false;
  }
}

// A shell folder read as empty is stored as a lone backslash.
bool KnownFolder(const std::string& folder) { return folder.find_first_not_of('\\') != std::string::npos; }

}  // namespace

std::string TrimEntryName(const std::string& text) {
  const std::size_t dot = text.rfind('.');
  if (dot == std::string::npos) return text;
  return text.substr(0, dot + 4);
}

void ParseRegistryLine(Installer& ctx, const std::string& line) { ParseValueLine(ctx, line); }

void Excutor(Installer& ctx, const std::string& line) {
  const std::string opcode = line.substr(0, 4);
  ctx.Log(opcode);
  const std::string upper = UpperAscii(opcode);
  const auto found = std::find_if(Opcodes.begin(), Opcodes.end(),
                                  [&](const auto& entry) { return upper == entry.first; });
  if (found == Opcodes.end()) return;
  ExtractArguments(ctx, line, 6);

  ActionState& a = ctx.action;
  const std::string& game = ctx.state.GamePath();
  const std::string& token = a.PathToken;
  const Op op = found->second;

  // Names reach the host's calls, which end them at a NUL: "V3Bitmap.lod<NUL>.bak" would act on
  // the game's archive. Only the arguments a command uses as names are looked at: SRCH's message
  // and VERS's version are texts.
  const bool secondIsName = op != Op::SRCH && op != Op::VERS && (op != Op::MDIR || token == "P" || token == "I");
  if (op != Op::VERS) CheckWindowsName(a.FirstArgument, "The action script's name");
  if (secondIsName) CheckWindowsName(a.SecondArgument, "The action script's name");

  // A prefix without shell folders (a fresh one) knows no programs or desktop folder: the path
  // would start at the root of the drive.
  if ((token == "P" || token == "I") && UsesShellFolder(op)) {
    const bool programs = token == "P";
    if (!KnownFolder(programs ? ctx.state.ProgramsPath : ctx.state.DesktopPath)) {
      ctx.Log(std::string(programs ? "No programs folder is known: " : "No desktop folder is known: ") + upper +
              " skipped");
      return;
    }
  }
  const auto folderOf = [&](const std::string& gameBased) -> std::string {
    // MDIR/RDIR/DELL: G, Pr or D joined with the parent part; a bare name otherwise.
    if (token == "W") return gameBased;
    if (token == "P") return ctx.state.ProgramsPath + a.SecondArgument + a.FirstArgument;
    if (token == "I") return ctx.state.DesktopPath + a.SecondArgument + a.FirstArgument;
    return {};
  };

  switch (op) {
    case Op::EXTR:
      DoExtr(ctx);
      break;
    case Op::COPY:
      DoCopy(ctx, false);
      break;
    case Op::CMPC:
      DoCopy(ctx, true);
      break;
    case Op::EXEC:
      ExecuteFile(ctx, a.FirstArgument, "", token == "W" ? game + a.SecondArgument : a.SecondArgument, 1);
      break;
    case Op::MDIR: {
      std::string path = folderOf(game + a.FirstArgument);
      if (path.empty()) path = a.FirstArgument;
      if (token == "P") a.ProgramGroup = a.FirstArgument;
      Quietly([&] { ctx.fs.CreateDir(path); });
      break;
    }
    case Op::ICON:
      if (token == "P" || token == "I") CreateShortcut(ctx, game + a.SecondArgument, a.FirstArgument);
      break;
    case Op::RDIR: {
      std::string path = folderOf(game + a.SecondArgument + a.FirstArgument);
      if (path.empty()) path = a.FirstArgument;
      Quietly([&] { ctx.fs.RemoveDir(path); });
      break;
    }
    case Op::SRCH:
      DoSrch(ctx);
      break;
    case Op::UNRA:
      DoUnra(ctx);
      break;
    case Op::DELL: {
      std::string path = folderOf(game + a.SecondArgument + a.FirstArgument);
      if (path.empty()) path = a.SecondArgument + a.FirstArgument;
      Quietly([&] { ctx.fs.DeleteFile(path); });
      break;
    }
    case Op::VERS:
      if (a.FirstArgument > std::string("A"))
        ctx.screen.MessageBox(ctx.Msg(54), "Warning", MessageButtons::Ok);
      break;
  }
}

void ActionList(Installer& ctx) {
  const std::string script = ctx.state.TempPath + ctx.work.LanguagePrefix.str() + "action.txt";

  {
    ScriptReader reader(ctx.fs, script);
    std::string line;
    if (reader.SeekHeader("[INSTALL]")) {
      line = "[INSTALL]";
      while (!EndsSection(line) && !reader.Eof()) {
        line = reader.ReadLine();
        Excutor(ctx, line);
      }
    }
  }

  // The registry section is sought again from the top, so it may stand above [INSTALL]; the
  // commands may also have changed the file.
  ScriptReader reader(ctx.fs, script);
  if (!reader.SeekHeader("[REGEDIT]") || reader.Eof()) return;
  const std::string keyPath = reader.ReadLine();
  // An empty key would be the root of the machine hive, where no value of a component belongs.
  if (keyPath.find_first_not_of(" \\") == std::string::npos) {
    ctx.Log("Registry section without a key: no value written");
    return;
  }
  // The section's values go into the registry in one change, once all are read and converted:
  // a failure leaves the registry as it was before the section.
  std::vector<RegistryValue> values;
  std::string line = "[REGEDIT]";
  while (!EndsSection(line) && !reader.Eof()) {
    line = reader.ReadLine();
    const char type = ParseValueLine(ctx, line);
    if (type == 'D')
      values.push_back({ctx.action.FirstArgument, ConvertDword(ctx.action.SecondArgument)});
    else if (type == 'S')
      values.push_back({ctx.action.FirstArgument, ctx.action.SecondArgument});
  }
  try {
    ctx.registry.WriteValues(RootKey::LocalMachine, keyPath, values);
  } catch (const InstallError&) {
    if (!values.empty()) throw;  // a key without values: whether it could be made is not examined
  }
}
