/*
 * Implements the archive command-line tool. RunArchiveTool builds a Tool whose Run checks the
 * arguments, turns FILE into the Windows-form path of a LinuxFileSystem and dispatches to list,
 * extract, add, verify or compact. Each command first settles the archive's kind with KindOf and
 * then works through the one ArchiveWork all commands share. List and extract read LOD or VID
 * directories into the common Member form, and add stages its files in a ScratchFolder before
 * handing them to the archive writers. A UsageError ends in exit status 2; an InstallError or
 * other std::exception ends in status 1.
 */
#include "cli/ArchiveTool.h"

#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>

#include "archives/ArchiveCompact.h"
#include "archives/ArchiveVerify.h"
#include "archives/LodArchive.h"
#include "archives/LodDirectoryJournal.h"
#include "archives/VidArchive.h"
#include "platform/InstallError.h"
#include "platform/LinuxFileSystem.h"
#include "platform/Text.h"
#include "platform/UndoJournal.h"

namespace fs = std::filesystem;

namespace {

// Prefix of every error and usage line written to err.
const char* const Program = "installbulwix-archive";

// Printed whole for --help, -h or help as the command, and for --help anywhere after it; its exit
// statuses are the returns of RunArchiveTool and of Verify.
const char* const Help = R"(NAME
    installbulwix-archive - list, extract, add, verify and compact the game's LOD and VID archives

SYNOPSIS
    installbulwix-archive list [--json] FILE
    installbulwix-archive extract FILE [NAME|PATTERN...] [-C DIR]
    installbulwix-archive add FILE PATH...
    installbulwix-archive verify FILE
    installbulwix-archive compact [--force] FILE
    installbulwix-archive --help

DESCRIPTION
    Works on the game's LOD archives (pictures, sprites and other data; a 92-byte header, a
    directory of 10,000 slots, then the members, most of them compressed) and on its VID archive
    (videos, stored back to back), with the same code the installer uses. Whether FILE is a LOD or
    a VID archive is told by its first bytes, else by its extension.

    Member names are matched without regard to case. A PATTERN may hold * (any characters) and ?
    (one character).

COMMANDS
    list FILE
        One line per member: name, size, stored size and offset. With --json, a JSON array of
        objects with the fields name, size, stored, offset and compressed.

    extract FILE [NAME|PATTERN...] [-C DIR]
        Writes the named members (all when none is named), inflated, into DIR (default: the
        current folder) under their names. A member whose name is not a plain file name is not
        written; nothing is ever written outside DIR.

    add FILE PATH...
        Adds the files as the installer adds them. To a LOD archive: a BMP picture is converted to
        the game's picture format (NAME.PCX); V3C, MSK and MSG files are stored, others
        compressed; a member of the same name is replaced; the data is appended and the sorted
        directory rewritten through the journal FILE.dir. To a VID archive: the archive is written
        anew beside FILE, in name order, and renamed over it.

    verify FILE
        Checks the header and count, that every record lies inside the file and clear of the
        directory, that every compressed member inflates to its size and that names are unique.
        Prints one line per problem.

    compact FILE
        Rewrites the archive without the dead space that replaced members and interrupted runs
        leave, beside FILE, and renames it over FILE. Prints the bytes saved. An archive that
        an undo journal kept in the game's yrnlogs\journal names is refused: taking its
        component out needs the archive's offsets and old records as they are. --force compacts
        it all the same.

EXIT STATUS
    0   the command was done (verify: no problem found)
    1   a problem was found, or an error stopped the command
    2   the command line was wrong
)";

// Thrown for a wrong command line; RunArchiveTool prints the message with a one-line usage and
// returns 2.
struct UsageError {
  std::string message;
};

// Chosen by KindOf; a file not recognised as LOD is handled as VID.
enum class Kind { Lod, Vid };

// A folder of the tool's own below $TMPDIR, removed when done.
class ScratchFolder {
 public:
  // mkdtemp replaces the XXXXXX in place with a unique folder it creates; an unset or empty TMPDIR
  // falls back to /tmp. Failure throws, so a constructed ScratchFolder always owns a folder that
  // was made.
  ScratchFolder() {
    const char* base = std::getenv("TMPDIR");
    std::string templ = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/ib-archive-XXXXXX";
    if (::mkdtemp(templ.data()) == nullptr) throw InstallError("Cannot create a temporary folder in " + templ);
    path_ = templ;
  }
  // Removes the folder with all staged copies; errors are swallowed because a destructor may run
  // while an exception from Add is unwinding.
  ~ScratchFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Holds the output streams, FILE as typed, and the file system and ArchiveWork every command
// shares; work_ is declared after lfs_ so lfs_ is built before work_ receives it.
class Tool {
 public:
  Tool(std::ostream& out, std::ostream& err) : out_(out), err_(err) {}

  int Run(const std::vector<std::string>& args);

 private:
  // Made absolute when possible (on failure the path is kept as typed), normalised so . and ..
  // segments disappear, then mapped to the Windows form by lfs_.FromHost.
  std::string WinPath(const std::string& hostPath) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(hostPath, ec);
    return lfs_.FromHost((ec ? fs::path(hostPath) : absolute).lexically_normal().string());
  }
  // The trailing backslash lets Extract and Add build a member's path as folder + name.
  std::string WinFolder(const std::string& hostPath) {
    std::string w = WinPath(hostPath);
    if (w.empty() || w.back() != '\\') w += '\\';
    return w;
  }
  Kind KindOf(const std::string& file);

  int List(const std::string& file, bool json);
  int Extract(const std::string& file, const std::vector<std::string>& wanted, const std::string& dir);
  int Add(const std::string& file, const std::vector<std::string>& paths);
  int Verify(const std::string& file);
  int Compact(const std::string& file, bool force);

  std::ostream& out_;
  std::ostream& err_;
  std::string shown_;  // FILE as given, for messages
  LinuxFileSystem lfs_{""};
  // Extract copies VID members through its Buffer, at most BufferSize bytes at a time.
  ArchiveWork work_{lfs_};
};

// Rejects names that could reach another folder: no backslash, slash or colon, and not . or ..; a
// name like PICS\A.BMP fails. This keeps Extract inside DIR and Add's names flat.
bool IsPlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of("\\/:") == std::string::npos;
}

std::string JsonString(const std::string& s) {
  std::string out = "\"";
  for (const char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20 || u >= 0x7f) {
      // Names are bytes of the Windows code page; beyond ASCII they are given as Latin-1.
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// One member as list and extract see it, whatever the archive's kind.
struct Member {
  std::string name;
  std::uint64_t size = 0;
  std::uint64_t stored = 0;
  std::uint64_t offset = 0;
  bool compressed = false;
  LodEntry lod;
};

// Only the exact four bytes L, O, D and a zero mark a LOD by content. A shorter or different
// header falls back to the name: an ending of .lod in any case means LOD, so a damaged x.lod is
// still read as LOD, and anything else is VID.
Kind Tool::KindOf(const std::string& file) {
  auto f = lfs_.Open(file, OpenMode::Read);
  char magic[4] = {};
  const std::size_t got = f->Read(magic, sizeof magic);
  f->Close();
  if (got == 4 && std::string(magic, 4) == std::string("LOD\0", 4)) return Kind::Lod;
  const std::string upper = UpperAscii(file);
  if (upper.size() >= 4 && upper.compare(upper.size() - 4, 4, ".LOD") == 0) return Kind::Lod;
  return Kind::Vid;
}

// Opens and closes FILE itself. A LOD member counts as compressed when storedSize is nonzero and
// its stored span comes from StoredSpan; a VID member is never compressed, so size and stored are
// both its length.
std::vector<Member> ReadMembers(ArchiveWork& work, FileSystem& fsys, const std::string& file, Kind kind) {
  std::vector<Member> members;
  auto f = fsys.Open(file, OpenMode::Read);
  if (kind == Kind::Lod) {
    for (const LodEntry& e : ReadLodDirectory(*f, file).entries) {
      Member m;
      m.name = e.name;
      m.size = e.size;
      m.stored = e.StoredSpan();
      m.offset = e.offset;
      m.compressed = e.storedSize > 0;
      m.lod = e;
      members.push_back(std::move(m));
    }
  } else {
    for (const VidEntry& e : ReadVidDirectory(work, *f, file).entries) {
      Member m;
      m.name = e.name;
      m.size = m.stored = e.length;
      m.offset = e.offset;
      members.push_back(std::move(m));
    }
  }
  f->Close();
  return members;
}

int Tool::List(const std::string& file, bool json) {
  const std::vector<Member> members = ReadMembers(work_, lfs_, file, KindOf(file));
  // Objects go on their own lines with a comma before all but the first, so an empty archive
  // prints [] and one member prints [, the object, ].
  if (json) {
    out_ << "[";
    for (std::size_t i = 0; i < members.size(); ++i) {
      const Member& m = members[i];
      out_ << (i == 0 ? "\n" : ",\n") << "  {\"name\": " << JsonString(m.name) << ", \"size\": " << m.size
           << ", \"stored\": " << m.stored << ", \"offset\": " << m.offset
           << ", \"compressed\": " << (m.compressed ? "true" : "false") << "}";
    }
    out_ << (members.empty() ? "]\n" : "\n]\n");
    return 0;
  }
  // %-16s only pads, so a longer name pushes the columns right; snprintf cuts any line past 127
  // bytes.
  char line[128];
  std::snprintf(line, sizeof line, "%-16s %12s %12s %12s\n", "NAME", "SIZE", "STORED", "OFFSET");
  out_ << line;
  for (const Member& m : members) {
    std::snprintf(line, sizeof line, "%-16s %12llu %12llu %12llu\n", m.name.c_str(),
                  static_cast<unsigned long long>(m.size), static_cast<unsigned long long>(m.stored),
                  static_cast<unsigned long long>(m.offset));
    out_ << line;
  }
  return 0;
}

int Tool::Extract(const std::string& file, const std::vector<std::string>& wanted, const std::string& dir) {
  const Kind kind = KindOf(file);
  const std::vector<Member> members = ReadMembers(work_, lfs_, file, kind);
  // The destination must already exist; Extract never creates it.
  const std::string folder = WinFolder(dir);
  if (!lfs_.DirectoryExists(folder)) throw InstallError("No folder " + dir + " to extract into");
  int status = 0;
  // used[i] records whether pattern i matched any member; unmatched patterns are reported only
  // after all extraction is done.
  std::vector<bool> used(wanted.size(), false);
  auto in = lfs_.Open(file, OpenMode::Read);
  for (const Member& m : members) {
    // With no pattern every member is chosen; otherwise every pattern is tried, even after a hit,
    // so each one that matches is marked.
    bool chosen = wanted.empty();
    for (std::size_t i = 0; i < wanted.size(); ++i)
      if (MatchesPattern(m.name, wanted[i])) chosen = used[i] = true;
    if (!chosen) continue;
    // A refused name sets status 1, but the remaining members are still extracted.
    if (!IsPlainName(m.name)) {
      err_ << Program << ": " << shown_ << ": member \"" << m.name << "\" is not a plain file name; not extracted\n";
      status = 1;
      continue;
    }
    const std::string target = folder + m.name;
    auto out = lfs_.Open(target, OpenMode::Write);
    try {
      if (kind == Kind::Lod) {
        ExtractLodMember(*in, file, m.lod, *out, target, work_.Buffer, work_.BufferSize);
      } else {
        // A VID member is raw bytes: it is copied in chunks of at most BufferSize, and a short
        // read or a short write throws.
        in->Seek(m.offset);
        for (std::uint64_t left = m.size; left > 0;) {
          const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, work_.BufferSize));
          if (in->Read(work_.Buffer, want) != want) throw InstallError("Cannot read file " + file + ": it ends too early");
          if (out->Write(work_.Buffer, want) != want) throw InstallError("Cannot write file " + target + ": the disk is full");
          left -= want;
        }
      }
      out->Close();
    } catch (...) {
      // No half-written member is left behind.
      out.reset();
      lfs_.DeleteFile(target);
      throw;
    }
    // A member's name is printed only once it is fully written.
    out_ << m.name << '\n';
  }
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    if (used[i]) continue;
    err_ << Program << ": " << shown_ << ": no member matches " << wanted[i] << '\n';
    status = 1;
  }
  return status;
}

int Tool::Add(const std::string& file, const std::vector<std::string>& paths) {
  const Kind kind = KindOf(file);
  // The staged copies disappear however Add ends, including by an exception.
  ScratchFolder scratch;
  const std::string temp = WinFolder(scratch.path().string());
  // The files go into a folder of their own under their names, as the installer unpacks them.
  std::vector<std::string> names;
  std::set<std::string> seen;
  for (const std::string& p : paths) {
    const std::string name = fs::path(p).filename().string();
    if (!fs::is_regular_file(p)) throw InstallError("No file " + p + " to add");
    // The name is taken from the Windows form of the path, which the archive code sees. Wildcards
    // are refused, and duplicates are caught without regard to case, so a.bmp and A.BMP together
    // throw before anything is copied.
    const std::string listed = ExtractFileName(WinPath(p));
    if (!IsPlainName(listed) || listed.find_first_of("*?") != std::string::npos)
      throw InstallError("Cannot add " + p + ": its name is not a plain file name");
    if (!seen.insert(UpperAscii(listed)).second) throw InstallError("Cannot add " + p + ": a file of that name is added already");
    if (kind == Kind::Vid && listed.size() > VidNameLength)
      throw InstallError("Cannot add " + p + ": a video's name has at most " + std::to_string(VidNameLength) + " characters");
    // The copy in the scratch folder gets the upper-cased host file name.
    fs::copy_file(p, scratch.path() / UpperAscii(name));
    names.push_back(listed);
  }

  // CompleteDirectoryWrite runs before Open, so a directory write left in the journal is finished
  // first. CheckAdditions checks the whole list before any member is appended, and WriteDirectory
  // runs once after all of them.
  if (kind == Kind::Lod) {
    LodArchive lod;
    lod.CompleteDirectoryWrite(work_, file);
    // The guard closes the archive on every way out, including when AddMember or WriteDirectory
    // throws.
    struct CloseArchive {
      LodArchive& lod;
      ~CloseArchive() { lod.Close(); }
    } closeArchive{lod};
    lod.Open(work_, file);
    lod.CheckAdditions(names);
    for (const std::string& n : names) {
      lod.AddMember(work_, temp, n);
      // Prints the name the member takes inside the archive, which can differ from the file's
      // name.
      out_ << LodMemberName(n) << '\n';
    }
    lod.WriteDirectory(work_);
    return 0;
  }

  // Old and new names are merged upper-cased, sorted with CompareTextAscii and deduplicated, so an
  // added file that replaces an old member is listed once. WriteVidArchive also receives the old
  // directory.
  VidDirectory old;
  {
    auto f = lfs_.Open(file, OpenMode::Read);
    old = ReadVidDirectory(work_, *f, file);
    f->Close();
  }
  std::vector<std::string> items;
  for (const VidEntry& e : old.entries) items.push_back(UpperAscii(e.name));
  for (const std::string& n : names) items.push_back(UpperAscii(n));
  std::sort(items.begin(), items.end(), [](const std::string& a, const std::string& b) { return CompareTextAscii(a, b) < 0; });
  // unique only drops adjacent equals, which the sort has grouped: A, B, B becomes A, B.
  items.erase(std::unique(items.begin(), items.end()), items.end());
  WriteVidArchive(work_, file, temp, items, &old, nullptr);
  for (const std::string& n : names) out_ << UpperAscii(n) << '\n';
  return 0;
}

int Tool::Verify(const std::string& file) {
  // The journal's path comes from LodJournalPath for both kinds; each finding prints as FILE:
  // problem, and any one of them makes the status 1.
  const std::vector<std::string> problems = KindOf(file) == Kind::Lod ? VerifyLod(work_, file) : VerifyVid(work_, file);
  std::vector<std::string> all = problems;
  if (lfs_.FileExists(LodJournalPath(file)))
    all.push_back("the journal of an interrupted directory write lies beside it; add or compact finishes that write");
  for (const std::string& p : all) out_ << shown_ << ": " << p << '\n';
  return all.empty() ? 0 : 1;
}

// Titles of the kept undo journals of the game around archive that name it: uninstalling their
// components needs the archive's bytes where they are.
std::vector<std::string> JournalsNaming(const std::string& archive) {
  std::vector<std::string> titles;
  std::error_code ec;
  // Canonical and absolute, so two spellings of the same archive compare equal with a record's
  // field.
  const fs::path self = fs::weakly_canonical(fs::absolute(archive, ec), ec);
  // Walks upward from the archive's folder. The first ancestor holding yrnlogs/journal is the only
  // one searched, and the walk stops at the root, whose parent is itself.
  for (fs::path dir = self.parent_path(); !dir.empty(); dir = dir.parent_path()) {
    const fs::path root = dir / "yrnlogs" / "journal";
    if (fs::is_directory(root, ec)) {
      for (const auto& e : fs::directory_iterator(root, ec)) {
        // A file that UndoJournal::Open rejects with InstallError is skipped. A journal counts
        // once a length or range record's first field resolves to the archive, and its title is
        // taken only once.
        try {
          const auto journal = UndoJournal::Open(e.path().string());
          for (const auto& r : journal->Records()) {
            if ((r.kind != "length" && r.kind != "range") || r.fields.empty()) continue;
            if (fs::weakly_canonical(r.fields[0], ec) != self) continue;
            titles.push_back(journal->Info("title"));
            break;
          }
        } catch (const InstallError&) {
          // not a journal
        }
      }
      break;
    }
    if (dir == dir.parent_path()) break;
  }
  // Sorted and deduplicated, so a title held by several journals is listed once.
  std::sort(titles.begin(), titles.end());
  titles.erase(std::unique(titles.begin(), titles.end()), titles.end());
  return titles;
}

int Tool::Compact(const std::string& file, bool force) {
  if (!force) {
    // JournalsNaming walks host folders, hence ToHost; any title found refuses the compact with
    // status 1 unless --force is given.
    const std::vector<std::string> titles = JournalsNaming(lfs_.ToHost(file));
    if (!titles.empty()) {
      err_ << Program << ": " << shown_ << " is not compacted: the undo journals of these installed components need "
           << "it as it is to take them back out (--force compacts it all the same, after which they can no "
           << "longer be removed cleanly):\n";
      for (const std::string& t : titles) err_ << "  " << t << '\n';
      return 1;
    }
  }
  const std::int64_t saved = KindOf(file) == Kind::Lod ? CompactLod(work_, file) : CompactVid(work_, file);
  out_ << shown_ << ": " << saved << " bytes saved\n";
  return 0;
}

int Tool::Run(const std::vector<std::string>& args) {
  // args excludes the program name.
  if (args.empty()) throw UsageError{"no command given"};
  const std::string& command = args[0];
  if (command == "--help" || command == "-h" || command == "help") {
    out_ << Help;
    return 0;
  }
  std::vector<std::string> operands;
  bool json = false;
  bool force = false;
  std::string dir = ".";
  // An option is recognised only with its command, so --json after extract is an unknown option. A
  // lone - is an operand, and --help anywhere prints the help.
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--json" && command == "list") {
      json = true;
    } else if (args[i] == "-C" && command == "extract") {
      // -C takes the next argument as the folder, even one starting with -.
      if (++i == args.size()) throw UsageError{"-C needs a folder"};
      dir = args[i];
    } else if (args[i] == "--force" && command == "compact") {
      force = true;
    } else if (args[i] == "--help") {
      out_ << Help;
      return 0;
    } else if (args[i].size() > 1 && args[i][0] == '-') {
      throw UsageError{"unknown option " + args[i]};
    } else {
      operands.push_back(args[i]);
    }
  }
  const std::size_t n = operands.size();
  if (command == "list" || command == "verify" || command == "compact") {
    if (n != 1) throw UsageError{command + " takes one FILE"};
  } else if (command == "extract") {
    if (n < 1) throw UsageError{"extract takes a FILE"};
  } else if (command == "add") {
    if (n < 2) throw UsageError{"add takes a FILE and at least one PATH"};
  } else {
    throw UsageError{"unknown command " + command};
  }

  // Each command has required at least one operand above, so operands[0] exists. Checking FILE
  // here means every command starts with an existing archive.
  shown_ = operands[0];
  const std::string file = WinPath(operands[0]);
  if (!lfs_.FileExists(file)) throw InstallError("No archive " + operands[0]);
  const std::vector<std::string> rest(operands.begin() + 1, operands.end());
  if (command == "list") return List(file, json);
  if (command == "extract") return Extract(file, rest, dir);
  if (command == "add") return Add(file, rest);
  if (command == "verify") return Verify(file);
  return Compact(file, force);
}

}  // namespace

// The Tool is built inside the try, so errors from building its members are reported too.
// Exceptions outside these three types are not caught here.
int RunArchiveTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  try {
    Tool tool(out, err);
    return tool.Run(args);
  } catch (const UsageError& e) {
    err << Program << ": " << e.message << "\nUsage: " << Program
        << " list|extract|add|verify|compact FILE ...   (" << Program << " --help for more)\n";
    return 2;
  } catch (const InstallError& e) {
    err << Program << ": " << e.what() << '\n';
    return 1;
  } catch (const std::exception& e) {
    err << Program << ": " << e.what() << '\n';
    return 1;
  }
}
