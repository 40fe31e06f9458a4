/*
 * Keeps an on-disk journal of file changes so that they can be undone. Each change is announced by
 * a tab-separated line in journal.txt, and the data it would lose is kept beside it as numbered
 * files b0, b1 and so on in the journal folder. The Before calls, RemoveFile and RemoveTree must
 * run before the change they guard, and a record that guards old data is flushed before that
 * change starts. Commit appends a commit line and closes the journal; Rollback replays the records
 * newest first and then deletes the folder. Open rebuilds records_, committed_ and the next backup
 * number from disk, while wholeKept_, lengths_ and saved_ track what this object has already
 * guarded, so that each file or byte range is kept once.
 */
#include "platform/UndoJournal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/InstallError.h"

namespace {

namespace stdfs = std::filesystem;

constexpr const char* JournalFile = "journal.txt";

std::string ErrnoText() { return std::strerror(errno); }

// Fields are free text; tabs, line ends and the escape itself are written as %XX.
std::string Escape(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (const char c : s) {
    // For example, a tab becomes %09 and a % becomes %25, so a field never holds the separators of
    // the line format.
    if (c == '%' || c == '\t' || c == '\n' || c == '\r') {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(c));
      out += hex;
    } else {
      out += c;
    }
  }
  return out;
}

std::string Unescape(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Only a % followed by two hex digits is decoded. Any other % passes through unchanged. The
    // check i + 2 < s.size() makes sure both digits exist.
    if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

bool Exists(const std::string& host) {
  struct stat st{};
  // lstat counts a symbolic link as existing even when its target is gone.
  return ::lstat(host.c_str(), &st) == 0;
}

bool IsDir(const std::string& host) {
  struct stat st{};
  // A symbolic link to a folder is not a folder here.
  return ::lstat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void SyncPath(const std::string& host, bool directory) {
  const int fd = ::open(host.c_str(), (directory ? O_RDONLY | O_DIRECTORY : O_RDONLY) | O_CLOEXEC);
  // A path that cannot be opened is skipped, and the result of fsync is not checked: this flush
  // never throws.
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

void SyncParent(const std::string& host) { SyncPath(stdfs::path(host).parent_path().string(), true); }

// Moves a file or folder; across file systems it is copied, then removed.
bool MoveHost(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) == 0) return true;
  // rename fails with EXDEV across file systems, and only then does the copy-and-remove path run.
  // Any other error fails at once.
  if (errno != EXDEV) return false;
  std::error_code ec;
  // copy_symlinks copies links as links instead of following them.
  stdfs::copy(from, to, stdfs::copy_options::recursive | stdfs::copy_options::copy_symlinks, ec);
  if (ec) return false;
  stdfs::remove_all(from, ec);
  return !ec;
}

bool IsCount(const std::string& s) {
  // Digits only, 1 to 18 of them, so stoull cannot overflow: 18 digits stay below 10^18, which is
  // less than 2^64.
  return !s.empty() && s.size() < 19 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

UndoJournal::UndoJournal(std::string dir) : dir_(std::move(dir)) {}

UndoJournal::~UndoJournal() {
  if (fd_ >= 0) ::close(fd_);
}

std::unique_ptr<UndoJournal> UndoJournal::Begin(const std::string& dir,
                                                const std::vector<std::pair<std::string, std::string>>& info) {
  std::error_code ec;
  // Parent folders are made and their errors ignored, because the mkdir below reports any failure.
  stdfs::create_directories(stdfs::path(dir).parent_path(), ec);
  // mkdir rather than create_directories, so a folder that already exists fails instead of being
  // reused. O_EXCL below does the same for journal.txt.
  if (::mkdir(dir.c_str(), 0755) != 0)
    throw InstallError("Cannot create the undo journal " + dir + ": " + ErrnoText());
  std::unique_ptr<UndoJournal> j(new UndoJournal(dir));
  // The folder's entries are not flushed yet. The first Sync flushes them once.
  j->durable_ = false;
  const std::string path = dir + "/" + JournalFile;
  j->fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0644);
  if (j->fd_ < 0) throw InstallError("Cannot create the undo journal " + path + ": " + ErrnoText());
  // The folder and its first lines reach the disk with the first record that guards old data: a
  // journal with none guards nothing a crash could lose (the write test's).
  for (const auto& [name, value] : info) j->Append("info", {name, value}, false);
  return j;
}

std::unique_ptr<UndoJournal> UndoJournal::Open(const std::string& dir) {
  std::ifstream in(dir + "/" + JournalFile, std::ios::binary);
  if (!in) throw InstallError("Cannot read the undo journal in " + dir);
  std::unique_ptr<UndoJournal> j(new UndoJournal(dir));
  std::stringstream whole;
  whole << in.rdbuf();
  const std::string text = whole.str();
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    // A line without its end was cut short by a kill: the change it announced never began.
    std::vector<std::string> parts;
    std::size_t s = start;
    // Splits the line on tabs, and the last field runs to the line end. parts always holds at
    // least the kind, even for an empty line.
    for (std::size_t t; (t = text.find('\t', s)) < end; s = t + 1) parts.push_back(Unescape(text.substr(s, t - s)));
    parts.push_back(Unescape(text.substr(s, end - s)));
    Record r{parts[0], Fields(parts.begin() + 1, parts.end())};
    if (r.kind == "commit") j->committed_ = true;
    // A field such as "b12" names a kept file. nextBackup_ ends one above the highest seen, so b3
    // and b7 give 8 and new kept files never reuse a name. At most eight digits are accepted,
    // which keeps stoul in range.
    for (const std::string& f : r.fields)
      if (f.size() > 1 && f.size() < 10 && f[0] == 'b' && std::all_of(f.begin() + 1, f.end(), ::isdigit))
        j->nextBackup_ = std::max<unsigned>(j->nextBackup_, static_cast<unsigned>(std::stoul(f.substr(1))) + 1);
    j->records_.push_back(std::move(r));
  }
  return j;
}

std::string UndoJournal::Info(const std::string& name) const {
  for (const Record& r : records_)
    if (r.kind == "info" && r.fields.size() == 2 && r.fields[0] == name) return r.fields[1];
  return {};
}

void UndoJournal::Append(const std::string& kind, const Fields& fields, bool sync) {
  if (fd_ < 0) throw InstallError("The undo journal in " + dir_ + " is closed");
  std::string line = kind;
  for (const std::string& f : fields) line += "\t" + Escape(f);
  line += "\n";
  // write may take fewer bytes than asked. The loop retries on EINTR and throws on any other error
  // or a zero write.
  for (std::size_t done = 0; done < line.size();) {
    const ssize_t n = ::write(fd_, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw InstallError("Cannot write the undo journal in " + dir_ + ": " + ErrnoText());
    done += static_cast<std::size_t>(n);
  }
  // With sync set, the line is on disk before Append returns, so the change the caller makes next
  // is already recorded.
  if (sync) Sync();
  // records_ holds the unescaped fields, as Open would read them back.
  records_.push_back({kind, fields});
}

std::string UndoJournal::NextBackup() { return "b" + std::to_string(nextBackup_++); }

// True when the whole old state of host is already guarded, because it was created, replaced or
// removed through this object. Later writes to it then need no records.
bool UndoJournal::Covered(const std::string& host) const { return wholeKept_.count(host) != 0; }

void UndoJournal::BeforeCreateFile(const std::string& host) {
  if (Covered(host)) return;
  // A file that already exists is handled as a replace that keeps a hard link, so the old data
  // survives being overwritten.
  if (Exists(host)) return BeforeReplaceFile(host, true);
  // Not flushed, since it guards no old data. Rollback deletes a created path.
  Append("create", {host}, false);
  wholeKept_.insert(host);
}

void UndoJournal::BeforeCreateDir(const std::string& host) {
  // A folder that already exists gets no record, so Rollback never removes it.
  if (Exists(host)) return;
  Append("mkdir", {host}, false);
}

void UndoJournal::BeforeReplaceFile(const std::string& host, bool keepLinked) {
  if (Covered(host)) return;
  // The two calls hand over to each other only in the case the other handles directly, so they
  // cannot loop.
  if (!Exists(host)) return BeforeCreateFile(host);
  const std::string b = NextBackup();
  const std::string kept = dir_ + "/" + b;
  // The record is flushed before the old file is kept. If a crash comes before the kept file
  // exists, Rollback's Exists check skips the record.
  Append("replace", {host, b}, true);
  bool ok;
  if (keepLinked) {
    // A second name for the old file: the rename that follows replaces the name, not the data.
    ok = ::link(host.c_str(), kept.c_str()) == 0;
    if (!ok) {
      // When a hard link cannot be made, a flushed copy keeps the old bytes instead.
      std::error_code ec;
      ok = stdfs::copy_file(host, kept, ec) && !ec;
      if (ok) SyncPath(kept, false);
    }
  } else {
    // Without keepLinked the old file is moved away, which frees its name for the new one.
    ok = MoveHost(host, kept);
  }
  if (!ok) throw InstallError("Cannot keep the old file " + host + " in the undo journal: " + ErrnoText());
  // Flushes the journal folder so that the kept file's entry survives a crash.
  SyncPath(dir_, true);
  wholeKept_.insert(host);
}

bool UndoJournal::RemoveFile(const std::string& host) {
  // Returns false, with nothing recorded, for a missing path or a folder.
  if (!Exists(host) || IsDir(host)) return false;
  if (Covered(host)) {
    // New in this journal, or its old content is kept already.
    if (::unlink(host.c_str()) != 0) return false;
    return true;
  }
  // Otherwise the file is moved into the journal instead of being deleted, so Rollback can move it
  // back.
  const std::string b = NextBackup();
  Append("remove", {host, b}, true);
  if (!MoveHost(host, dir_ + "/" + b)) return false;
  SyncPath(dir_, true);
  wholeKept_.insert(host);
  return true;
}

bool UndoJournal::RemoveTree(const std::string& host) {
  if (!IsDir(host)) return false;
  const std::string b = NextBackup();
  // The whole folder is moved into the journal. Rollback puts it back only when nothing has taken
  // its place.
  Append("removetree", {host, b}, true);
  if (!MoveHost(host, dir_ + "/" + b)) return false;
  SyncPath(dir_, true);
  return true;
}

void UndoJournal::BeforeRemoveDir(const std::string& host) {
  // Only the name is recorded. Rollback remakes the folder, empty.
  if (IsDir(host)) Append("rmdir", {host}, false);
}

void UndoJournal::BeforeRename(const std::string& from, const std::string& to) {
  Append("rename", {from, to}, false);
  // Coverage follows the file to its new name, so writes after renaming a created or kept file
  // need no range records.
  if (wholeKept_.erase(from) != 0) wholeKept_.insert(to);
}

void UndoJournal::SaveLength(const std::string& host) {
  // The length is recorded, flushed, once per file for this object, so Rollback can cut appended
  // bytes away. stat here follows symbolic links.
  if (lengths_.count(host) != 0) return;
  struct stat st{};
  if (::stat(host.c_str(), &st) != 0) throw InstallError("Cannot read the length of " + host + ": " + ErrnoText());
  const auto length = static_cast<std::uint64_t>(st.st_size);
  Append("length", {host, std::to_string(length)}, true);
  lengths_[host] = length;
}

void UndoJournal::BeforeWrite(const std::string& host, std::uint64_t offset, std::uint64_t count) {
  if (Covered(host) || count == 0) return;
  SaveLength(host);
  const std::uint64_t old = lengths_[host];
  if (offset >= old) return;  // appended bytes go when the length is put back
  // For example, with an old length of 100 and a write of 50 bytes at 80, only 80 to 100 is kept;
  // 100 to 130 goes when the length is restored.
  const std::uint64_t end = std::min(old, offset + count);
  // Only what no earlier range kept: a range is saved once, with the bytes as they were first.
  auto& ranges = saved_[host];
  // missing starts as the one range and loses every overlap with a saved range. For example, a
  // saved range of 10 to 20 and a write over 0 to 30 leave 0 to 10 and 20 to 30.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> missing{{offset, end}};
  for (const auto& [a, z] : ranges) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> next;
    for (const auto& [m, n] : missing) {
      if (z <= m || a >= n) {
        next.push_back({m, n});
        continue;
      }
      if (m < a) next.push_back({m, a});
      if (z < n) next.push_back({z, n});
    }
    missing = std::move(next);
  }
  if (missing.empty()) return;
  const int src = ::open(host.c_str(), O_RDONLY | O_CLOEXEC);
  if (src < 0) throw InstallError("Cannot read " + host + " for the undo journal: " + ErrnoText());
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closeSrc{src};
  std::vector<char> buffer(64 * 1024);
  for (const auto& [m, n] : missing) {
    // Each missing piece gets its own kept file and its own range record.
    const std::string b = NextBackup();
    const std::string kept = dir_ + "/" + b;
    const int dst = ::open(kept.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (dst < 0) throw InstallError("Cannot write the undo journal in " + dir_ + ": " + ErrnoText());
    Closer closeDst{dst};
    for (std::uint64_t at = m; at < n;) {
      const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), n - at));
      const ssize_t got = ::pread(src, buffer.data(), want, static_cast<off_t>(at));
      // A zero read, when the file is now shorter than the range, throws like an error.
      if (got <= 0) throw InstallError("Cannot read " + host + " for the undo journal: " + ErrnoText());
      if (::write(dst, buffer.data(), static_cast<std::size_t>(got)) != got)
        throw InstallError("Cannot write the undo journal in " + dir_ + ": " + ErrnoText());
      at += static_cast<std::uint64_t>(got);
    }
    // The kept bytes reach the disk before the record that names them, and that record before the
    // write it guards.
    if (::fdatasync(dst) != 0) throw InstallError("Cannot write the undo journal in " + dir_ + ": " + ErrnoText());
    Append("range", {host, std::to_string(m), std::to_string(n - m), b}, true);
    // saved_ grows only after the record is on disk.
    ranges.push_back({m, n});
  }
}

void UndoJournal::BeforeTruncate(const std::string& host, std::uint64_t size) {
  if (Covered(host)) return;
  SaveLength(host);
  const std::uint64_t old = lengths_[host];
  // Shrinking is guarded as a write over the bytes cut off. For example, going from 100 to 40
  // keeps 40 to 100. Growing needs only the length.
  if (size < old) BeforeWrite(host, size, old - size);
}

void UndoJournal::Note(const std::string& kind, const Fields& fields, bool guardsOldData) {
  // Records a line of any kind chosen by the caller. Rollback hands kinds it does not handle to
  // undoOther. guardsOldData decides whether the line is flushed.
  Append(kind, fields, guardsOldData);
}

void UndoJournal::Sync() {
  if (fd_ >= 0 && ::fdatasync(fd_) != 0) throw InstallError("Cannot write the undo journal in " + dir_ + ": " + ErrnoText());
  // The first flush also flushes the journal folder and its parent, so the folder and the
  // journal.txt entry survive a crash. Later flushes skip this.
  if (!durable_) {
    SyncParent(dir_);
    SyncPath(dir_, true);
    durable_ = true;
  }
}

std::uint64_t UndoJournal::KeptBytes() const {
  std::uint64_t total = 0;
  std::error_code ec;
  // Sums the sizes of the regular files below the journal folder other than journal.txt.
  for (const auto& e : stdfs::recursive_directory_iterator(dir_, ec)) {
    std::error_code e2;
    if (e.is_regular_file(e2) && e.path().filename() != JournalFile) total += e.file_size(e2);
  }
  return total;
}

void UndoJournal::KeepCopy(const std::string& kind, const std::string& host, std::uint64_t offset,
                           std::uint64_t count) {
  // Copies count bytes from offset into a new kept file, read into memory at once and flushed,
  // then appends a flushed record of the given kind naming host and the kept file.
  const std::string b = NextBackup();
  const std::string kept = dir_ + "/" + b;
  std::ifstream in(host, std::ios::binary);
  std::string bytes(static_cast<std::size_t>(count), '\0');
  if (!in.seekg(static_cast<std::streamoff>(offset)) || !in.read(bytes.data(), static_cast<std::streamsize>(count)))
    throw InstallError("Cannot read " + host + " for the undo journal");
  const int dst = ::open(kept.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (dst < 0) throw InstallError("Cannot write the undo journal in " + dir_ + ": " + ErrnoText());
  const bool ok = ::write(dst, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) && ::fdatasync(dst) == 0;
  ::close(dst);
  if (!ok) throw InstallError("Cannot write the undo journal in " + dir_ + ": " + ErrnoText());
  Append(kind, {host, b}, true);
}

void UndoJournal::MarkUninstall(const std::string& mode) {
  // After Commit has closed the journal, journal.txt is reopened for appending. There is no
  // O_CREAT, so the file must already exist.
  if (fd_ < 0) {
    const std::string path = dir_ + "/" + JournalFile;
    fd_ = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd_ < 0) throw InstallError("Cannot write the undo journal " + path + ": " + ErrnoText());
  }
  Append("uninstall", {mode}, true);
}

std::string UndoJournal::UninstallMode() const {
  for (const Record& r : records_)
    if (r.kind == "uninstall") return r.fields.empty() || r.fields[0].empty() ? "plain" : r.fields[0];
  return {};
}

void UndoJournal::Commit() {
  Append("commit", {}, true);
  committed_ = true;
  ::close(fd_);
  fd_ = -1;
}

std::vector<std::string> UndoJournal::Rollback(const std::function<void(const Record&)>& undoOther,
                                               const std::function<bool(const Record&)>& skip) {
  std::vector<std::string> problems;
  const auto problem = [&](const std::string& what, const std::string& host) {
    problems.push_back("Cannot " + what + " " + host + ": " + ErrnoText());
  };
  // What the undo changed, to be flushed before the journal goes: the folders whose entries it
  // made, removed or renamed, and the files it put back. Only these, not every file system's
  // pending writes (sync), which on a busy machine can take seconds.
  std::set<std::string> folders;
  std::set<std::string> files;
  const auto touched = [&](const std::string& host) { folders.insert(stdfs::path(host).parent_path().string()); };
  // Newest first, so each record sees the host as the later changes left it once those are undone.
  // A length record precedes its ranges, so it is undone after them.
  for (auto it = records_.rbegin(); it != records_.rend(); ++it) {
    const Record& r = *it;
    const Fields& f = r.fields;
    const auto kept = [&](std::size_t i) { return dir_ + "/" + f[i]; };
    // These kinds record no change to undo.
    if (r.kind == "info" || r.kind == "commit" || r.kind == "uninstall" || r.kind == "lodafter") continue;
    if (skip && skip(r)) continue;
    // A length or range whose offset field is not a plain count is reported and skipped instead of
    // being passed to stoull.
    if ((r.kind == "length" && f.size() == 2 && !IsCount(f[1])) || (r.kind == "range" && f.size() == 4 && !IsCount(f[1]))) {
      problems.push_back("A damaged record of the undo journal: " + r.kind + " " + f[0]);
      continue;
    }
    if (r.kind == "create" && f.size() == 1) {
      touched(f[0]);
      // A created path that is now a folder is removed only when it is empty, and without a report
      // otherwise.
      if (IsDir(f[0])) {
        ::rmdir(f[0].c_str());
      } else if (Exists(f[0]) && ::unlink(f[0].c_str()) != 0) {
        problem("delete", f[0]);
      }
    } else if (r.kind == "mkdir" && f.size() == 1) {
      touched(f[0]);
      if (IsDir(f[0]) && ::rmdir(f[0].c_str()) != 0) problem("remove the folder", f[0]);
    } else if ((r.kind == "replace" || r.kind == "remove") && f.size() == 2) {
      touched(f[0]);
      files.insert(f[0]);  // moved back, or copied back from another file system
      // A missing kept file means the old file was never moved, so there is nothing to put back.
      if (Exists(kept(1)) && !MoveHost(kept(1), f[0])) problem("put back", f[0]);
    } else if (r.kind == "removetree" && f.size() == 2) {
      touched(f[0]);
      // A path that exists again blocks the move back and is reported.
      if (Exists(kept(1)) && (Exists(f[0]) || !MoveHost(kept(1), f[0]))) problem("put back the folder", f[0]);
    } else if (r.kind == "rmdir" && f.size() == 1) {
      touched(f[0]);
      if (!IsDir(f[0]) && ::mkdir(f[0].c_str(), 0755) != 0) problem("make the folder", f[0]);
    } else if (r.kind == "rename" && f.size() == 2) {
      touched(f[0]);
      touched(f[1]);
      // Runs only when the new name exists and the old one is free, so a rename that never
      // happened is left alone.
      if (Exists(f[1]) && !Exists(f[0]) && ::rename(f[1].c_str(), f[0].c_str()) != 0) problem("rename back", f[1]);
    } else if (r.kind == "length" && f.size() == 2) {
      // truncate restores the saved length, which also grows a file that has since become shorter.
      // The file is flushed when that succeeds.
      if (Exists(f[0]) && ::truncate(f[0].c_str(), static_cast<off_t>(std::stoull(f[1]))) != 0) problem("cut back", f[0]);
      else SyncPath(f[0], false);
    } else if (r.kind == "range" && f.size() == 4) {
      std::ifstream in(kept(3), std::ios::binary);
      if (!in) continue;  // never saved: the write it guarded never began
      std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      const int fd = ::open(f[0].c_str(), O_WRONLY | O_CLOEXEC);
      // The kept bytes go back at their original offset and are flushed before the next record.
      if (fd < 0 || ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(std::stoull(f[1]))) !=
                        static_cast<ssize_t>(bytes.size()) || ::fsync(fd) != 0)
        problem("write back", f[0]);
      if (fd >= 0) ::close(fd);
    } else {
      // Kinds this class does not handle, such as those from Note, go to the caller.
      undoOther(r);
    }
  }
  // The files put back reach the disk before the journal that could redo this is gone.
  for (const std::string& file : files)
    if (Exists(file) && !IsDir(file)) SyncPath(file, false);
  for (const std::string& folder : folders) SyncPath(folder.empty() ? "/" : folder, true);
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  std::error_code ec;
  // The journal folder goes last, together with any kept file that was not put back. problems
  // lists each step that failed.
  stdfs::remove_all(dir_, ec);
  return problems;
}

// ---- Kept files made smaller after commit -------------------------------------------------------------

std::string UndoJournal::NewKeptFileName() { return NextBackup(); }

void UndoJournal::RewriteRecord(std::size_t index, const Record& r) {
  // Only on a closed journal, after Commit and before MarkUninstall, and only for a record that
  // exists.
  if (fd_ >= 0 || index >= records_.size()) throw InstallError("The undo journal in " + dir_ + " cannot be rewritten now");
  const std::string path = dir_ + "/" + JournalFile;
  std::ifstream in(path, std::ios::binary);
  if (!in) throw InstallError("Cannot read the undo journal in " + dir_);
  std::stringstream whole;
  whole << in.rdbuf();
  const std::string text = whole.str();
  // The line of the record: records are the text's whole lines, in order.
  std::size_t start = 0;
  // Finds the record's line by counting newlines, which relies on journal.txt still matching
  // records_.
  for (std::size_t i = 0; i < index; ++i) {
    start = text.find('\n', start);
    if (start == std::string::npos) throw InstallError("The undo journal in " + dir_ + " changed while it was rewritten");
    ++start;
  }
  const std::size_t end = text.find('\n', start);
  // The line must still begin with the record's kind and a tab, as a check that the file has not
  // changed since it was read.
  if (end == std::string::npos || text.compare(start, records_[index].kind.size() + 1, records_[index].kind + "\t") != 0)
    throw InstallError("The undo journal in " + dir_ + " changed while it was rewritten");
  std::string line = r.kind;
  for (const std::string& f : r.fields) line += "\t" + Escape(f);
  // text.substr(end) keeps the newline that ended the old line.
  const std::string rewritten = text.substr(0, start) + line + text.substr(end);

  // Written to a temporary file, flushed and then renamed over journal.txt, so a crash leaves
  // either the old journal or the new one whole.
  const std::string temp = path + ".new";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw InstallError("Cannot write the undo journal in " + dir_ + ": " + ErrnoText());
  bool ok = true;
  for (std::size_t done = 0; ok && done < rewritten.size();) {
    const ssize_t n = ::write(fd, rewritten.data() + done, rewritten.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<std::size_t>(n);
  }
  ok = ok && ::fdatasync(fd) == 0;
  ::close(fd);
  if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
    const std::string why = ErrnoText();
    ::unlink(temp.c_str());
    throw InstallError("Cannot write the undo journal in " + dir_ + ": " + why);
  }
  SyncPath(dir_, true);
  // records_ changes only after the new file is in place.
  records_[index] = r;
}

void UndoJournal::RemoveStrayFiles() {
  // Only on a committed journal: removes the b-numbered files that no record's field names, and
  // any leftover journal.txt.new.
  if (!committed_) return;
  std::set<std::string> named;
  for (const Record& r : records_)
    for (const std::string& f : r.fields) named.insert(f);
  std::vector<stdfs::path> stray;
  std::error_code ec;
  for (const auto& e : stdfs::directory_iterator(dir_, ec)) {
    const std::string name = e.path().filename().string();
    const bool kept = name.size() > 1 && name[0] == 'b' && IsCount(name.substr(1));
    if ((kept && named.count(name) == 0) || name == std::string(JournalFile) + ".new") stray.push_back(e.path());
  }
  // Collected first and removed afterwards, not during iteration.
  for (const auto& p : stray) stdfs::remove(p, ec);
  if (!stray.empty()) SyncPath(dir_, true);
}
