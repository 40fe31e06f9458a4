// Crash consistency of everything the installer rewrites in the game and the prefix: a LOD archive
// gaining members, the VID archive rewritten beside itself and a registry file. Each operation runs
// in a child process that this test traces; the child is killed with SIGKILL right before or right
// after its Nth file-changing system call (write, flush, truncate, rename, copy, delete), for every N
// the operation makes on files. A large write is also cut at a page boundary before the kill, as the
// kernel does when a fatal signal arrives in the middle of it. After each kill the file must be the
// old one or the new one, readable in full.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <elf.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/ActionScript.h"
#include "app/Installer.h"
#include "install/ComponentTransaction.h"
#include "install/InstallWindow.h"
#include "install/Uninstall.h"
#include "platform/GameLock.h"
#include "platform/HostPlatform.h"
#include "support/PrefixSnapshot.h"
#include "support/ScriptedScreen.h"
#include "platform/LinuxFileSystem.h"
#include "platform/WineRegistry.h"
#include "support/LocalInstaller.h"
#include "support/LodBuilder.h"
#include "support/Noise.h"
#include "support/Rar4Writer.h"
#include "support/TempDir.h"
#include "support/VidBuilder.h"

namespace fs = std::filesystem;

namespace {

// ---- Tracing a child and killing it at a system call -------------------------------------------

bool ChangesFiles(std::uint64_t nr) {
  static const std::set<std::uint64_t> calls = {
    SYS_write, SYS_pwrite64, SYS_writev, SYS_pwritev, SYS_fsync, SYS_fdatasync, SYS_ftruncate,
    SYS_renameat, SYS_renameat2, SYS_copy_file_range, SYS_unlinkat, SYS_sync_file_range,
#ifdef SYS_rename
    SYS_rename,
#endif
#ifdef SYS_unlink
    SYS_unlink,
#endif
#ifdef SYS_sendfile
    SYS_sendfile,
#endif
  };
  return calls.count(nr) != 0;
}

enum class Cut {
  Before,     // the call never runs
  After,      // the call ran in full
  TornEarly,  // a write stops at the first page boundary of the file, then the kill
  TornLate,   // a write stops at the last page boundary before its end, then the kill
};

const char* CutName(Cut c) {
  switch (c) {
    case Cut::Before: return "before";
    case Cut::After: return "after";
    case Cut::TornEarly: return "torn early in";
    case Cut::TornLate: return "torn late in";
  }
  return "?";
}

struct Call {
  std::uint64_t nr = 0;
  std::uint64_t bytes = 0;  // what a write asks for
  std::uint64_t tearEarly = 0, tearLate = 0;  // byte counts a torn write stops at; 0: not a write that spans pages
};

struct Traced {
  bool ptraceRefused = false;
  bool killed = false;
  int exitCode = -1;
  std::vector<Call> calls;  // the counted calls, up to the kill
};

#if defined(__x86_64__) || defined(__aarch64__)
constexpr bool CanTear = true;

// Sets argument `index` of the system call a stopped thread is entering.
bool SetSyscallArg(pid_t tid, int index, std::uint64_t value) {
#if defined(__x86_64__)
  user_regs_struct regs{};
  if (ptrace(PTRACE_GETREGS, tid, nullptr, &regs) != 0) return false;
  unsigned long long* slots[] = {&regs.rdi, &regs.rsi, &regs.rdx, &regs.r10, &regs.r8, &regs.r9};
  *slots[index] = value;
  return ptrace(PTRACE_SETREGS, tid, nullptr, &regs) == 0;
#else
  user_regs_struct regs{};
  iovec io{&regs, sizeof regs};
  if (ptrace(PTRACE_GETREGSET, tid, reinterpret_cast<void*>(NT_PRSTATUS), &io) != 0) return false;
  regs.regs[index] = value;
  return ptrace(PTRACE_SETREGSET, tid, reinterpret_cast<void*>(NT_PRSTATUS), &io) == 0;
#endif
}
#else
constexpr bool CanTear = false;
bool SetSyscallArg(pid_t, int, std::uint64_t) { return false; }
#endif

// The descriptor a file-changing call works on, when it has one.
std::optional<std::uint64_t> TargetDescriptor(std::uint64_t nr, const std::uint64_t* args) {
  if (nr == SYS_copy_file_range) return args[2];
  if (nr == SYS_write || nr == SYS_pwrite64 || nr == SYS_writev || nr == SYS_pwritev || nr == SYS_fsync ||
      nr == SYS_fdatasync || nr == SYS_ftruncate || nr == SYS_sync_file_range)
    return args[0];
#ifdef SYS_sendfile
  if (nr == SYS_sendfile) return args[0];
#endif
  return std::nullopt;
}

// Whether a descriptor of a traced thread is a file in a folder (not a pipe or a socket, which the
// sanitizers' own checks write to).
bool IsFolderFile(pid_t tid, std::uint64_t fd) {
  char target[512] = {};
  const std::string link = "/proc/" + std::to_string(tid) + "/fd/" + std::to_string(fd);
  return ::readlink(link.c_str(), target, sizeof target - 1) > 0 && target[0] == '/';
}

// The file position of a descriptor of a traced thread.
std::optional<std::uint64_t> FilePosition(pid_t tid, std::uint64_t fd) {
  std::ifstream in("/proc/" + std::to_string(tid) + "/fdinfo/" + std::to_string(fd));
  std::string key;
  std::uint64_t value = 0;
  while (in >> key >> value)
    if (key == "pos:") return value;
  return std::nullopt;
}

// Where a write of `count` bytes at `position` is cut: the first and last page boundaries inside it.
void TearPoints(Call& call, std::uint64_t position, std::uint64_t count) {
  constexpr std::uint64_t page = 4096;
  const std::uint64_t first = page - position % page;
  const std::uint64_t last = (position + count - 1) / page * page - position;
  if (first >= count || last == 0) return;
  call.tearEarly = first;
  call.tearLate = last;
}

// Runs op in a traced child. With killAt (from 1), kills the child at that counted call.
// With another signal than SIGKILL, that signal is sent instead and the child goes on to its end.
Traced RunTraced(const std::function<void()>& op, std::size_t killAt = 0, Cut cut = Cut::Before, int signal = SIGKILL) {
  Traced result;
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(99);
    ::raise(SIGSTOP);
    int code = 0;
    try {
      op();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "operation failed: %s\n", e.what());
      code = 3;
    }
    ::_exit(code);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status)) {
    result.ptraceRefused = WEXITSTATUS(status) == 99;
    result.exitCode = WEXITSTATUS(status);
    return result;
  }
  ptrace(PTRACE_SETOPTIONS, pid, nullptr,
         reinterpret_cast<void*>(PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL | PTRACE_O_TRACECLONE));
  ptrace(PTRACE_SYSCALL, pid, nullptr, nullptr);
  std::map<pid_t, std::size_t> pending;  // thread -> the counted call it is in
  bool killSent = false;
  auto killNow = [&] {
    ::kill(pid, signal);
    killSent = true;
  };
  for (;;) {
    const pid_t tid = ::waitpid(-1, &status, __WALL);
    if (tid < 0) break;
    if (WIFEXITED(status) || WIFSIGNALED(status)) {
      if (tid != pid) continue;
      result.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL && killSent;
      if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
      break;
    }
    if (!WIFSTOPPED(status)) continue;
    const int sig = WSTOPSIG(status);
    int inject = 0;
    if (sig == (SIGTRAP | 0x80) && !killSent) {
      __ptrace_syscall_info info{};
      if (ptrace(PTRACE_GET_SYSCALL_INFO, tid, reinterpret_cast<void*>(sizeof info), &info) > 0) {
        const auto fd = info.op == PTRACE_SYSCALL_INFO_ENTRY ? TargetDescriptor(info.entry.nr, info.entry.args)
                                                               : std::nullopt;
        if (info.op == PTRACE_SYSCALL_INFO_ENTRY && ChangesFiles(info.entry.nr) && (!fd || IsFolderFile(tid, *fd))) {
          Call call;
          call.nr = info.entry.nr;
          if (info.entry.nr == SYS_write || info.entry.nr == SYS_pwrite64) call.bytes = info.entry.args[2];
          const std::uint64_t count = info.entry.args[2];
          std::optional<std::uint64_t> position;
          if (info.entry.nr == SYS_write) position = FilePosition(tid, info.entry.args[0]);
          if (info.entry.nr == SYS_pwrite64) position = info.entry.args[3];
          if (position && count > 0) TearPoints(call, *position, count);
          result.calls.push_back(call);
          pending[tid] = result.calls.size();
          if (result.calls.size() == killAt) {
            if (cut == Cut::Before) {
              killNow();
            } else if (cut == Cut::TornEarly || cut == Cut::TornLate) {
              const std::uint64_t shorter = cut == Cut::TornEarly ? call.tearEarly : call.tearLate;
              if (shorter == 0 || !SetSyscallArg(tid, 2, shorter)) killNow();
            }
          }
        } else if (info.op == PTRACE_SYSCALL_INFO_EXIT) {
          const auto it = pending.find(tid);
          if (it != pending.end()) {
            if (it->second == killAt && cut != Cut::Before) killNow();
            pending.erase(it);
          }
        }
      }
    } else if (sig == SIGTRAP || sig == SIGSTOP || (sig == (SIGTRAP | 0x80))) {
      // clone events, the first stop of a new thread, stops after the kill was sent
    } else {
      inject = sig;
    }
    ptrace(PTRACE_SYSCALL, tid, nullptr, reinterpret_cast<void*>(static_cast<long>(inject)));
  }
  return result;
}

// Runs op in a plain child and kills it after `delay` (it may have finished by then).
void RunKilledAfter(const std::function<void()>& op, std::chrono::microseconds delay) {
  int ready[2];
  if (::pipe(ready) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ready[0]);
    (void)!::write(ready[1], "r", 1);
    try {
      op();
    } catch (...) {
      ::_exit(3);
    }
    ::_exit(0);
  }
  ::close(ready[1]);
  char c;
  (void)!::read(ready[0], &c, 1);
  ::close(ready[0]);
  std::this_thread::sleep_for(delay);
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

// How long op takes in a plain child.
std::chrono::microseconds Duration(const std::function<void()>& op) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    try {
      op();
    } catch (...) {
      ::_exit(3);
    }
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
}

// ---- One operation under every kill point --------------------------------------------------------

// A file's state after a kill: the number of the operation's steps it shows (0: the old file; the
// last: the new one), or nothing when it is broken.
struct State {
  std::optional<int> step;
  std::string detail;  // why it is broken
};

struct Scenario {
  std::function<void()> prepare;  // puts the old files in place
  std::function<void()> operate;  // runs in the child
  std::function<State()> check;   // after the child ended
  int steps = 1;                  // states the file may show after 0: one per atomic step
};

struct Tally {
  std::size_t calls = 0;
  std::size_t killPoints = 0;
  std::map<int, std::size_t> seen;  // step -> kill points that left it
};

// Kills the operation at every counted call (before, after, and torn where the call is a write
// spanning pages) and checks the file each time; the step shown never goes back as N grows.
Tally KillEverywhere(const Scenario& s) {
  Tally tally;
  s.prepare();
  const Traced counting = RunTraced(s.operate);
  if (counting.ptraceRefused) return tally;
  EXPECT_EQ(counting.exitCode, 0) << "the operation fails without a kill";
  const State done = s.check();
  EXPECT_EQ(done.step, std::optional<int>(s.steps)) << "the operation does not give the new file: " << done.detail;
  tally.calls = counting.calls.size();

  int last = 0;
  for (std::size_t n = 1; n <= counting.calls.size(); ++n) {
    const Call& call = counting.calls[n - 1];
    for (Cut cut : {Cut::Before, Cut::After, Cut::TornEarly, Cut::TornLate}) {
      if ((cut == Cut::TornEarly || cut == Cut::TornLate) && (!CanTear || call.tearEarly == 0)) continue;
      s.prepare();
      const Traced run = RunTraced(s.operate, n, cut);
      EXPECT_TRUE(run.killed) << "kill " << CutName(cut) << " call " << n << " (syscall " << call.nr
                              << ") did not happen: the run differs from the counting run";
      ++tally.killPoints;
      const State st = s.check();
      ++tally.seen[st.step.value_or(-1)];
      EXPECT_TRUE(st.step.has_value()) << "killed " << CutName(cut) << " call " << n << " of "
                                       << counting.calls.size() << " (syscall " << call.nr
                                       << "): the file is broken: " << st.detail;
      if (!st.step) continue;
      if (cut == Cut::Before || cut == Cut::After) {
        EXPECT_GE(*st.step, last) << "killed " << CutName(cut) << " call " << n
                                  << ": the file went back to an earlier state";
        last = std::max(last, *st.step);
      }
    }
  }
  return tally;
}

// Kills at random times, spread over the operation's untraced duration: any moment must leave the
// old or the new file. The seed is fixed; the timing is not, so these only add moments that the
// counted kill points cannot reach (inside a call), and never change what is required.
void KillAtRandom(const Scenario& s, int times) {
  s.prepare();
  const auto span = Duration(s.operate);
  std::mt19937 random(20261213);
  std::uniform_int_distribution<long> pick(0, std::max<long>(1, static_cast<long>(span.count() * 12 / 10)));
  for (int i = 0; i < times; ++i) {
    s.prepare();
    const std::chrono::microseconds delay(pick(random));
    RunKilledAfter(s.operate, delay);
    const State st = s.check();
    EXPECT_TRUE(st.step.has_value()) << "killed after " << delay.count() << " us of about " << span.count()
                                     << " us: the file is broken: " << st.detail;
  }
}

void Report(const char* what, const Tally& t) {
  std::string seen;
  for (const auto& [step, count] : t.seen) seen += " step " + std::to_string(step) + ": " + std::to_string(count) + ";";
  std::printf("%s: %zu file-changing calls, %zu kill points;%s\n", what, t.calls, t.killPoints, seen.c_str());
}

#define SKIP_WITHOUT_PTRACE(tally)                                                      \
  if ((tally).calls == 0 && (tally).killPoints == 0) GTEST_SKIP() << "ptrace is not allowed here"

using Contents = std::vector<std::pair<std::string, std::string>>;

// ---- LOD -----------------------------------------------------------------------------------------

struct LodCase {
  TempDir dir;
  fs::path temp = dir.path() / "temp";
  fs::path archiveHost = dir.path() / "game" / "Data" / "V3Bitmap.lod";
  // Enough members for the directory to span several pages, so that a write of it cut at a page
  // boundary leaves old records behind new ones.
  std::vector<LodMember> oldMembers = OldMembers();
  // The add list and the unpacked files: a new member, a replaced one, one stored uncompressed.
  Contents added = {{"B.TXT", Noise(12000, 2)}, {"A.PCX", Noise(5000, 3)}, {"D.MSK", Noise(6000, 4)}};
  std::string oldBytes = BuildLod(oldMembers);
  Contents oldContents, newContents;

  static std::vector<LodMember> OldMembers() {
    std::vector<LodMember> m = {{"A.PCX", Noise(3000, 1)}, {"C.DEF", std::string(9000, 'c')}};
    for (int i = 0; i < 400; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "F%03d.DAT", i);
      m.push_back({name, "filler " + std::to_string(i)});
    }
    m.push_back({"Z.TXT", "last"});
    return m;
  }

  LodCase() {
    fs::create_directories(temp);
    fs::create_directories(archiveHost.parent_path());
    for (const auto& m : oldMembers) oldContents.emplace_back(m.name, m.content);
    std::map<std::string, std::string> merged(oldContents.begin(), oldContents.end());
    for (const auto& [name, content] : added) merged[name] = content;
    newContents.assign(merged.begin(), merged.end());
  }

  void Prepare() const {
    for (const auto& e : fs::directory_iterator(archiveHost.parent_path())) fs::remove(e.path());
    WriteHostFile(archiveHost, oldBytes);
    for (const auto& [name, content] : added) WriteHostFile(temp / name, content);
  }

  // One installer over the game, as a run would have it; list: the add list (empty: a run that
  // only opens the archive).
  void Add(const std::vector<std::string>& list) const {
    LocalInstaller local;
    LinuxFileSystem& lfs = local.lfs;
    Installer& ctx = local.ctx;
    ctx.state.TempPath = lfs.FromHost(temp.string()) + "\\";
    ctx.state.GamePath() = lfs.FromHost((dir.path() / "game").string()) + "\\";
    TBulwixInstall win(ctx);
    for (const auto& n : list) win.ListBox3.Items.Add(n);
    win.AddToLoD(ctx.state.GamePath() + "Data\\V3Bitmap.lod");
  }
  void Operate() const {
    std::vector<std::string> list;
    for (const auto& a : added) list.push_back(a.first);
    Add(list);
  }

  static std::optional<Contents> Read(const std::string& bytes, std::string& why) {
    try {
      Contents out;
      for (const auto& r : ReadLod(bytes).records) out.emplace_back(r.name, LodMemberContent(bytes, r));
      return out;
    } catch (const std::exception& e) {
      why = e.what();
      return std::nullopt;
    }
  }

  fs::path JournalHost() const { return archiveHost.string() + ".dir"; }
  mutable std::size_t repaired = 0;  // kills that left a broken directory which the next run wrote again

  // The archive as the kill left it; when a directory journal was left beside it, as the next run
  // (an AddToLoD with nothing to add) leaves it.
  State Check() const {
    const State left = Classify();
    if (!fs::exists(JournalHost())) return left;
    try {
      Add({});
    } catch (const std::exception& e) {
      return {std::nullopt, std::string("the next run fails: ") + e.what()};
    }
    if (fs::exists(JournalHost())) return {std::nullopt, "the next run leaves the journal"};
    const State next = Classify();
    if (!left.step && next.step) ++repaired;
    return next;
  }

  State Classify() const {
    const std::string bytes = ReadHostFile(archiveHost);
    State st;
    const auto contents = Read(bytes, st.detail);
    if (!contents) return st;
    if (*contents == oldContents) {
      // Old: the header and directory exactly as they were; only dead space may follow the data.
      if (bytes.compare(0, LodDataStart, oldBytes, 0, LodDataStart) != 0 || bytes.compare(0, oldBytes.size(), oldBytes) != 0)
        st.detail = "the old members read back, but the old bytes were changed";
      else st.step = 0;
    } else if (*contents == newContents) {
      st.step = 1;
    } else {
      st.detail = "its " + std::to_string(contents->size()) + " members are neither the old nor the new ones";
    }
    return st;
  }

  Scenario Make() const {
    return {[this] { Prepare(); }, [this] { Operate(); }, [this] { return Check(); }, 1};
  }
};

// ---- VID -----------------------------------------------------------------------------------------

struct VidCase {
  TempDir dir;
  fs::path temp = dir.path() / "temp";
  fs::path data = dir.path() / "game" / "Data";
  fs::path archiveHost = data / "Video.vid";
  fs::path package = dir.path() / "comp.Yrn";
  std::string oldBytes = BuildVid({{"INTRO.BIK", Noise(9000, 5)}, {"LOGO.BIK", Noise(5000, 6)}, {"OUTRO.BIK", "end"}});
  std::string newBytes;

  VidCase() {
    fs::create_directories(temp);
    fs::create_directories(data);
    WriteRar4(package, {{"logo.bik", Noise(7000, 7)}, {"new.bik", Noise(10000, 8)}});
    newBytes = BuildVid({{"INTRO.BIK", Noise(9000, 5)},
                         {"LOGO.BIK", Noise(7000, 7)},
                         {"NEW.BIK", Noise(10000, 8)},
                         {"OUTRO.BIK", "end"}});
  }

  void Prepare() const {
    for (const auto& folder : {data, temp})
      for (const auto& e : fs::directory_iterator(folder)) fs::remove(e.path());
    WriteHostFile(archiveHost, oldBytes);
    WriteHostFile(temp / "video.txt", "logo.bik\r\nnew.bik\r\n");
  }

  void Operate() const {
    LocalInstaller local;
    LinuxFileSystem& lfs = local.lfs;
    Installer& ctx = local.ctx;
    ctx.state.TempPath = lfs.FromHost(temp.string()) + "\\";
    ctx.state.GamePath() = lfs.FromHost((dir.path() / "game").string()) + "\\";
    ctx.RAR.TargetDir = ctx.state.TempPath;
    ctx.RAR.ArchiveName = lfs.FromHost(package.string());
    TBulwixInstall win(ctx);
    win.AddtoViD(ctx.state.GamePath() + "Data\\video.vid");
  }

  State Check() const {
    const std::string bytes = ReadHostFile(archiveHost);
    State st;
    try {
      ReadVid(bytes);  // the whole directory within the file, offsets in order
    } catch (const std::exception& e) {
      st.detail = e.what();
      return st;
    }
    if (bytes == oldBytes) st.step = 0;
    else if (bytes == newBytes) st.step = 1;
    else st.detail = "it reads, but holds neither the old nor the new entries";
    return st;
  }

  Scenario Make() const {
    return {[this] { Prepare(); }, [this] { Operate(); }, [this] { return Check(); }, 1};
  }
};

// ---- A component with videos, and its removal ----------------------------------------------------

// A component that replaces one video and adds one, as a transaction (install, commit, the kept old
// archive shrunk to its parts), and the removal that takes it out again. After a kill and the next
// start's recovery the component is in or out; when it is in, its journal keeps the parts only and
// takes it out to the old archive byte for byte.
struct VidComponentCase {
  TempDir dir;
  fs::path temp = dir.path() / "temp";
  fs::path game = dir.path() / "game";
  fs::path archiveHost = game / "Data" / "video.vid";
  fs::path package = dir.path() / "comp.Yrn";
  fs::path installed = dir.path() / "installed";  // the game with the component in
  std::string oldBytes = BuildVid({{"INTRO.BIK", Noise(30000, 5)}, {"LOGO.BIK", Noise(20000, 6)},
                                   {"MID.BIK", Noise(30000, 9)}, {"OUTRO.BIK", Noise(30000, 10)}});
  std::string newBytes;

  VidComponentCase() {
    WriteRar4(package, {{"logo.bik", Noise(7000, 7)}, {"new.bik", Noise(10000, 8)}});
    PrepareInstall();
    Install();
    newBytes = ReadHostFile(archiveHost);
    fs::copy(game, installed, fs::copy_options::recursive);
  }

  struct Run {
    LocalInstaller local;
    Installer& ctx = local.ctx;
    explicit Run(const VidComponentCase& c) {
      ctx.state.TempPath = local.lfs.FromHost(c.temp.string()) + "\\";
      ctx.state.GamePath() = local.lfs.FromHost(c.game.string()) + "\\";
      ctx.RAR.TargetDir = ctx.state.TempPath;
      ctx.RAR.ArchiveName = local.lfs.FromHost(c.package.string());
    }
  };

  void PrepareInstall() const {
    fs::remove_all(game);
    fs::remove_all(temp);
    fs::create_directories(archiveHost.parent_path());
    fs::create_directories(temp);
    WriteHostFile(archiveHost, oldBytes);
    WriteHostFile(temp / "video.txt", "logo.bik\r\nnew.bik\r\n");
  }
  void PrepareRemoval() const {
    fs::remove_all(game);
    fs::copy(installed, game, fs::copy_options::recursive);
  }
  void Install() const {
    Run run(*this);
    ComponentTransaction component(run.ctx, "Videos", "comp.Yrn");
    TBulwixInstall win(run.ctx);
    win.AddtoViD(run.ctx.state.GamePath() + "Data\\video.vid");
    component.Commit();
  }
  void Remove() const {
    Run run(*this);
    UninstallComponent(run.ctx, "Videos", false);
  }

  // 0: the component is out, 1: it is in; after the next start's recovery.
  State Check() const {
    State st;
    {
      Run run(*this);
      RecoverInterruptedComponents(run.ctx);
    }
    const std::string bytes = ReadHostFile(archiveHost);
    const bool journal = fs::exists(game / "yrnlogs/journal/0001");
    if (bytes == oldBytes && !journal) {
      st.step = 0;
      return st;
    }
    if (bytes != newBytes || !journal) {
      st.detail = bytes == newBytes ? "the new archive without its journal" : "neither the old nor the new archive";
      return st;
    }
    std::uint64_t kept = 0;
    for (const auto& e : fs::directory_iterator(game / "yrnlogs/journal/0001"))
      if (e.path().filename() != "journal.txt") kept += fs::file_size(e.path());
    if (kept >= oldBytes.size() / 2) {
      st.detail = "the journal still keeps " + std::to_string(kept) + " bytes";
      return st;
    }
    Remove();
    if (ReadHostFile(archiveHost) != oldBytes) {
      st.detail = "taking the component out does not give the old archive";
      return st;
    }
    st.step = 1;
    return st;
  }

  Scenario Installing() const {
    return {[this] { PrepareInstall(); }, [this] { Install(); }, [this] { return Check(); }, 1};
  }
  // Steps counted the other way round: 0 is the component in, 1 out.
  Scenario Removing() const {
    return {[this] { PrepareRemoval(); }, [this] { Remove(); },
            [this] {
              State st = Check();
              if (st.step) st.step = 1 - *st.step;
              return st;
            },
            1};
  }
};

// ---- Registry ------------------------------------------------------------------------------------

struct RegistryCase {
  static constexpr const char* ModKey = "Software\\Tarnwell\\Valmora III\\3.5";
  static constexpr const char* NewKey = "Software\\Tarnwell\\Valmora III\\Addons";
  static constexpr const char* GameKey = "Software\\Orvanex\\Valmora III\\1.0";

  TempDir dir;
  fs::path prefix = dir.path() / "prefix";
  std::string oldBytes =
      "WINE REGISTRY Version 2\n;; All keys relative to REGISTRY\\\\Machine\n\n#arch=win64\n"
      "\n[Software\\\\Wow6432Node\\\\Orvanex\\\\Valmora III\\\\1.0] 1797120840\n#time=1dd8a96da8ee01a\n"
      "\"AppPath\"=\"C:\\\\Games\\\\Valmora III\\\\\"\n\"Version\"=dword:00000003\n"
      "\n[Software\\\\Wow6432Node\\\\Tarnwell\\\\Valmora III\\\\3.5] 1797120840\n#time=1dd8a96da8ee01a\n"
      "\"Path\"=\"C:\\\\Games\\\\Valmora III\\\\\"\n"
      "\n[System\\\\CurrentControlSet\\\\Control\\\\Session Manager\\\\Environment] 1797120840\n"
      "#time=1dd8a96da8ee01a\n\"PATH\"=str(2):\"C:\\\\windows\\\\system32\"\n";

  RegistryCase() { fs::create_directories(prefix); }

  void Prepare() const {
    for (const auto& e : fs::directory_iterator(prefix)) fs::remove(e.path());
    WriteHostFile(prefix / "system.reg", oldBytes);
  }

  // Three writes, each a whole-file replacement: a value changed, a value added, a key made.
  void Operate() const {
    WineRegistry reg(prefix.string());
    reg.OpenKey(RootKey::LocalMachine, ModKey, true)->WriteString("Path", "D:\\Valmora");
    reg.OpenKey(RootKey::LocalMachine, ModKey, true)->WriteDword("Installed", 1);
    reg.OpenKey(RootKey::LocalMachine, NewKey, true);
  }

  // The values the writes touch and the ones they must leave alone.
  struct Values {
    std::optional<std::string> path, appPath;
    std::optional<std::uint32_t> installed, version;
    bool newKey = false;
    bool operator==(const Values&) const = default;
  };
  static Values Expected(int step) {
    Values v{"C:\\Games\\Valmora III\\", "C:\\Games\\Valmora III\\", std::nullopt, 3u, false};
    if (step >= 1) v.path = "D:\\Valmora";
    if (step >= 2) v.installed = 1u;
    if (step >= 3) v.newKey = true;
    return v;
  }

  State Check() const {
    State st;
    const std::string bytes = ReadHostFile(prefix / "system.reg");
    if (bytes.rfind("WINE REGISTRY Version 2\n", 0) != 0) {
      st.detail = "it does not start as a registry file";
      return st;
    }
    WineRegistry reg(prefix.string());
    Values v;
    if (auto k = reg.OpenKey(RootKey::LocalMachine, ModKey, false)) {
      v.path = k->ReadString("Path");
      v.installed = k->ReadDword("Installed");
    }
    if (auto k = reg.OpenKey(RootKey::LocalMachine, GameKey, false)) {
      v.appPath = k->ReadString("AppPath");
      v.version = k->ReadDword("Version");
    }
    v.newKey = reg.OpenKey(RootKey::LocalMachine, NewKey, false) != nullptr;
    if (bytes.find("Session Manager\\\\Environment] 1797120840\n#time=1dd8a96da8ee01a\n"
                   "\"PATH\"=str(2):\"C:\\\\windows\\\\system32\"\n") == std::string::npos) {
      st.detail = "a key the writes do not touch changed";
      return st;
    }
    for (int step = 0; step <= 3; ++step) {
      if (v == Expected(step)) {
        if (step == 0 && bytes != oldBytes) break;
        st.step = step;
        return st;
      }
    }
    st.detail = "its values are not those of any whole number of writes";
    return st;
  }

  Scenario Make() const {
    return {[this] { Prepare(); }, [this] { Operate(); }, [this] { return Check(); }, 3};
  }
};

// ---- A file the action script copies over a game file -------------------------------------------

struct CopyCase {
  TempDir dir;
  fs::path game = dir.path() / "game";
  fs::path temp = dir.path() / "temp";
  fs::path target = game / "Data" / "game.def";
  std::string oldBytes = Noise(20'000, 9);
  std::string newBytes = Noise(2'000'000, 10);  // more than one piece of the copy buffer

  CopyCase() {
    fs::create_directories(game / "Data");
    fs::create_directories(temp);
    WriteHostFile(game / "Data" / "new.def", newBytes);
    WriteHostFile(temp / "action.txt", "[INSTALL]\r\nCOPY \"Data\\new.def\" W \"Data\\game.def\"\r\n\r\n");
  }

  void Prepare() const {
    fs::remove(game / "Data" / "game.def.part");
    WriteHostFile(target, oldBytes);
  }

  void Operate() const {
    LocalInstaller local;
    LinuxFileSystem& lfs = local.lfs;
    Installer& ctx = local.ctx;
    ctx.state.TempPath = lfs.FromHost(temp.string()) + "\\";
    ctx.state.GamePath() = lfs.FromHost(game.string()) + "\\";
    ActionList(ctx);
  }

  State Check() const {
    const std::string bytes = ReadHostFile(target);
    if (bytes == oldBytes) return {0, ""};
    if (bytes == newBytes) return {1, ""};
    return {std::nullopt, "it holds " + std::to_string(bytes.size()) + " bytes, neither the old file nor the copy"};
  }

  Scenario Make() const {
    return {[this] { Prepare(); }, [this] { Operate(); }, [this] { return Check(); }, 1};
  }
};

// ---- A package member unpacked over a game file --------------------------------------------------

struct UnpackCase {
  TempDir dir;
  fs::path game = dir.path() / "game";
  fs::path temp = dir.path() / "temp";
  fs::path package = dir.path() / "p.Yrn";
  fs::path target = game / "Data" / "game.def";
  std::string oldBytes = Noise(20'000, 11);
  std::string newBytes = Noise(300'000, 12);

  UnpackCase() {
    fs::create_directories(game / "Data");
    fs::create_directories(temp);
    WriteRar4(package, {{"Data\\game.def", newBytes}});
    WriteHostFile(temp / "action.txt", "[INSTALL]\r\nUNRA \"Data\\game.def\" W \"\"\r\n\r\n");
  }

  void Prepare() const {
    for (const auto& e : fs::directory_iterator(game / "Data")) fs::remove(e.path());
    WriteHostFile(target, oldBytes);
  }

  void Operate() const {
    LocalInstaller local;
    LinuxFileSystem& lfs = local.lfs;
    Installer& ctx = local.ctx;
    ctx.state.TempPath = lfs.FromHost(temp.string()) + "\\";
    ctx.state.GamePath() = lfs.FromHost(game.string()) + "\\";
    ctx.RAR.ArchiveName = lfs.FromHost(package.string());
    ActionList(ctx);
  }

  State Check() const {
    const std::string bytes = fs::exists(target) ? ReadHostFile(target) : std::string("(missing)");
    if (bytes == oldBytes) return {0, ""};
    if (bytes == newBytes) return {1, ""};
    return {std::nullopt, "it holds " + std::to_string(bytes.size()) + " bytes, neither the old file nor the member"};
  }

  Scenario Make() const {
    return {[this] { Prepare(); }, [this] { Operate(); }, [this] { return Check(); }, 1};
  }
};


// ---- Whole components: the demo packages installed by the command-line program -------------------

// A temporary folder on a memory file system where there is one: hundreds of installations run
// here, and a disk's flushes would make that minutes.
struct MemoryTempDir {
  fs::path root;
  MemoryTempDir() {
    std::string base = fs::is_directory("/dev/shm") && ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : fs::temp_directory_path().string();
    std::string pattern = base + "/ib-kill-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root = pattern;
  }
  ~MemoryTempDir() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  const fs::path& path() const { return root; }
};

// Whole installations under every kill point: each run is several times slower under the
// sanitizers, where every third call is enough to keep the suite within its time.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t KillStride = 3;
#else
constexpr std::size_t KillStride = 1;
#endif

struct DemoCase {
  MemoryTempDir dir;
  fs::path pristine = dir.path() / "pristine";
  fs::path sandbox = dir.path() / "sandbox";
  fs::path prefix = sandbox / "prefix";
  // In the sandbox, so that what a run leaves in the user's menus goes and comes with the game.
  fs::path home = sandbox / "home";
  std::vector<PrefixState> states;  // before, after the first, after both
  std::vector<std::string> titles;                          // in the order they are installed

  DemoCase() {
    const std::string make = std::string(IB_BUILD_DIR "/demo/demo-sandbox make ") + pristine.string() + " >/dev/null";
    if (std::system(make.c_str()) != 0) throw std::runtime_error("demo-sandbox failed");
    Prepare();
    states.push_back(Snapshot());
    RunCli({});
    const auto full = Snapshot();
    // The order is the one the packages folder lists them in; the journals tell it.
    for (const char* n : {"0001", "0002"}) {
      const std::string journal = ReadHostFile(prefix / "drive_c/Games/Valmora III/yrnlogs/journal" / n / "journal.txt");
      const std::string mark = "info\ttitle\t";
      const std::size_t at = journal.find(mark) + mark.size();
      titles.push_back(journal.substr(at, journal.find('\n', at) - at));
    }
    Prepare();
    RunCli({"--components", titles[0]});
    states.push_back(Snapshot());
    states.push_back(full);
  }

  void Prepare() const {
    fs::remove_all(sandbox);
    fs::copy(pristine, sandbox, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    fs::create_directories(home);
  }

  // The prefix and the menu entries in the user's home (under "~/").
  PrefixState Snapshot() const {
    PrefixState state = SnapshotPrefix(prefix);
    for (auto& [path, content] : SnapshotPrefix(home)) state["~/" + path] = std::move(content);
    return state;
  }

  // Runs the command-line program on the sandbox in this process's place (after a fork).
  [[noreturn]] void ExecCli(const std::vector<std::string>& extra) const {
    if (::chdir((sandbox / "packages").c_str()) != 0) ::_exit(98);
    ::setenv("WINEPREFIX", prefix.c_str(), 1);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("TMPDIR", dir.path().c_str(), 1);
    // Under the sanitizers the leak check at exit cannot run in a traced process: it would end the
    // program with an error of its own.
    const char* asan = ::getenv("ASAN_OPTIONS");
    ::setenv("ASAN_OPTIONS", (std::string(asan != nullptr ? asan : "") + ":detect_leaks=0").c_str(), 1);
    // Output goes into a pipe this process also reads from, so it is neither lost nor counted.
    int out[2];
    if (::pipe(out) != 0) ::_exit(98);
    ::dup2(out[1], 1);
    ::dup2(out[1], 2);
    std::vector<std::string> args = {IB_BUILD_DIR "/src/cli/installbulwix-cli", "--files-language", "Deutsch"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(97);
  }

  int RunCli(const std::vector<std::string>& extra) const {
    const pid_t pid = ::fork();
    if (pid == 0) ExecCli(extra);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // What the next start does first: take the lock and put back an interrupted component.
  void Recover() const {
    ::setenv("WINEPREFIX", prefix.c_str(), 1);
    const std::string ownHome = ::getenv("HOME") != nullptr ? ::getenv("HOME") : "";
    ::setenv("HOME", home.c_str(), 1);
    HostPlatform host;
    ScriptedScreen screen;
    Installer ctx(host.fs, host.registry, host.shell, screen);
    ctx.state.GamePath() = host.fs.FromHost((prefix / "drive_c/Games/Valmora III").string()) + "\\";
    EXPECT_TRUE(TryLockGame(ctx));
    RecoverInterruptedComponents(ctx);
    ::unsetenv("WINEPREFIX");
    ::setenv("HOME", ownHome.c_str(), 1);
  }

  // Which of the states the game is in, or nothing.
  std::optional<int> StateNow(std::string& detail) const {
    const auto now = Snapshot();
    for (std::size_t i = 0; i < states.size(); ++i)
      if (now == states[i]) return static_cast<int>(i);
    detail = "before:" + PrefixDifference(states[0], now) + " | after the first:" + PrefixDifference(states[1], now) +
             " | after both:" + PrefixDifference(states[2], now);
    return std::nullopt;
  }
};

}  // namespace

TEST(CrashConsistency, LodArchiveGainingMembersIsTheOldOrTheNewArchiveAtEveryKill) {
  LodCase c;
  const Scenario s = c.Make();
  Tally t = KillEverywhere(s);
  SKIP_WITHOUT_PTRACE(t);
  Report("LOD add", t);
  std::printf("LOD add: %zu kills left a cut directory that the next run wrote again\n", c.repaired);
  EXPECT_GT(t.seen[0], 0u);
  EXPECT_GT(t.seen[1], 0u);
  EXPECT_GT(c.repaired, 0u) << "no kill point cut the directory write";
  KillAtRandom(s, 12);
}

// The journal is written again into the archive only while it is whole and the archive is still the
// one it was written for; otherwise it is dropped and the archive left as it is.
TEST(CrashConsistency, LodDirectoryJournalIsUsedOnlyForTheArchiveItWasWrittenFor) {
  LodCase c;
  c.Prepare();
  const Traced counting = RunTraced([&] { c.Operate(); });
  if (counting.ptraceRefused) GTEST_SKIP() << "ptrace is not allowed here";
  // The last write of header and directory is the one in place (the first goes to the journal).
  std::size_t inPlace = 0;
  for (std::size_t n = 1; n <= counting.calls.size(); ++n)
    if (counting.calls[n - 1].bytes == LodDataStart) inPlace = n;
  ASSERT_GT(inPlace, 0u);

  struct Case {
    const char* what;
    std::function<void()> spoil;
    bool applied;
  };
  const auto journalFile = c.JournalHost();
  const std::vector<Case> cases = {
      {"whole journal", [] {}, true},
      {"journal cut short", [&] { fs::resize_file(journalFile, fs::file_size(journalFile) - 1); }, false},
      {"journal with a changed byte",
       [&] {
         std::string j = ReadHostFile(journalFile);
         j[1000] ^= 0x20;
         WriteHostFile(journalFile, j);
       },
       false},
      {"archive grown since", [&] { std::ofstream(c.archiveHost, std::ios::app | std::ios::binary) << "more"; }, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    c.Prepare();
    const Traced run = RunTraced([&] { c.Operate(); }, inPlace, Cut::TornEarly);
    ASSERT_TRUE(run.killed);
    ASSERT_TRUE(fs::exists(journalFile));
    k.spoil();
    const std::string before = ReadHostFile(c.archiveHost);
    EXPECT_FALSE(c.Classify().step.has_value()) << "the cut write left a readable directory";
    c.Add({});
    EXPECT_FALSE(fs::exists(journalFile));
    if (k.applied) EXPECT_EQ(c.Classify().step, std::optional<int>(1));
    else EXPECT_EQ(ReadHostFile(c.archiveHost), before);
  }
}

TEST(CrashConsistency, VidRewriteIsTheOldOrTheNewArchiveAtEveryKill) {
  VidCase c;
  const Scenario s = c.Make();
  Tally t = KillEverywhere(s);
  SKIP_WITHOUT_PTRACE(t);
  Report("VID rewrite", t);
  EXPECT_GT(t.seen[0], 0u);
  EXPECT_GT(t.seen[1], 0u);
  KillAtRandom(s, 12);
}

TEST(CrashConsistency, ComponentWithVideosIsInOrOutAtEveryKillAndItsJournalTakesItOut) {
  VidComponentCase c;
  for (const bool removing : {false, true}) {
    SCOPED_TRACE(removing ? "removal" : "installation");
    const Scenario s = removing ? c.Removing() : c.Installing();
    Tally t = KillEverywhere(s);
    SKIP_WITHOUT_PTRACE(t);
    Report(removing ? "removal of a component with videos" : "component with videos", t);
    EXPECT_GT(t.seen[0], 0u);
    EXPECT_GT(t.seen[1], 0u);
  }
}

TEST(CrashConsistency, RegistryFileShowsEachWriteWholeOrNotAtAllAtEveryKill) {
  RegistryCase c;
  const Scenario s = c.Make();
  Tally t = KillEverywhere(s);
  SKIP_WITHOUT_PTRACE(t);
  Report("registry writes", t);
  for (int step = 0; step <= 3; ++step) EXPECT_GT(t.seen[step], 0u) << "no kill left step " << step;
  KillAtRandom(s, 12);
}

TEST(CrashConsistency, GameFileOverwrittenByTheActionScriptIsTheOldOrTheNewFileAtEveryKill) {
  CopyCase c;
  const Scenario s = c.Make();
  Tally t = KillEverywhere(s);
  SKIP_WITHOUT_PTRACE(t);
  Report("COPY over a game file", t);
  EXPECT_GT(t.seen[0], 0u);
  EXPECT_GT(t.seen[1], 0u);
  KillAtRandom(s, 12);
}

TEST(CrashConsistency, GameFileReplacedByAPackageMemberIsTheOldOrTheNewFileAtEveryKill) {
  UnpackCase c;
  const Scenario s = c.Make();
  Tally t = KillEverywhere(s);
  SKIP_WITHOUT_PTRACE(t);
  Report("UNRA over a game file", t);
  EXPECT_GT(t.seen[0], 0u);
  EXPECT_GT(t.seen[1], 0u);
  KillAtRandom(s, 12);
}

// The demo's two components installed by the command-line program, killed before and after every
// file-changing call: the next start puts the game back as it was before the component under way
// (the earlier one stays), and installing what is left then gives the game of an uninterrupted run.
TEST(CrashConsistency, KilledInstallationIsPutBackToTheLastWholeComponentAndCanBeFinished) {
  DemoCase c;
  ASSERT_NE(c.states[0], c.states[1]);
  ASSERT_NE(c.states[1], c.states[2]);
  // A shortcut in Programs has a menu entry in the home, which a kill must not leave behind.
  ASSERT_TRUE(std::any_of(c.states[2].begin(), c.states[2].end(),
                          [](const auto& e) { return e.first.rfind("~/.local/share/applications/", 0) == 0; }));
  c.Prepare();
  const Traced counting = RunTraced([&] { c.ExecCli({}); });
  if (counting.ptraceRefused) GTEST_SKIP() << "ptrace is not allowed here";
  ASSERT_EQ(counting.exitCode, 0);
  std::map<int, std::size_t> seen;
  int last = 0;
  std::size_t points = 0;
  for (std::size_t n = 1; n <= counting.calls.size(); n += KillStride) {
    for (Cut cut : {Cut::Before, Cut::After}) {
      c.Prepare();
      const Traced run = RunTraced([&] { c.ExecCli({}); }, n, cut);
      if (!run.killed) continue;  // the run took another path (a time stamp, a retry): no kill point
      ++points;
      c.Recover();
      std::string detail;
      const auto state = c.StateNow(detail);
      EXPECT_TRUE(state.has_value()) << "killed " << CutName(cut) << " call " << n << " of " << counting.calls.size()
                                     << ": after recovery the game is in no whole state:" << detail;
      if (!state) continue;
      ++seen[*state];
      EXPECT_GE(*state, last) << "killed " << CutName(cut) << " call " << n << ": went back to an earlier state";
      last = std::max(last, *state);
      if (*state == 2) continue;
      // Finishing the installation gives what one uninterrupted run gives, archives byte for byte.
      EXPECT_EQ(c.RunCli(*state == 0 ? std::vector<std::string>{} : std::vector<std::string>{"--components", c.titles[1]}), 0);
      EXPECT_EQ(c.Snapshot(), c.states[2]) << "killed " << CutName(cut) << " call " << n << ", then finished:"
                                                   << PrefixDifference(c.states[2], c.Snapshot());
    }
  }
  std::printf("whole components: %zu file-changing calls, %zu kill points; before: %zu, after the first: %zu, "
              "after both: %zu\n", counting.calls.size(), points, seen[0], seen[1], seen[2]);
  EXPECT_GT(seen[0], 0u);
  EXPECT_GT(seen[1], 0u);
}

// A kill at every file-changing call of a removal leaves the game, once the next start has
// recovered, as before the removal or as after it: the newest component taken out by its journal,
// and the older one forced out of an archive the newer one appended to.
TEST(CrashConsistency, KilledRemovalIsFinishedOrNotBegunAfterRecovery) {
  DemoCase c;
  const fs::path installed = c.dir.path() / "installed";
  c.Prepare();
  ASSERT_EQ(c.RunCli({}), 0);
  fs::copy(c.sandbox, installed, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  const auto restore = [&] {
    fs::remove_all(c.sandbox);
    fs::copy(installed, c.sandbox, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  };
  struct Removal {
    std::vector<std::string> args;
    int status;
  };
  for (const Removal& r : {Removal{{"--uninstall", c.titles[1]}, 0}, Removal{{"--uninstall", c.titles[0], "--force"}, 1}}) {
    SCOPED_TRACE(r.args[1]);
    restore();
    const auto before = c.Snapshot();
    const Traced counting = RunTraced([&] { c.ExecCli(r.args); });
    if (counting.ptraceRefused) GTEST_SKIP() << "ptrace is not allowed here";
    ASSERT_EQ(counting.exitCode, r.status);
    const auto after = c.Snapshot();
    ASSERT_NE(before, after);
    std::size_t seen[2] = {0, 0};
    for (std::size_t n = 1; n <= counting.calls.size(); n += KillStride) {
      for (Cut cut : {Cut::Before, Cut::After}) {
        restore();
        const Traced run = RunTraced([&] { c.ExecCli(r.args); }, n, cut);
        if (!run.killed) continue;
        c.Recover();
        const auto now = c.Snapshot();
        const bool whole = now == before || now == after;
        EXPECT_TRUE(whole) << "killed " << CutName(cut) << " call " << n << " of " << counting.calls.size()
                           << ": before:" << PrefixDifference(before, now) << " | after:" << PrefixDifference(after, now);
        if (whole) ++seen[now == after ? 1 : 0];
      }
    }
    std::printf("removal %s: %zu file-changing calls; before: %zu, after: %zu\n", r.args[1].c_str(), counting.calls.size(),
                seen[0], seen[1]);
    EXPECT_GT(seen[0], 0u);
    EXPECT_GT(seen[1], 0u);
  }
}

// Ctrl-C or SIGTERM at points through the installation: the program takes the component under way
// back out, leaves no unpack folder, no half-written file and no open journal, and exits with
// 128 + the signal.
TEST(CrashConsistency, InterruptedInstallationTakesTheComponentUnderWayBack) {
  DemoCase c;
  c.Prepare();
  const Traced counting = RunTraced([&] { c.ExecCli({}); });
  if (counting.ptraceRefused) GTEST_SKIP() << "ptrace is not allowed here";
  std::map<int, std::size_t> seen;
  const std::size_t points = 12;
  for (std::size_t i = 0; i < points; ++i) {
    const std::size_t n = 1 + i * (counting.calls.size() - 1) / (points - 1);
    const int signal = i % 2 == 0 ? SIGINT : SIGTERM;
    c.Prepare();
    const Traced run = RunTraced([&] { c.ExecCli({}); }, n, Cut::After, signal);
    std::string detail;
    const auto state = c.StateNow(detail);
    ASSERT_TRUE(state.has_value()) << "signal " << signal << " after call " << n << ":" << detail;
    ++seen[*state];
    if (*state < 2) {
      EXPECT_EQ(run.exitCode, 128 + signal) << "signal " << signal << " after call " << n;
    }
    const fs::path game = c.prefix / "drive_c/Games/Valmora III";
    EXPECT_FALSE(fs::exists(game / "InstallYrn.temp")) << "after call " << n;
    for (const auto& e : fs::recursive_directory_iterator(c.prefix)) {
      const std::string name = e.path().filename().string();
      EXPECT_FALSE(name.ends_with(".part") || name.ends_with(".new")) << e.path() << " after call " << n;
    }
    if (fs::exists(game / "yrnlogs/journal")) {
      for (const auto& j : fs::directory_iterator(game / "yrnlogs/journal")) {
        EXPECT_NE(ReadHostFile(j.path() / "journal.txt").find("\ncommit\n"), std::string::npos) << j.path();
      }
    }
  }
  EXPECT_GT(seen[0], 0u);
  EXPECT_GT(seen[1], 0u);
}

// One installation per game: while another process holds the game, an installer ends at once and
// writes nothing into it; two started together never both write.
TEST(CrashConsistency, SecondInstallerIntoTheSameGameRefusesAndWritesNothing) {
  DemoCase c;
  const fs::path game = c.prefix / "drive_c/Games/Valmora III";
  c.Prepare();
  {
    GameLock other;
    ASSERT_TRUE(other.Take(game.string()));
    EXPECT_EQ(c.RunCli({}), 3);
    EXPECT_EQ(c.Snapshot(), c.states[0]);
    for (const char* left : {"yrnlogs", "UPDATE", "InstallYrn.temp"}) EXPECT_FALSE(fs::exists(game / left)) << left;
  }
  EXPECT_EQ(c.RunCli({}), 0);
  EXPECT_EQ(c.Snapshot(), c.states[2]);

  for (int trial = 0; trial < 10; ++trial) {
    c.Prepare();
    const pid_t a = ::fork();
    if (a == 0) c.ExecCli({});
    const pid_t b = ::fork();
    if (b == 0) c.ExecCli({});
    int sa = 0, sb = 0;
    ::waitpid(a, &sa, 0);
    ::waitpid(b, &sb, 0);
    const std::multiset<int> codes = {WEXITSTATUS(sa), WEXITSTATUS(sb)};
    // Started together, one refuses; one that started only after the other had ended installs again.
    if (codes == std::multiset<int>{0, 3}) {
      EXPECT_EQ(c.Snapshot(), c.states[2]) << "trial " << trial;
    } else {
      EXPECT_EQ(codes, (std::multiset<int>{0, 0})) << "trial " << trial;
    }
  }
}
