/*
 * Takes back an installed component through its undo journal while leaving alone what later
 * components changed again. Committed journals under the game's journal root are read oldest
 * first. MakePlan compares what the target journal touched with each later journal, producing
 * conflict messages, the paths and registry names to keep, and a record-level edit for each LOD
 * archive both kept directories of. FinishUninstall rewrites those LOD directories and the later
 * journals' kept copies, then runs the journal's rollback, skipping the planned records, and
 * gathers what could not be put back. A second part splits an old .vid archive kept whole in a
 * journal into a head, the data no longer in the current archive, and a checksum list, and
 * UndoKeptVideoArchive rebuilds the old archive from them.
 */
#include "install/Uninstall.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include "archives/ArchiveWork.h"
#include "archives/LodDirectoryJournal.h"
#include "archives/LodFormat.h"
#include "archives/VidArchive.h"
#include "install/ComponentTransaction.h"
#include "platform/InstallError.h"
#include "platform/Text.h"

namespace {

namespace stdfs = std::filesystem;

using Journals = std::vector<std::unique_ptr<UndoJournal>>;

// Journal folders are named by number. At most 9 digits keeps std::stoul within unsigned long on
// every platform. For example, "12" and "0012" pass, while "1234567890" and "" do not.
bool IsNumber(const std::string& s) {
  return !s.empty() && s.size() < 10 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Lowers only ASCII letters, so the result does not depend on the locale, and other bytes pass
// through unchanged.
std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Only the end of s is lowered, so tail must be given in lower case. EndsWith("DATA.LOD", ".lod")
// is true, but EndsWith("data.lod", ".LOD") is false.
bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && Lower(s.substr(s.size() - tail.size())) == tail;
}

// The last component of a host path, used in the summary lines shown to the user.
std::string FileName(const std::string& host) { return stdfs::path(host).filename().string(); }

// The committed journals of a journal root, oldest first, with their numbers. Damaged ones are
// passed over: they cannot be listed nor taken back.
std::vector<std::pair<unsigned long, std::unique_ptr<UndoJournal>>> CommittedJournals(const std::string& root) {
  // Pairs each journal's folder number with the opened journal, so later code can order the
  // journals and compare their numbers.
  std::vector<std::pair<unsigned long, std::unique_ptr<UndoJournal>>> found;
  std::error_code ec;
  // The error_code overload turns a missing or unreadable root into an empty list instead of an
  // exception.
  for (const auto& e : stdfs::directory_iterator(root, ec)) {
    const std::string name = e.path().filename().string();
    // Anything not named by a number, such as a stray file, is not a journal.
    if (!IsNumber(name)) continue;
    try {
      auto j = UndoJournal::Open(e.path().string());
      // Uncommitted journals, and those whose info "quiet" is "1", are left out entirely. They are
      // neither listed nor counted as later journals when a plan is made.
      if (j->Committed() && j->Info("quiet") != "1") found.push_back({std::stoul(name), std::move(j)});
    } catch (const InstallError&) {
    }
  }
  // Sorts by number rather than by name, so journal 10 comes after journal 9.
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return found;
}

// Reads a whole kept file. It gives nullopt when the file cannot be opened or its length differs
// from size, so a truncated kept directory counts as absent.
std::optional<std::string> ReadKept(const std::string& path, std::size_t size) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() != size) return std::nullopt;
  return bytes;
}

// ---- LOD directories as kept in the journals --------------------------------------------------------

using Slots = std::map<std::string, std::string>;  // record key name -> the 32 bytes of its slot

// The record key name read at LodNameOffset inside one directory slot.
std::string SlotKey(const std::string& slot) {
  return LodKeyName(reinterpret_cast<const std::uint8_t*>(slot.data()) + LodNameOffset);
}

// The header's entry count is capped at LodSlots, so a damaged count cannot walk past the
// directory region. Slots are taken as consecutive LodEntrySize pieces after LodHeaderSize.
std::vector<std::string> SlotList(const std::string& blob) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(blob.data());
  const std::size_t count = std::min<std::size_t>(GetLE32(p + LodEntryCountOffset), LodSlots);
  std::vector<std::string> slots;
  for (std::size_t i = 0; i < count; ++i) slots.push_back(blob.substr(LodHeaderSize + i * LodEntrySize, LodEntrySize));
  return slots;
}

// Keyed by record name. If two slots carry the same name, the later one in the directory wins.
Slots SlotMap(const std::string& blob) {
  Slots m;
  for (const std::string& s : SlotList(blob)) m[SlotKey(s)] = s;
  return m;
}

// Records whose slot differs: name -> the slot before (nullopt: there was none).
using LodChange = std::map<std::string, std::optional<std::string>>;

// Example: before holds {A:a1, B:b1} and after holds {B:b2, C:c1}. The result is {A:a1, B:b1,
// C:nullopt}: A was removed by the component and gets its old slot back, B was replaced, and C was
// added.
LodChange Diff(const std::string& before, const std::string& after) {
  const Slots a = SlotMap(before), b = SlotMap(after);
  LodChange d;
  // Records gone from after, or whose slot bytes differ, map to their slot from before.
  for (const auto& [k, v] : a) {
    auto it = b.find(k);
    if (it == b.end() || it->second != v) d[k] = v;
  }
  // Records only in after were added by the component and are marked for removal.
  for (const auto& [k, v] : b)
    if (a.count(k) == 0) d[k] = std::nullopt;
  return d;
}

// The directory blob with each record of edit put back as it was (or taken out).
std::string ApplyEdit(const std::string& blob, const LodChange& edit) {
  // Works on the slot list rather than the map, so the order of untouched records is kept as
  // found.
  std::vector<std::string> slots = SlotList(blob);
  for (const auto& entry : edit) {
    // Named apart: a lambda may not capture a structured binding with every compiler the build uses.
    const std::string& name = entry.first;
    const auto& was = entry.second;
    auto it = std::find_if(slots.begin(), slots.end(), [&](const std::string& s) { return SlotKey(s) == name; });
    // An added record is taken out if it is still there. If it is already absent, nothing changes.
    if (!was) {
      if (it != slots.end()) slots.erase(it);
    } else if (it != slots.end()) {
      *it = *was;
    } else {
      // A record to restore that is missing goes before the first slot with a greater key, or at
      // the end when none is greater. This keeps a name-sorted directory sorted.
      auto at = std::find_if(slots.begin(), slots.end(), [&](const std::string& s) { return SlotKey(s) > name; });
      slots.insert(at, *was);
    }
  }
  // Restoring records may grow the count past the directory's capacity. In that case nothing is
  // written, and the caller reports the archive as not restored.
  if (slots.size() > LodSlots) throw InstallError("The rewritten directory would not fit its archive");
  // The header bytes are kept as they were; only the entry count is rewritten.
  std::string out = blob.substr(0, LodHeaderSize);
  PutLE32(reinterpret_cast<std::uint8_t*>(out.data()) + LodEntryCountOffset, static_cast<std::uint32_t>(slots.size()));
  for (const std::string& s : slots) out += s;
  // Pads with zeros up to the full directory region, so the result has the same length as the blob
  // read and can be compared with it byte for byte.
  out.resize(LodDataStart, '\0');
  return out;
}

// Full paths of the two kept copies of an archive's directory region: as it was before the
// component and as the component left it.
struct KeptLod {
  std::string beforeFile;  // kept file names in the journal folder
  std::string afterFile;
};

// The before copy comes from a "range" record on host covering offset 0 through LodDataStart; the
// after copy comes from a "lodafter" record. Both must exist and hold exactly LodDataStart bytes,
// otherwise the archive is handled as a plain file. If a record kind repeats, the last one wins.
std::optional<KeptLod> KeptLodOf(const UndoJournal& j, const std::string& host) {
  KeptLod k;
  for (const auto& r : j.Records()) {
    const auto& f = r.fields;
    if (r.kind == "range" && f.size() == 4 && f[0] == host && f[1] == "0" && f[2] == std::to_string(LodDataStart))
      k.beforeFile = j.Dir() + "/" + f[3];
    if (r.kind == "lodafter" && f.size() == 2 && f[0] == host) k.afterFile = j.Dir() + "/" + f[1];
  }
  if (k.beforeFile.empty() || k.afterFile.empty()) return std::nullopt;
  if (!ReadKept(k.beforeFile, LodDataStart) || !ReadKept(k.afterFile, LodDataStart)) return std::nullopt;
  return k;
}

// Reads the two files KeptLodOf has just checked and diffs them into the component's record-level
// change.
std::optional<LodChange> LodChangeOf(const UndoJournal& j, const std::string& host) {
  const auto k = KeptLodOf(j, host);
  if (!k) return std::nullopt;
  return Diff(*ReadKept(k->beforeFile, LodDataStart), *ReadKept(k->afterFile, LodDataStart));
}

// Replaces a kept file so that a crash leaves either the old content or the new one. The bytes go
// to path.new and are fsynced, that file is renamed over path, and then the parent folder is
// fsynced so the rename itself reaches the disk.
void WriteKeptFile(const std::string& path, const std::string& bytes) {
  const std::string temp = path + ".new";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw InstallError("Cannot write " + temp);
  // A short write counts as failure. The data must be whole and on disk before the rename makes it
  // visible under path.
  const bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) && ::fsync(fd) == 0;
  ::close(fd);
  if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) throw InstallError("Cannot write " + path);
  // Failing to open or sync the folder is ignored; by then the rename has already succeeded.
  const int dir = ::open(stdfs::path(path).parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

// ---- What a journal touched -----------------------------------------------------------------------

std::string RegName(const std::vector<std::string>& f, bool withValue) {
  // The root is joined with the key path and, with withValue, the value name, separated by
  // backslashes; path and name pass through UpperAscii first. TouchesOf and Skipped build their
  // names the same way, so their strings can be compared.
  std::string s = f[0] + "\\" + UpperAscii(f[1]);
  if (withValue) s += "\\" + UpperAscii(f[2]);
  return s;
}

// What one journal changed, as sets of names that can be compared between journals.
struct Touches {
  std::set<std::string> paths;    // files and folders, LOD archives handled at record level apart
  std::set<std::string> folders;  // folders it made or moved away: what lies below is theirs too
  std::set<std::string> values;   // registry "ROOT\PATH\NAME"
  std::set<std::string> keys;     // registry keys it made
  std::set<std::string> lods;     // LOD archives with kept directories before and after
};

// LOD archives with both kept directories are found first. Records on those archives, or on their
// ".dir" companions, are kept out of paths because such archives are compared record by record.
// Registry records need exactly 5 or 2 fields. Kinds such as exec or info are not counted.
Touches TouchesOf(const UndoJournal& j) {
  Touches t;
  for (const std::string& h : LodArchivesWritten(j))
    if (KeptLodOf(j, h)) t.lods.insert(h);
  for (const auto& r : j.Records()) {
    const auto& f = r.fields;
    if (f.empty()) continue;
    // Example: if lods holds "/g/data.lod", a record on "/g/data.lod.dir" drops its last 4
    // characters and matches. EndsWith also accepts ".DIR".
    const bool lod = t.lods.count(f[0]) != 0 || (EndsWith(f[0], ".dir") && t.lods.count(f[0].substr(0, f[0].size() - 4)));
    if (r.kind == "regvalue" && f.size() == 5) {
      t.values.insert(RegName(f, true));
    } else if (r.kind == "regkey" && f.size() == 2) {
      t.keys.insert(RegName(f, false));
    } else if (r.kind == "rename" && f.size() == 2) {
      t.paths.insert(f[0]);
      t.paths.insert(f[1]);
    } else if (r.kind == "create" || r.kind == "mkdir" || r.kind == "replace" || r.kind == "remove" ||
               r.kind == "removetree" || r.kind == "rmdir" || r.kind == "length" || r.kind == "range" ||
               r.kind == KeptVideoRecord) {
      if (lod) continue;
      t.paths.insert(f[0]);
      if (r.kind == "mkdir" || r.kind == "removetree") t.folders.insert(f[0]);
    }
  }
  return t;
}

// A strict descendant test. "/a/b/c" is below "/a/b", but "/a/bc" is not, because the next
// character must be '/'. A folder is not below itself.
bool Below(const std::string& path, const std::string& folder) {
  return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

// The change to undo in one shared LOD archive: the target's record changes minus those any later
// journal also changed.
struct LodEdit {
  std::string host;
  LodChange edit;
  std::vector<const UndoJournal*> later;  // the later journals that touched the archive
};

// The outcome of comparing the target with the later journals. Skipped consults keepPaths and
// keepValues during the rollback, and lodEdits are applied before it.
struct Plan {
  std::vector<std::string> conflicts;
  std::set<std::string> keepPaths;
  std::set<std::string> keepValues;  // values and keys
  std::vector<LodEdit> lodEdits;
};

// Every conflict both records a message and keeps the item as the later journals left it, so a
// forced uninstall never undoes something a later component changed again.
Plan MakePlan(const UndoJournal& target, const std::vector<const UndoJournal*>& later) {
  Plan plan;
  const Touches t = TouchesOf(target);
  std::map<std::string, LodEdit> edits;
  for (const UndoJournal* l : later) {
    const Touches o = TouchesOf(*l);
    // Appended to every conflict found against this later journal, so the user can see which
    // component is involved.
    const std::string by = " (changed again by " + l->Info("title") + ")";
    const auto conflict = [&](const std::string& what, const std::string& keep, bool value) {
      plan.conflicts.push_back(what + by);
      (value ? plan.keepValues : plan.keepPaths).insert(keep);
    };
    // Archives one of the two saw only as a file are compared as files.
    std::set<std::string> mine = t.paths, theirs = o.paths;
    // An archive compared record by record in only one of the two journals is added to that side's
    // paths. Its changes are then compared as a whole file, and any overlap is a conflict.
    for (const std::string& h : t.lods)
      if (o.lods.count(h) == 0) mine.insert(h);
    for (const std::string& h : o.lods)
      if (t.lods.count(h) == 0) theirs.insert(h);
    for (const std::string& p : mine) {
      bool hit = theirs.count(p) != 0;
      // The target made or moved away folder p, and the later journal touched something inside it.
      // Example: target mkdir "/g/mods" and later create "/g/mods/x.txt" make "/g/mods" a
      // conflict, so that folder is kept.
      for (const std::string& q : theirs) hit = hit || (t.folders.count(p) != 0 && Below(q, p));
      if (hit) conflict("file " + p, p, false);
    }
    for (const std::string& v : t.values)
      if (o.values.count(v) != 0) conflict("registry value " + v, v, true);
    // A key also conflicts when the later journal set a value under it. Example: key
    // "HKLM\SOFTWARE\FOO" and value "HKLM\SOFTWARE\FOO\BAR" match, because the value starts with
    // the key plus a backslash.
    for (const std::string& k : t.keys) {
      bool hit = o.keys.count(k) != 0;
      for (const std::string& v : o.values) hit = hit || v.rfind(k + "\\", 0) == 0;
      if (hit) conflict("registry key " + k, k, true);
    }
    // For archives both journals changed record by record, one LodEdit is kept per archive across
    // all later journals. The target's own change is computed only once, when the archive is first
    // met.
    for (const std::string& h : t.lods) {
      if (o.lods.count(h) == 0) continue;
      LodEdit& e = edits[h];
      if (e.host.empty()) {
        e.host = h;
        e.edit = LodChangeOf(target, h).value_or(LodChange{});
      }
      e.later.push_back(l);
      const LodChange theirsChange = LodChangeOf(*l, h).value_or(LodChange{});
      // Records the later journal changed too are reported as conflicts and removed from the edit,
      // so they stay as the later component left them.
      for (auto it = e.edit.begin(); it != e.edit.end();) {
        if (theirsChange.count(it->first) != 0) {
          plan.conflicts.push_back("record " + it->first + " of " + h + by);
          it = e.edit.erase(it);
        } else {
          ++it;
        }
      }
    }
  }
  for (auto& [h, e] : edits) {
    // The archive's whole-file records, such as its directory range, are skipped in the rollback;
    // only the edit is applied to it.
    plan.keepPaths.insert(h);  // not cut back nor its directory written back whole
    plan.lodEdits.push_back(std::move(e));
  }
  // Sorted, with duplicate messages removed, because the same item can conflict with several later
  // journals in the same words.
  std::sort(plan.conflicts.begin(), plan.conflicts.end());
  plan.conflicts.erase(std::unique(plan.conflicts.begin(), plan.conflicts.end()), plan.conflicts.end());
  return plan;
}

// True for records the rollback must leave as they are. Registry records are matched by registry
// name, a rename by either of its ends, and every other kind by its first field.
bool Skipped(const Plan& plan, const UndoJournal::Record& r) {
  const auto& f = r.fields;
  if (f.empty()) return false;
  if (r.kind == "regvalue" && f.size() == 5) return plan.keepValues.count(RegName(f, true)) != 0;
  if (r.kind == "regkey" && f.size() == 2) return plan.keepValues.count(RegName(f, false)) != 0;
  if (r.kind == "rename" && f.size() == 2) return plan.keepPaths.count(f[0]) != 0 || plan.keepPaths.count(f[1]) != 0;
  return plan.keepPaths.count(f[0]) != 0;
}

// Writes the archive's directory with the edit through the LOD directory journal, so that a kill
// leaves the old or the new directory.
void RewriteDirectory(Installer& ctx, const LodEdit& e) {
  // CompleteLodDirectoryWrite runs before the directory is read and again after the archive is
  // closed, each time with the same scratch buffer of LodDataStart bytes.
  ArchiveWork work(ctx.fs);
  const std::string path = ctx.fs.FromHost(e.host);
  std::vector<std::uint8_t> scratch(LodDataStart);
  CompleteLodDirectoryWrite(work, path, scratch.data());
  auto archive = ctx.fs.Open(path, OpenMode::ReadWrite);
  const std::uint64_t length = archive->Size();
  std::string blob(LodDataStart, '\0');
  // An archive shorter than its directory region, or a short read, throws. FinishUninstall then
  // lists the archive as not restored.
  if (length < LodDataStart || archive->Read(blob.data(), LodDataStart) != LodDataStart)
    throw InstallError("Cannot read the directory of " + path);
  const std::string rewritten = ApplyEdit(blob, e.edit);
  // When the edit changes nothing, for example when it is empty, nothing is written to the
  // archive.
  if (rewritten != blob)
    WriteLodJournal(work, *archive, path, reinterpret_cast<const std::uint8_t*>(rewritten.data()), length);
  archive->Close();
  CompleteLodDirectoryWrite(work, path, scratch.data());
}

std::string RootOfGame(Installer& ctx) { return JournalRoot(ctx, ctx.state.GamePath()); }

// Saves the install log under the first free number: YrnDebug1.txt, or YrnDebug2.txt if that
// exists, and so on. The folder name is appended directly to GamePath. Any InstallError is
// dropped, so a log that cannot be written never changes the uninstall's result.
void SaveUninstallLog(Installer& ctx) {
  const std::string game = ctx.state.GamePath();
  try {
    ctx.fs.CreateDir(game + "yrnlogs");
    int n = 1;
    while (ctx.fs.FileExists(game + "yrnlogs\\YrnDebug" + std::to_string(n) + ".txt")) ++n;
    const std::string path = game + "yrnlogs\\YrnDebug" + std::to_string(n) + ".txt";
    WriteWholeFile(ctx.fs, path, ctx.state.InstallLog.Text());
    ctx.state.SavedLogPath = path;
  } catch (const InstallError&) {
  }
}

// Only exactly one takes the singular: "1 record", but "0 records" and "3 records".
std::string Count(std::size_t n, const std::string& one, const std::string& many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// How many old entries a KeptVideoRecord's list keeps the data of, as a text.
std::string KeptVideoEntries(const std::string& listFile) {
  std::ifstream in(listFile, std::ios::binary);
  std::size_t kept = 0;
  for (std::string word; in >> word;) kept += word == "kept" ? 1 : 0;
  return Count(kept, "entry", "entries");
}

}  // namespace

// Hosts ending in .lod (in any case) with a "range" record covering exactly offset 0 through
// LodDataStart. They are returned in first-seen order, without duplicates.
std::vector<std::string> LodArchivesWritten(const UndoJournal& journal) {
  std::vector<std::string> hosts;
  for (const auto& r : journal.Records()) {
    const auto& f = r.fields;
    if (r.kind == "range" && f.size() == 4 && f[1] == "0" && f[2] == std::to_string(LodDataStart) && EndsWith(f[0], ".lod") &&
        std::find(hosts.begin(), hosts.end(), f[0]) == hosts.end())
      hosts.push_back(f[0]);
  }
  return hosts;
}

// One entry per committed, non-quiet journal that is not being uninstalled, oldest first. The
// result is empty when no game path is set.
std::vector<InstalledComponent> ListInstalledComponents(Installer& ctx) {
  std::vector<InstalledComponent> list;
  if (ctx.state.GamePath().empty()) return list;
  for (const auto& [number, j] : CommittedJournals(RootOfGame(ctx))) {
    if (!j->UninstallMode().empty()) continue;
    InstalledComponent c{j->Info("title"), j->Info("package"), j->Info("date"), j->Dir(), {}, j->KeptBytes()};
    const Touches t = TouchesOf(*j);
    for (const std::string& h : t.lods) {
      std::size_t added = 0, replaced = 0;
      const LodChange change = LodChangeOf(*j, h).value_or(LodChange{});
      // A record with a before slot counts as replaced. This includes records the component
      // removed, which Diff also gives a before slot.
      for (const auto& [name, was] : change) (was ? replaced : added)++;
      c.changes.push_back(FileName(h) + ": " + Count(added, "record", "records") + " added, " + std::to_string(replaced) +
                          " replaced");
    }
    std::size_t created = 0, replaced = 0, deleted = 0, folders = 0, shortcuts = 0, values = 0, keys = 0, programs = 0;
    std::set<std::string> written;
    // A shortcut's menu entry counts with the shortcut, not as a file of its own.
    std::set<std::string> entries;
    for (const auto& r : j->Records())
      if (r.kind == "menuentry" && r.fields.size() > 2) entries.insert(r.fields[1]);
    for (const auto& r : j->Records()) {
      const auto& f = r.fields;
      if (f.empty() || entries.count(f[0]) != 0) continue;
      // Skips archives already summarised per record, as well as any path ending .dir, .new or
      // .part.
      if (t.lods.count(f[0]) != 0 || EndsWith(f[0], ".dir") || EndsWith(f[0], ".new") || EndsWith(f[0], ".part")) continue;
      // A created or replaced .lnk counts as a shortcut, not as a file.
      if (r.kind == "create") (EndsWith(f[0], ".lnk") ? shortcuts : created)++;
      else if (r.kind == "replace" && EndsWith(f[0], ".vid"))
        c.changes.push_back(FileName(f[0]) + ": entries added or replaced (the old archive is kept whole)");
      else if (r.kind == "replace") (EndsWith(f[0], ".lnk") ? shortcuts : replaced)++;
      else if (r.kind == KeptVideoRecord && f.size() == 5)
        c.changes.push_back(FileName(f[0]) + ": entries added or replaced (the old archive is kept as its directory and the data of " +
                            KeptVideoEntries(j->Dir() + "/" + f[4]) + ")");
      else if (r.kind == "remove" || r.kind == "removetree") deleted++;
      else if (r.kind == "mkdir") folders++;
      else if (r.kind == "regvalue") values++;
      else if (r.kind == "regkey") keys++;
      else if (r.kind == "exec") programs++;
      else if (r.kind == "length" || r.kind == "range") written.insert(f[0]);
    }
    for (const std::string& h : written)
      c.changes.push_back(FileName(h) + (EndsWith(h, ".vid") ? ": entries added or replaced in place" : ": written in place"));
    if (created + replaced + deleted > 0)
      c.changes.push_back("files: " + std::to_string(created) + " created, " + std::to_string(replaced) + " replaced, " +
                          std::to_string(deleted) + " deleted");
    if (folders > 0) c.changes.push_back(Count(folders, "folder", "folders") + " made");
    if (shortcuts > 0) c.changes.push_back(Count(shortcuts, "shortcut", "shortcuts") + " (.lnk)");
    if (!entries.empty()) c.changes.push_back(Count(entries.size(), "menu entry", "menu entries") + " of the shortcuts");
    if (values + keys > 0)
      c.changes.push_back("registry: " + Count(values, "value", "values") + " set, " + Count(keys, "key", "keys") + " made");
    if (programs > 0) c.changes.push_back(Count(programs, "program", "programs") + " started (not taken back)");
    list.push_back(std::move(c));
  }
  return list;
}

// Removes a journal that has already been marked for uninstalling. The later journals and the plan
// are built again here from what is on disk.
UninstallResult FinishUninstall(Installer& ctx, UndoJournal& journal, const UninstallProgress& progress) {
  UninstallResult result;
  result.status = UninstallResult::Status::Removed;
  const std::string title = journal.Info("title");
  const stdfs::path folder(journal.Dir());
  // A folder not named by a number gives 0, so every numbered journal above 0 that is not being
  // uninstalled counts as later.
  const unsigned long own = IsNumber(folder.filename().string()) ? std::stoul(folder.filename().string()) : 0;
  auto all = CommittedJournals(folder.parent_path().string());
  std::vector<const UndoJournal*> later;
  for (const auto& [number, j] : all)
    if (number > own && j->UninstallMode().empty()) later.push_back(j.get());
  const Plan plan = MakePlan(journal, later);
  result.notRestored = plan.conflicts;

  // The steps are the records the rollback looks at and the archives rewritten before it.
  std::size_t done = 0;
  // Example: 2 LOD edits and 10 records other than info, commit, uninstall and lodafter give a
  // total of 12 steps.
  std::size_t total = plan.lodEdits.size();
  for (const auto& r : journal.Records())
    if (r.kind != "info" && r.kind != "commit" && r.kind != "uninstall" && r.kind != "lodafter") ++total;
  // The count is clamped to total in case the rollback visits more records than were counted.
  const auto step = [&] {
    ++done;
    if (progress) progress(std::min(done, total), total);
  };

  ctx.journaled.Start(nullptr, {});
  // LOD directories are rewritten before the rollback. A failure on one archive is reported, and
  // the loop goes on with the next one.
  for (const LodEdit& e : plan.lodEdits) {
    step();
    try {
      RewriteDirectory(ctx, e);
      // The later components' kept directories lose these records too, or taking them out would
      // bring them back.
      for (const UndoJournal* l : e.later) {
        const auto k = KeptLodOf(*l, e.host);
        if (!k) continue;
        // KeptLodOf has just checked both files, so reading them again is expected to succeed.
        // Each copy is written back whole with WriteKeptFile.
        WriteKeptFile(k->beforeFile, ApplyEdit(*ReadKept(k->beforeFile, LodDataStart), e.edit));
        WriteKeptFile(k->afterFile, ApplyEdit(*ReadKept(k->afterFile, LodDataStart), e.edit));
      }
      // A note is added only when records were actually taken out or restored. The data those
      // records pointed to is not removed from the archive.
      if (!e.edit.empty())
        result.notes.push_back(ctx.fs.FromHost(e.host) + ": the directory was rewritten without the records of " +
                               title + "; their data stays in the archive as dead space");
    } catch (const InstallError& error) {
      result.notRestored.push_back(std::string("the records of ") + e.host + ": " + error.what());
    }
  }
  std::vector<std::string> programs;
  std::vector<std::string> problems;
  // The callback advances the progress and returns true for records the plan keeps. The returned
  // list names what the rollback could not put back.
  const std::vector<std::string> files = journal.Rollback(UndoOtherRecords(ctx, journal, programs, problems),
                                                          [&](const UndoJournal::Record& r) {
                                                            step();
                                                            return Skipped(plan, r);
                                                          });
  if (progress) progress(total, total);
  // Items the rollback could not restore are listed before the other problems.
  problems.insert(problems.begin(), files.begin(), files.end());
  for (const std::string& p : problems) result.notRestored.push_back(p);
  for (const std::string& p : programs) result.notRestored.push_back("a program that " + title + " started: " + p);
  for (const std::string& n : result.notes) ctx.Log(n);
  for (const std::string& p : result.notRestored) ctx.Log("Not put back: " + p);
  ctx.Log(result.notRestored.empty() ? "Removed " + title + ": the game is as it was before this component"
                                     : "Removed " + title + ", except what is listed above");
  return result;
}

// The last match wins because the journals are sorted oldest first, so the newest install of the
// title is removed. Only journals after it, and not themselves being uninstalled, count as later.
UninstallResult UninstallComponent(Installer& ctx, const std::string& title, bool force,
                                   const UninstallProgress& progress) {
  UninstallResult result;
  // If the game cannot be locked, the function returns Locked and touches nothing.
  if (!TryLockGame(ctx)) {
    result.status = UninstallResult::Status::Locked;
    return result;
  }
  RecoverInterruptedComponents(ctx);
  auto all = CommittedJournals(RootOfGame(ctx));
  std::size_t at = all.size();
  for (std::size_t i = 0; i < all.size(); ++i)
    if (all[i].second->UninstallMode().empty() && all[i].second->Info("title") == title) at = i;
  if (at == all.size()) {
    result.status = UninstallResult::Status::NotInstalled;
    return result;
  }
  UndoJournal& target = *all[at].second;
  std::vector<const UndoJournal*> later;
  for (std::size_t i = at + 1; i < all.size(); ++i)
    if (all[i].second->UninstallMode().empty()) later.push_back(all[i].second.get());
  const Plan plan = MakePlan(target, later);
  // A refused uninstall leaves the journal unmarked and the game unchanged, and returns the
  // conflicts so the caller can ask about force.
  if (!plan.conflicts.empty() && !force) {
    result.status = UninstallResult::Status::Refused;
    result.conflicts = plan.conflicts;
    return result;
  }
  ctx.Log("Removing " + title + " (" + target.Info("package") + ", installed " + target.Info("date") + ")");
  // Marked before anything changes. From then on its non-empty UninstallMode keeps it out of the
  // component list and out of other plans' later journals.
  target.MarkUninstall(force ? "force" : "plain");
  result = FinishUninstall(ctx, target, progress);
  SaveUninstallLog(ctx);
  return result;
}

// ---- The old video archive kept as its directory and the entries that were replaced -------------------

namespace {

// A move-only owner of a file descriptor that closes it on destruction. A value of -1 means none
// is held.
struct HostFd {
  int fd = -1;
  explicit HostFd(int f) : fd(f) {}
  HostFd(HostFd&& other) noexcept : fd(other.fd) { other.fd = -1; }
  HostFd(const HostFd&) = delete;
  HostFd& operator=(const HostFd&) = delete;
  ~HostFd() {
    if (fd >= 0) ::close(fd);
  }
};

// 1 MiB, the size of the blocks used to compare and copy archive data.
constexpr std::size_t CopyBlock = 1 << 20;

std::uint64_t HostSize(int fd, const std::string& path) {
  struct stat st{};
  if (::fstat(fd, &st) != 0) throw InstallError("Cannot read the size of " + path);
  return static_cast<std::uint64_t>(st.st_size);
}

// pread leaves the file position alone, so one descriptor can be read at several offsets. EINTR is
// retried, and a return of 0 means the file ended before count bytes were read.
void ReadAt(int fd, std::uint64_t offset, char* buffer, std::size_t count, const std::string& path) {
  for (std::size_t done = 0; done < count;) {
    const ssize_t n = ::pread(fd, buffer + done, count - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw InstallError("Cannot read " + path + ": it ends too early");
    done += static_cast<std::size_t>(n);
  }
}

// Writes at the current position and loops over short writes, so CopyRange's calls append one
// after another.
void WriteAll(int fd, const char* data, std::size_t count, const std::string& path) {
  for (std::size_t done = 0; done < count;) {
    const ssize_t n = ::write(fd, data + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw InstallError("Cannot write " + path + ": " + std::strerror(errno));
    done += static_cast<std::size_t>(n);
  }
}

HostFd OpenRead(const std::string& path) {
  HostFd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (f.fd < 0) throw InstallError("Cannot open " + path + ": " + std::strerror(errno));
  return f;
}

// Truncates any existing file, so a leftover from an earlier attempt is overwritten.
HostFd OpenNew(const std::string& path) {
  HostFd f(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (f.fd < 0) throw InstallError("Cannot write " + path + ": " + std::strerror(errno));
  return f;
}

void Flush(const HostFd& f, const std::string& path) {
  if (::fsync(f.fd) != 0) throw InstallError("Cannot write " + path + ": " + std::strerror(errno));
}

// Makes renames and unlinks inside the folder reach the disk. Failures are ignored.
void SyncFolder(const std::string& folder) {
  HostFd d(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (d.fd >= 0) ::fsync(d.fd);
}

// The count and directory of an open archive, with the directory read from them.
std::pair<std::string, VidDirectory> ReadVidHead(int fd, const std::string& path) {
  const std::uint64_t size = HostSize(fd, path);
  std::string head(VidCountSize, '\0');
  if (size < VidCountSize) throw InstallError("Damaged archive " + path + ": it ends before its entry count");
  ReadAt(fd, 0, head.data(), VidCountSize, path);
  const std::uint64_t dataStart = VidDataStart(GetLE32(reinterpret_cast<const std::uint8_t*>(head.data())));
  if (dataStart > size)
    throw InstallError("Damaged archive " + path + ": its directory does not fit in its " + std::to_string(size) + " bytes");
  head.resize(static_cast<std::size_t>(dataStart));
  ReadAt(fd, VidCountSize, head.data() + VidCountSize, head.size() - VidCountSize, path);
  VidDirectory d = VidDirectoryOfHead(head, size, path);
  return {std::move(head), std::move(d)};
}

// Crc(0, nullptr, 0) gives zlib's starting value. Feeding blocks in order gives the checksum of
// all of them together.
std::uint32_t Crc(std::uint32_t crc, const char* data, std::size_t count) {
  return static_cast<std::uint32_t>(::crc32(crc, reinterpret_cast<const Bytef*>(data), static_cast<uInt>(count)));
}

// Whether count bytes of a at aOffset and of b at bOffset are the same; their checksum in crc.
bool SameBytes(int a, std::uint64_t aOffset, const std::string& aPath, int b, std::uint64_t bOffset,
               const std::string& bPath, std::uint64_t count, std::uint32_t& crc, std::vector<char>& x,
               std::vector<char>& y) {
  // Compares in CopyBlock pieces and stops at the first block that differs. crc is meaningful only
  // when true is returned. x and y must each hold CopyBlock bytes.
  crc = Crc(0, nullptr, 0);
  for (std::uint64_t at = 0; at < count;) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(CopyBlock, count - at));
    ReadAt(a, aOffset + at, x.data(), n, aPath);
    ReadAt(b, bOffset + at, y.data(), n, bPath);
    if (std::memcmp(x.data(), y.data(), n) != 0) return false;
    crc = Crc(crc, x.data(), n);
    at += n;
  }
  return true;
}

// Copies count bytes of in at offset to the end of out; their checksum comes back.
std::uint32_t CopyRange(int in, std::uint64_t offset, const std::string& inPath, std::uint64_t count, int out,
                        const std::string& outPath, std::vector<char>& buffer) {
  // The block size is buffer.size(). The checksum covers every byte copied, so a caller can check
  // the copied bytes against a recorded value.
  std::uint32_t crc = Crc(0, nullptr, 0);
  for (std::uint64_t at = 0; at < count;) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), count - at));
    ReadAt(in, offset + at, buffer.data(), n, inPath);
    crc = Crc(crc, buffer.data(), n);
    WriteAll(out, buffer.data(), n, outPath);
    at += n;
  }
  return crc;
}

void WriteWhole(const std::string& path, const std::string& bytes) {
  HostFd f = OpenNew(path);
  WriteAll(f.fd, bytes.data(), bytes.size(), path);
  Flush(f, path);
}

// True when a file-level record, including lodafter, names host, or a rename has it at either end.
bool NamesFile(const UndoJournal::Record& r, const std::string& host) {
  const auto& f = r.fields;
  if (r.kind == "rename" && f.size() == 2) return f[0] == host || f[1] == host;
  static const std::set<std::string> fileKinds = {"create", "mkdir",  "replace", "remove",   "removetree",
                                                  "rmdir",  "length", "range",   "lodafter", KeptVideoRecord};
  return fileKinds.count(r.kind) != 0 && !f.empty() && f[0] == host;
}

// The list of a KeptVideoRecord: the old size, then a line for each old entry: "kept", or "new"
// and the checksum of the data taken from the archive.
struct KeptVideoList {
  std::uint64_t size = 0;
  std::vector<std::optional<std::uint32_t>> fromNew;
};

// Example: size 5000 with fromNew {nullopt, 123} gives "size 5000\nkept\nnew 123\n".
std::string ListText(const KeptVideoList& list) {
  std::string text = "size " + std::to_string(list.size) + "\n";
  for (const auto& crc : list.fromNew) text += crc ? "new " + std::to_string(*crc) + "\n" : "kept\n";
  return text;
}

// Strict parsing: any other word, or a checksum above 32 bits, gives nullopt. The number of
// entries is not checked here; UndoKeptVideoArchive compares it with the kept directory.
std::optional<KeptVideoList> ParseList(const std::string& text) {
  std::istringstream in(text);
  KeptVideoList list;
  std::string word;
  if (!(in >> word >> list.size) || word != "size") return std::nullopt;
  while (in >> word) {
    if (word == "kept") {
      list.fromNew.push_back(std::nullopt);
    } else if (word == "new") {
      std::uint64_t crc = 0;
      if (!(in >> crc) || crc > 0xFFFFFFFFu) return std::nullopt;
      list.fromNew.push_back(static_cast<std::uint32_t>(crc));
    } else {
      return std::nullopt;
    }
  }
  return list;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw InstallError("Cannot read " + path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Shrinks the kept old archive of the "replace" record at index; false when it cannot be made
// again from parts, or that would not be smaller.
bool ShrinkKeptVideo(UndoJournal& j, std::size_t index) {
  // The record is copied, not referenced, because RewriteRecord below changes the journal's
  // records.
  const UndoJournal::Record r = j.Records()[index];
  const std::string& host = r.fields[0];
  const std::string link = j.Dir() + "/" + r.fields[1];
  const HostFd old = OpenRead(link);
  const HostFd now = OpenRead(host);
  std::pair<std::string, VidDirectory> oldHead, newHead;
  try {
    oldHead = ReadVidHead(old.fd, link);
    newHead = ReadVidHead(now.fd, host);
  } catch (const InstallError&) {
    return false;  // not both readable archives: the old file stays whole
  }
  const std::string& head = oldHead.first;
  const VidDirectory& before = oldHead.second;
  const VidDirectory& after = newHead.second;
  // Only archives for which VidDataFillsArchive holds are split; otherwise the old file stays
  // whole.
  if (!VidDataFillsArchive(before)) return false;

  // Entries of the same name and length in the archive as it is now may be taken from it; what
  // can be saved at best is known before any data is read.
  const std::size_t n = before.entries.size();
  std::vector<const VidEntry*> same(n, nullptr);
  // least is the smallest the kept parts could be: the head plus every entry with no same-named,
  // same-length match now. Example: old size 10000, head 200, unmatched entries 9900 give 10100,
  // which is not smaller, so false is returned before any data is read.
  std::uint64_t least = head.size();
  for (std::size_t i = 0; i < n; ++i) {
    const VidEntry& e = before.entries[i];
    const auto it = after.byName.find(UpperAscii(e.name));
    if (it != after.byName.end() && after.entries[it->second].length == e.length) same[i] = &after.entries[it->second];
    else least += e.length;
  }
  if (least >= before.size) return false;

  KeptVideoList list;
  list.size = before.size;
  // The second pass reads data. A matched entry whose bytes now differ is kept as well.
  std::uint64_t kept = head.size();
  std::vector<char> x(CopyBlock), y(CopyBlock);
  for (std::size_t i = 0; i < n; ++i) {
    std::uint32_t crc = 0;
    if (same[i] != nullptr &&
        SameBytes(old.fd, before.entries[i].offset, link, now.fd, same[i]->offset, host, same[i]->length, crc, x, y)) {
      list.fromNew.push_back(crc);
    } else {
      list.fromNew.push_back(std::nullopt);
      kept += before.entries[i].length;
    }
  }
  // The saving is checked again, since differing bytes may have used it up.
  if (kept >= before.size) return false;

  // The parts first, each on the disk; then the record that names them; then the old file goes.
  const std::string headName = j.NewKeptFileName(), dataName = j.NewKeptFileName(), listName = j.NewKeptFileName();
  WriteWhole(j.Dir() + "/" + headName, head);
  {
    const std::string path = j.Dir() + "/" + dataName;
    HostFd out = OpenNew(path);
    for (std::size_t i = 0; i < n; ++i)
      if (!list.fromNew[i]) CopyRange(old.fd, before.entries[i].offset, link, before.entries[i].length, out.fd, path, x);
    Flush(out, path);
  }
  WriteWhole(j.Dir() + "/" + listName, ListText(list));
  SyncFolder(j.Dir());
  // The record keeps the name of the old whole file in field 1, next to the head, data and list
  // parts.
  j.RewriteRecord(index, {KeptVideoRecord, {host, r.fields[1], headName, dataName, listName}});
  if (::unlink(link.c_str()) == 0) SyncFolder(j.Dir());
  return true;
}

}  // namespace

// Only committed journals are shrunk. An archive that cannot be shrunk, so that ShrinkKeptVideo
// returns false, simply stays whole. An error is collected, and the next record is still tried.
std::vector<std::string> ShrinkKeptVideoArchives(UndoJournal& journal) {
  std::vector<std::string> problems;
  if (!journal.Committed()) return problems;
  const auto& records = journal.Records();
  for (std::size_t i = 0; i < records.size(); ++i) {
    const auto& r = records[i];
    if (r.kind != "replace" || r.fields.size() != 2 || !EndsWith(r.fields[0], ".vid")) continue;
    // Only a file the component wrote once, as a whole: the archive now is the one it left.
    bool alone = true;
    // Example: a .vid with one "replace" record and also a "range" record is not alone. In that
    // case the file now may not be the one this replace left.
    for (std::size_t k = 0; k < records.size(); ++k) alone = alone && (k == i || !NamesFile(records[k], r.fields[0]));
    std::error_code ec;
    // The whole old copy must still be in the journal folder; otherwise this record has nothing to
    // shrink.
    if (!alone || !stdfs::is_regular_file(journal.Dir() + "/" + r.fields[1], ec)) continue;
    try {
      ShrinkKeptVideo(journal, i);
    } catch (const InstallError& e) {
      problems.push_back(e.what());
      journal.RemoveStrayFiles();  // the parts written so far
    }
  }
  return problems;
}

void FinishKeptVideoShrink(UndoJournal& journal) {
  // Completes shrinks cut short after the record was rewritten. It does nothing for a journal
  // being uninstalled, whose whole old files UndoKeptVideoArchive may still need.
  if (!journal.Committed() || !journal.UninstallMode().empty()) return;
  journal.RemoveStrayFiles();
  bool removed = false;
  for (const auto& r : journal.Records()) {
    if (r.kind != KeptVideoRecord || r.fields.size() != 5) continue;
    bool parts = true;
    std::error_code ec;
    for (std::size_t i = 2; i < 5; ++i) parts = parts && stdfs::is_regular_file(journal.Dir() + "/" + r.fields[i], ec);
    const std::string link = journal.Dir() + "/" + r.fields[1];
    // The whole old file is removed only when all three parts exist, so that the archive can still
    // be rebuilt.
    if (parts && ::unlink(link.c_str()) == 0) removed = true;
  }
  if (removed) SyncFolder(journal.Dir());
}

// Returns an empty string on success, or a message naming host. The archive is rebuilt in
// host.undo and renamed over host only at the end, so host is never left half written.
std::string UndoKeptVideoArchive(const UndoJournal& journal, const UndoJournal::Record& r) {
  if (r.fields.size() != 5) return "A damaged record of the undo journal: " + r.kind;
  const std::string& host = r.fields[0];
  const std::string dir = journal.Dir() + "/";
  // The temporary file sits beside host, so the final rename stays within one file system.
  const std::string temp = host + ".undo";
  try {
    // Cut short before the old file went: it is still there whole.
    const std::string whole = dir + r.fields[1];
    std::error_code ec;
    if (stdfs::is_regular_file(whole, ec)) {
      if (::rename(whole.c_str(), host.c_str()) != 0) {
        // The journal on another file system: copied beside the archive first.
        if (errno != EXDEV || !stdfs::copy_file(whole, temp, stdfs::copy_options::overwrite_existing, ec) || ec)
          throw InstallError(std::string("it cannot be moved back: ") + std::strerror(errno));
        Flush(OpenRead(temp), temp);
        if (::rename(temp.c_str(), host.c_str()) != 0) throw InstallError(std::string("it cannot be replaced: ") + std::strerror(errno));
        ::unlink(whole.c_str());
      }
      SyncFolder(stdfs::path(host).parent_path().string());
      return {};
    }
    const std::string head = ReadAll(dir + r.fields[2]);
    const auto list = ParseList(ReadAll(dir + r.fields[4]));
    if (!list) throw InstallError("the list of its entries in the undo journal is damaged");
    const VidDirectory before = VidDirectoryOfHead(head, list->size, dir + r.fields[2]);
    // Checks that the kept head, the list and the data layout agree before anything is written.
    if (!VidDataFillsArchive(before) || before.entries.size() != list->fromNew.size() || head.size() != VidDataStart(before.entries.size()))
      throw InstallError("its kept directory does not match the list of its entries");
    const HostFd data = OpenRead(dir + r.fields[3]);
    const HostFd now = OpenRead(host);
    // The current archive's directory is used to find the entries whose data was left in it.
    const auto [nowHead, after] = ReadVidHead(now.fd, host);

    HostFd out = OpenNew(temp);
    std::vector<char> buffer(CopyBlock);
    WriteAll(out.fd, head.data(), head.size(), temp);
    std::uint64_t keptAt = 0;
    for (std::size_t i = 0; i < before.entries.size(); ++i) {
      const VidEntry& e = before.entries[i];
      if (!list->fromNew[i]) {
        // keptAt walks the data file in the same order in which ShrinkKeptVideo appended to it.
        CopyRange(data.fd, keptAt, dir + r.fields[3], e.length, out.fd, temp, buffer);
        keptAt += e.length;
        continue;
      }
      // Taken from the archive as it is now: it must still hold this entry's data unchanged.
      const auto it = after.byName.find(UpperAscii(e.name));
      const VidEntry* source = it == after.byName.end() ? nullptr : &after.entries[it->second];
      // The checksum is checked after the bytes are copied. On a mismatch the exception's handler
      // removes temp, and host is left untouched.
      if (source == nullptr || source->length != e.length ||
          CopyRange(now.fd, source->offset, host, e.length, out.fd, temp, buffer) != *list->fromNew[i])
        throw InstallError("its entry " + e.name + " is no longer the one the component left");
    }
    // Every byte of the kept data must have been used; otherwise the parts do not belong together.
    if (keptAt != HostSize(data.fd, dir + r.fields[3])) throw InstallError("the kept data of its entries does not match");
    Flush(out, temp);
    // Example: a list with size 5000 must give a rebuilt file of exactly 5000 bytes.
    if (HostSize(out.fd, temp) != list->size) throw InstallError("it would not come out at its old size");
    if (::rename(temp.c_str(), host.c_str()) != 0) throw InstallError(std::string("it cannot be replaced: ") + std::strerror(errno));
    SyncFolder(stdfs::path(host).parent_path().string());
    return {};
  } catch (const InstallError& e) {
    ::unlink(temp.c_str());
    return "Cannot put back " + host + ": " + e.what();
  }
}
