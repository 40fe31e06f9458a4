// Installing one package into a game inside a Wine prefix with the whole command-line program, at
// two package sizes, against what the same work costs with plain tools measured in the same run:
// `unrar x` of the package and deflate level 1 of its LOD members. The game's LOD archives hold
// 4,000 records each and its VID archive 100 entries; a package holds N members for each LOD
// (20 KB, pictures in one, noise in the other) and 10 videos of 2.4 MB.
//
// The installer and unrar run as child processes with argument lists (HOME and TMPDIR inside the
// sandbox); their peak RSS is the reaped child's. Each time is the median of several runs on a
// freshly restored game: on a shared machine single runs are noisy.
//
// Usage: bench_pipeline [runs] [members per LOD ...]   (default: 3 runs, 1000 and 4000 members)
// IB_CLI_PROGRAM=<path> measures another build of installbulwix-cli; IB_CLI_COMPARE=<path> runs a
// second build in turn with it, on the same data and under the same load. CPU time (user and
// system, of the child) is quoted beside the wall time: it moves far less with the machine's load.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "BenchRng.h"
#include "support/GameFixture.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int GameRecords = 4'000;
constexpr int GameVideos = 100;
constexpr int Videos = 10;
constexpr std::size_t MemberSize = 20'000;
constexpr std::size_t VideoSize = 2'400'000;

// Picture-like: rows of slowly changing pixels with some noise.
std::string PictureLike(Rng& rng, std::size_t size) {
  std::string s(size, '\0');
  std::uint8_t value = static_cast<std::uint8_t>(rng.Next());
  for (std::size_t i = 0; i < size; ++i) {
    const std::uint32_t r = rng.Next();
    if (r % 8 == 0) value = static_cast<std::uint8_t>(value + (r >> 8) % 5 - 2);
    s[i] = static_cast<char>((r >> 16) % 16 == 0 ? static_cast<std::uint8_t>(r >> 24) : value);
  }
  return s;
}

// Data that does not compress, as videos (and half the members here).
std::string Noise(Rng& rng, std::size_t size) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>(rng.Next() >> 24);
  return s;
}

std::string Name(const char* stem, int i, const char* extension) {
  char text[32];
  std::snprintf(text, sizeof text, "%s%04d.%s", stem, i, extension);
  return text;
}

// The program built beside this bench, or another build of it named by IB_CLI_PROGRAM (to compare
// two builds on the same data).
std::string CliProgram() {
  const char* other = std::getenv("IB_CLI_PROGRAM");
  return other != nullptr && *other != '\0' ? other : IB_CLI_PROGRAM;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 == 1 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

struct ChildRun {
  int status = -1;
  double seconds = 0;
  double cpuSeconds = 0;  // user and system
  double peakMiB = 0;
};

std::string Self;  // this program, to start children through a fresh image of it

// Runs a program with an argument list in a folder, with HOME and TMPDIR (and WINEPREFIX when
// given) set; its output goes to a file of the sandbox. A forked child's peak RSS would count
// the pages it shares with this process, which holds the whole package: the program is started
// by a fresh, small image of this bench instead (RunChild), which reports its child's peak.
ChildRun Spawn(const std::vector<std::string>& argv, const fs::path& cwd, const fs::path& sandbox,
               const std::string& winePrefix = {}) {
  const std::string log = (sandbox / "child.log").string();
  const std::string result = (sandbox / "child.result").string();
  std::fflush(stdout);
  const auto start = Clock::now();
  const pid_t pid = ::fork();
  if (pid < 0) {
    std::perror("fork");
    std::exit(1);
  }
  if (pid == 0) {
    if (::chdir(cwd.c_str()) != 0) ::_exit(127);
    ::setenv("HOME", sandbox.c_str(), 1);
    ::setenv("TMPDIR", sandbox.c_str(), 1);
    if (!winePrefix.empty()) ::setenv("WINEPREFIX", winePrefix.c_str(), 1);
    std::vector<std::string> all = {Self, "--run-child", log, result};
    all.insert(all.end(), argv.begin(), argv.end());
    std::vector<char*> args;
    for (auto& a : all) args.push_back(a.data());
    args.push_back(nullptr);
    ::execv(Self.c_str(), args.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ChildRun run;
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  long peakKiB = 0;
  if (std::FILE* f = std::fopen(result.c_str(), "r")) {
    if (std::fscanf(f, "%d %ld %lf", &run.status, &peakKiB, &run.cpuSeconds) != 3) run.status = -1;
    std::fclose(f);
  }
  run.peakMiB = static_cast<double>(peakKiB) / 1024.0;
  if (run.status != 0) {
    std::fprintf(stderr, "%s failed (%d):\n%s\n", argv[0].c_str(), run.status, ReadHostFile(log).c_str());
    std::exit(1);
  }
  return run;
}

// The fresh image: runs argv[4...] with its output in argv[2] and writes "status peakKiB cpuSeconds"
// to argv[3].
int RunChild(int argc, char** argv) {
  if (argc < 5) return 2;
  const pid_t pid = ::fork();
  if (pid < 0) return 2;
  if (pid == 0) {
    if (!std::freopen(argv[2], "w", stdout) || ::dup2(1, 2) < 0) ::_exit(127);
    ::execvp(argv[4], argv + 4);
    ::_exit(127);
  }
  int status = 0;
  rusage ru{};
  ::wait4(pid, &status, 0, &ru);
  std::FILE* f = std::fopen(argv[3], "w");
  if (f == nullptr) return 2;
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  std::fprintf(f, "%d %ld %.3f\n", WIFEXITED(status) ? WEXITSTATUS(status) : 128, ru.ru_maxrss,
               seconds(ru.ru_utime) + seconds(ru.ru_stime));
  std::fclose(f);
  return 0;
}

double ThreadCpuSeconds() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Deflate level 1 with the LOD members' stream parameters, each member on its own: wall and CPU
// seconds.
std::pair<double, double> DeflateSeconds(const std::vector<RarMember>& members, std::size_t count) {
  std::vector<unsigned char> out;
  const auto start = Clock::now();
  const double cpuStart = ThreadCpuSeconds();
  for (std::size_t i = 0; i < count; ++i) {
    const std::string& in = members[i].content;
    z_stream z{};
    if (deflateInit2(&z, 1, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK) std::exit(1);
    out.resize(deflateBound(&z, in.size()));
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) std::exit(1);
    deflateEnd(&z);
  }
  return {std::chrono::duration<double>(Clock::now() - start).count(), ThreadCpuSeconds() - cpuStart};
}

struct Figures {
  int members = 0;
  double install = 0, unrar = 0, deflate = 0, installMiB = 0, unrarMiB = 0;
  double installCpu = 0, unrarCpu = 0, deflateCpu = 0, compare = 0, compareCpu = 0, compareMiB = 0;
};

Figures Measure(int members, int runs) {
  TempDir dir;
  GameFixture game(dir.path());
  const fs::path sandbox = dir.path() / "sandbox";
  fs::create_directories(sandbox);

  // A game of the size the installer meets: 4,000 records in each LOD, 100 videos.
  Rng rng;
  game.bitmapMembers.clear();
  game.spriteMembers.clear();
  game.videoEntries.clear();
  for (int i = 0; i < GameRecords; ++i) {
    game.bitmapMembers.push_back({Name("GB", i, "PCX"), PictureLike(rng, 2'000), true, 0});
    game.spriteMembers.push_back({Name("GS", i, "DEF"), PictureLike(rng, 2'000), true, 0});
  }
  for (int i = 0; i < GameVideos; ++i) game.videoEntries.push_back({Name("GV", i, "SMK"), Noise(rng, 20'000)});
  game.bitmapLod = BuildLod(game.bitmapMembers);
  game.spriteLod = BuildLod(game.spriteMembers);
  game.videoVid = BuildVid(game.videoEntries);

  ComponentPackage package;
  package.title = "Benchmark";
  package.bitmaps.emplace();
  package.sprites.emplace();
  package.videos.emplace();
  for (int i = 0; i < members; ++i) {
    package.bitmaps->push_back(Name("B", i, "PCX"));
    package.files.push_back({package.bitmaps->back(), PictureLike(rng, MemberSize)});
  }
  for (int i = 0; i < members; ++i) {
    package.sprites->push_back(Name("S", i, "DEF"));
    package.files.push_back({package.sprites->back(), Noise(rng, MemberSize)});
  }
  for (int i = 0; i < Videos; ++i) {
    package.videos->push_back(Name("V", i, "SMK"));
    package.files.push_back({package.videos->back(), Noise(rng, VideoSize)});
  }
  const fs::path archive = game.AddPackage("bench.Yrn", package);
  // A package as the user finds it, written well before it is installed.
  fs::last_write_time(archive, fs::file_time_type::clock::now() - std::chrono::hours(24));
  std::printf("\n%d members per LOD: package %.1f MB (%.1f MB unpacked), game LODs of %d records, VID of %d\n",
              members, static_cast<double>(fs::file_size(archive)) / 1e6,
              static_cast<double>(2 * members * MemberSize + Videos * VideoSize) / 1e6, GameRecords, GameVideos);

  Figures f;
  f.members = members;
  std::vector<double> install, unrar, deflate, deflateCpu, installMiB, unrarMiB, installCpu, unrarCpu, compare, compareCpu,
      compareMiB;
  const char* other = std::getenv("IB_CLI_COMPARE");
  // The game as first written, with no log or unpack folder of an earlier run.
  const auto restore = [&] {
    WriteHostFile(game.BitmapLodFile(), game.bitmapLod);
    WriteHostFile(game.SpriteLodFile(), game.spriteLod);
    WriteHostFile(game.VideoVidFile(), game.videoVid);
    fs::remove_all(game.game / "yrnlogs");
    fs::remove_all(game.unpack);
  };
  for (int r = 0; r < runs; ++r) {
    const fs::path out = dir.path() / "unrar-out";
    fs::remove_all(out);
    fs::create_directories(out);
    const ChildRun u = Spawn({"unrar", "x", "-idq", "-y", archive.string(), out.string() + "/"}, out, sandbox);
    unrar.push_back(u.seconds);
    unrarCpu.push_back(u.cpuSeconds);
    unrarMiB.push_back(u.peakMiB);
    fs::remove_all(out);

    const auto [deflateWall, deflateThread] = DeflateSeconds(package.files, static_cast<std::size_t>(2 * members));
    deflate.push_back(deflateWall);
    deflateCpu.push_back(deflateThread);

    if (other != nullptr && *other != '\0') {
      // Another build, run in turn with this one so that both meet the same load.
      restore();
      const ChildRun c = Spawn({other}, game.packages, sandbox, game.prefix.string());
      compare.push_back(c.seconds);
      compareCpu.push_back(c.cpuSeconds);
      compareMiB.push_back(c.peakMiB);
    }
    restore();
    const ChildRun i = Spawn({CliProgram()}, game.packages, sandbox, game.prefix.string());
    install.push_back(i.seconds);
    installCpu.push_back(i.cpuSeconds);
    installMiB.push_back(i.peakMiB);

    // A fast wrong run must not pass as a figure.
    const std::size_t bitmaps = LodContents(game.BitmapLodFile()).size();
    const std::size_t sprites = LodContents(game.SpriteLodFile()).size();
    const std::size_t videos = VidContents(game.VideoVidFile()).size();
    const std::size_t want = static_cast<std::size_t>(GameRecords + members);
    if (bitmaps != want || sprites != want || videos != GameVideos + Videos) {
      std::fprintf(stderr, "the installation is incomplete: %zu, %zu, %zu entries\n", bitmaps, sprites, videos);
      std::exit(1);
    }
  }
  f.install = Median(install);
  f.unrar = Median(unrar);
  f.deflate = Median(deflate);
  f.installCpu = Median(installCpu);
  f.deflateCpu = Median(deflateCpu);
  f.unrarCpu = Median(unrarCpu);
  f.installMiB = *std::max_element(installMiB.begin(), installMiB.end());
  f.unrarMiB = *std::max_element(unrarMiB.begin(), unrarMiB.end());
  std::printf("  install (installbulwix-cli):   %7.3f s   CPU %7.3f s   peak RSS %6.1f MiB\n", f.install, f.installCpu,
              f.installMiB);
  if (!compare.empty()) {
    f.compare = Median(compare);
    f.compareCpu = Median(compareCpu);
    f.compareMiB = *std::max_element(compareMiB.begin(), compareMiB.end());
    std::printf("  install (IB_CLI_COMPARE):      %7.3f s   CPU %7.3f s   peak RSS %6.1f MiB\n", f.compare,
                f.compareCpu, f.compareMiB);
  }
  std::printf("  unrar x of the package:        %7.3f s   CPU %7.3f s   peak RSS %6.1f MiB\n", f.unrar, f.unrarCpu,
              f.unrarMiB);
  std::printf("  deflate level 1 of the members:%7.3f s   CPU %7.3f s\n", f.deflate, f.deflateCpu);
  std::printf("  install / (unrar x + deflate): %7.2f   CPU %5.2f\n", f.install / (f.unrar + f.deflate),
              f.installCpu / (f.unrarCpu + f.deflateCpu));
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  Self = fs::read_symlink("/proc/self/exe").string();
  if (argc > 1 && std::string(argv[1]) == "--run-child") return RunChild(argc, argv);
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  std::vector<int> sizes;
  for (int a = 2; a < argc; ++a) sizes.push_back(std::max(1, std::atoi(argv[a])));
  if (sizes.empty()) sizes = {1'000, 4'000};
  std::printf("medians of %d runs; peak RSS is the largest of them\n", runs);
  std::vector<Figures> all;
  for (int members : sizes) all.push_back(Measure(members, runs));
  if (all.size() >= 2) {
    const Figures& a = all.front();
    const Figures& b = all.back();
    std::printf("\nfrom %d to %d members (x%.1f): install x%.2f (CPU x%.2f), unrar x x%.2f, deflate x%.2f\n",
                a.members, b.members, static_cast<double>(b.members) / a.members, b.install / a.install,
                b.installCpu / a.installCpu, b.unrar / a.unrar, b.deflate / a.deflate);
    if (a.compare > 0)
      std::printf("IB_CLI_COMPARE from %d to %d members: install x%.2f (CPU x%.2f)\n", a.members, b.members,
                  b.compare / a.compare, b.compareCpu / a.compareCpu);
  }
  return 0;
}
