// Inputs that hold or claim far more than they mean: each is handled in a child process whose heap
// is capped well below what a reader that follows the input's size would need, and must end the
// way it ends without the cap (a read list, a clear damage error), never in running out of memory.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/ActionScript.h"
#include "app/InterfaceLanguageDialog.h"
#include "app/Installer.h"
#include "app/Packages.h"
#include "archives/VidFormat.h"
#include "install/InstallWindow.h"
#include "platform/InstallError.h"
#include "platform/LinuxFileSystem.h"
#include "support/LocalInstaller.h"
#include "support/LodBuilder.h"
#include "support/Rar4Writer.h"
#include "support/ScriptedScreen.h"
#include "support/TempDir.h"
#include "support/VidBuilder.h"

namespace fs = std::filesystem;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool Sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool Sanitized = true;
#else
constexpr bool Sanitized = false;
#endif
#else
constexpr bool Sanitized = false;
#endif

constexpr rlim_t HeapCap = 160u << 20;

// Runs body in a child with its data segment capped; returns what body returned, or why it ended
// otherwise.
std::string UnderCap(const std::function<std::string()>& body) {
  int out[2];
  if (::pipe(out) != 0) return "no pipe";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(out[0]);
    std::string text;
    rlimit cap{HeapCap, HeapCap};
    if (::setrlimit(RLIMIT_DATA, &cap) != 0) {
      text = "cannot cap the heap";
    } else {
      try {
        text = body();
      } catch (const std::bad_alloc&) {
        text = "out of memory";
      } catch (const std::exception& e) {
        text = std::string("error: ") + e.what();
      }
    }
    (void)!::write(out[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(out[1]);
  std::string text;
  char buf[1024];
  for (ssize_t r; (r = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(r));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  return text;
}

// n MiB of empty lines.
void WriteBlankLines(const fs::path& file, int mib) {
  std::ofstream out(file, std::ios::binary);
  std::string crlf;
  for (int i = 0; i < (1 << 19); ++i) crlf += "\r\n";
  for (int i = 0; i < mib; ++i) out << crlf;
}

// Writes before, then a line of length NUL bytes (a hole: it costs neither disk nor time to make), then
// after.
void WriteLongLine(const fs::path& file, const std::string& before, std::uintmax_t length, const std::string& after) {
  WriteHostFile(file, before);
  fs::resize_file(file, before.size() + length);
  std::ofstream(file, std::ios::binary | std::ios::app) << after;
}

// A game folder, a temporary folder and an install window over them.
struct Machine {
  TempDir dir;
  fs::path game = dir.path() / "game";
  fs::path data = game / "Data";
  fs::path temp = dir.path() / "temp";
  fs::path package = dir.path() / "p.Yrn";
  Machine() {
    fs::create_directories(data);
    fs::create_directories(temp);
  }
  struct Run : LocalInstaller {
    TBulwixInstall win{ctx};
    explicit Run(const Machine& m) {
      ctx.state.MessageTable = DefaultMessageTable();
      ctx.state.TempPath = lfs.FromHost(m.temp.string()) + "\\";
      ctx.state.GamePath() = lfs.FromHost(m.game.string()) + "\\";
      ctx.RAR.TargetDir = ctx.state.TempPath;
      ctx.RAR.ArchiveName = lfs.FromHost(m.package.string());
    }
  };
};

}  // namespace

TEST(Limits, ListsOfBlankLinesAndClaimedCountsStayWithinAFixedHeap) {
  if (Sanitized) GTEST_SKIP() << "the sanitizer's shadow memory does not fit under a heap cap";
  constexpr int ListMiB = 16;  // some 8 million lines: a string for each would need 17 times the cap
  struct Case {
    const char* what;
    std::function<void(Machine&)> prepare;  // in this process, so that making the input costs the child nothing
    std::function<std::string(Machine&)> run;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"LOD add list of blank lines",
       [](Machine& m) {
         WriteRar4(m.package, {{"A.TXT", "a"}});
         WriteBlankLines(m.temp / "V3bitmap.txt", ListMiB);
       },
       [](Machine& m) {
         Machine::Run run(m);
         run.win.InstallLod(run.ctx.state.TempPath + "V3bitmap.txt");
         return std::to_string(run.win.ListBox3.Items.Count()) + " names";
       },
       "0 names"},
      {"video list of blank lines",
       [](Machine& m) {
         WriteRar4(m.package, {{"B.BIK", "b"}});
         WriteHostFile(m.data / "Video.vid", BuildVid({{"A.BIK", "a"}}));
         WriteBlankLines(m.temp / "video.txt", ListMiB);
       },
       [](Machine& m) {
         Machine::Run run(m);
         run.win.AddtoViD(run.ctx.state.GamePath() + "Data\\video.vid");
         return std::to_string(ReadVid(ReadHostFile(m.data / "Video.vid")).size()) + " entries";
       },
       "1 entries"},
      {"information file with blank lines between its labels",
       [](Machine& m) {
         const fs::path blank = m.dir.path() / "blank";
         WriteBlankLines(blank, ListMiB);
         WriteRar4(m.package, {{"inform.txt", "[GeneralName]\r\nTitle\r\n" + ReadHostFile(blank) +
                                                  "[WhatAboutVrotAbout]\r\nAbout\r\n"}});
         fs::remove(blank);
       },
       [](Machine& m) {
         Machine::Run run(m);
         run.ctx.state.PackageTable.PackageCount = 1;
         run.ctx.state.PackageTable.PackageFile[1] = run.ctx.RAR.ArchiveName;
         const bool read = ExtractInfoResFile(run.ctx);
         return std::string(read ? "read " : "refused ") + run.ctx.state.PackageTable.PackageTitle[1].str() + ", " +
                run.ctx.state.PackageTable.PackageAbout[1].str();
       },
       "read Title, About"},
      {"VID whose count claims 20 million entries",
       [](Machine& m) {
         // A sparse file just long enough for the directory the count claims, all of it zeros.
         constexpr std::uint32_t n = 20'000'000;
         {
           std::ofstream vid(m.data / "Video.vid", std::ios::binary);
           const char count[4] = {static_cast<char>(n & 0xFF), static_cast<char>((n >> 8) & 0xFF),
                                  static_cast<char>((n >> 16) & 0xFF), static_cast<char>(n >> 24)};
           vid.write(count, 4);
         }
         fs::resize_file(m.data / "Video.vid", VidDataStart(n) + 16);
         WriteHostFile(m.temp / "video.txt", "new.bik\r\n");
       },
       [](Machine& m) {
         Machine::Run run(m);
         try {
           run.win.AddtoViD(run.ctx.state.GamePath() + "Data\\video.vid");
         } catch (const InstallError& e) {
           const std::string text = e.what();
           return text.substr(text.find(": ") + 2);
         }
         return std::string("no error");
       },
       "entry 1 has the name \"\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Machine m;
    c.prepare(m);
    EXPECT_EQ(UnderCap([&] { return c.run(m); }), c.expected);
  }
}

// One line longer than the heap cap, in each text the installer reads a line at a time: each reader
// refuses it by the file's name and line as soon as it passes the line cap, so the heap never
// holds more of it than that.
TEST(Limits, ALineOfHundredsOfMegabytesIsRefusedWithinAFixedHeap) {
  if (Sanitized) GTEST_SKIP() << "the sanitizer's shadow memory does not fit under a heap cap";
  constexpr std::uintmax_t Line = 256u << 20;
  const std::string after = "\r\nB.TXT\r\n";
  struct Case {
    const char* file;  // in the temporary folder
    std::string before;
    std::function<std::string(Machine::Run&)> read;
  };
  const std::vector<Case> cases = {
      {"V3bitmap.txt", "A.TXT\r\n",
       [](Machine::Run& run) {
         run.win.InstallLod(run.ctx.state.TempPath + "V3bitmap.txt");
         return std::string("read");
       }},
      {"video.txt", "A.BIK\r\n",
       [](Machine::Run& run) {
         run.win.AddtoViD(run.ctx.state.GamePath() + "Data\\video.vid");
         return std::string("read");
       }},
      {"instmult.txt", "[PICS]\r\n",
       [](Machine::Run& run) {
         run.ctx.state.PackageTable.PackageFile[1] = run.ctx.RAR.ArchiveName;
         run.win.InstallMultimedia(1);
         return std::string("read");
       }},
      {"action.txt", "[INSTALL]\r\n",
       [](Machine::Run& run) {
         ActionList(run.ctx);
         return std::string("read");
       }},
      {"lang.txt", "%[Deutsch]]\r\n",
       [](Machine::Run& run) {
         // The language file is the current folder's.
         ScopedCwd cwd{run.lfs.ToHost(run.ctx.state.TempPath)};
         Tlang lang(run.ctx);
         const auto log = run.ctx.state.InstallLog.Lines();
         return "offers " + std::to_string(lang.RG1.Items.size()) + "; " + (log.empty() ? "" : log.back());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Machine m;
    WriteRar4(m.package, {{"A.TXT", "a"}, {"A.BIK", "a"}});
    WriteHostFile(m.data / "Video.vid", BuildVid({{"OLD.BIK", "o"}}));
    WriteLongLine(m.temp / c.file, c.before, Line, after);
    const std::string file = LinuxFileSystem("").FromHost((m.temp / c.file).string());
    const std::string why = "Line 2 of " + file + " is longer than 65536 characters";
    const std::string lang = "lang.txt";
    const std::string expected = c.file == lang ? "offers 0; Language file cannot be read: Line 2 of lang.txt is longer than 65536 characters"
                                                : "error: " + why;
    EXPECT_EQ(UnderCap([&] {
                Machine::Run run(m);
                return c.read(run);
              }),
              expected);
  }
}
