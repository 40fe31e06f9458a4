// Adding 2,000 files of mixed content (about 40 MB, text-like and picture-like) to a LOD archive
// that already holds 8,000 records, against the bound measured in the same run: deflating the
// same bytes in memory at level 1 and writing them once.
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "BenchRng.h"
#include "app/Installer.h"
#include "install/InstallWindow.h"
#include "platform/LinuxFileSystem.h"
#include "support/LocalInstaller.h"
#include "support/LodBuilder.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int OldRecords = 8'000;
constexpr int NewFiles = 2'000;
constexpr int Runs = 5;

// Text: words of a small vocabulary in lines, as in the game's text tables.
std::string TextLike(Rng& rng, std::size_t size) {
  static const std::vector<std::string> words = [] {
    std::vector<std::string> w;
    Rng r;
    for (int i = 0; i < 600; ++i) {
      std::string word;
      const std::uint32_t len = 2 + r.Below(9);
      for (std::uint32_t k = 0; k < len; ++k) word += static_cast<char>('a' + r.Below(26));
      w.push_back(word);
    }
    return w;
  }();
  std::string s;
  s.reserve(size + 16);
  while (s.size() < size) {
    s += words[rng.Below(static_cast<std::uint32_t>(words.size()))];
    s += rng.Below(12) == 0 ? "\r\n" : (rng.Below(8) == 0 ? "\t" : " ");
  }
  s.resize(size);
  return s;
}

// A picture in the game's format: header, 8-bit rows of shaded areas with noise, palette.
std::string PictureLike(Rng& rng, std::size_t size) {
  const std::uint32_t width = 64 + rng.Below(200);
  const std::size_t pixels = size > 780 ? size - 780 : 0;
  std::string s(12, '\0');
  for (int i = 0; i < 4; ++i) s[4 + i] = static_cast<char>(width >> (8 * i));
  std::uint8_t base = static_cast<std::uint8_t>(rng.Next());
  for (std::size_t i = 0; i < pixels; ++i) {
    if (i % width == 0 && rng.Below(4) == 0) base = static_cast<std::uint8_t>(rng.Next());
    const std::uint32_t noise = rng.Below(16);
    s += static_cast<char>(noise < 10 ? base + (i % width) / 16 : rng.Next());
  }
  for (int i = 0; i < 768; ++i) s += static_cast<char>(rng.Next());
  return s;
}

double Seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

// Processor time of the process (user and system): steadier than the wall clock on a busy machine.
double CpuNow() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

struct Timing {
  double wall = 0;
  double cpu = 0;
};

// The bound: the same bytes deflated in memory at level 1, written once to a file.
Timing Bound(const std::vector<std::string>& contents, const fs::path& out, bool sync, std::size_t& packedTotal) {
  std::vector<unsigned char> packed(compressBound(50'000'000));
  const auto start = Clock::now();
  const double cpu = CpuNow();
  std::size_t at = 0;
  for (const std::string& c : contents) {
    z_stream zs{};
    deflateInit2(&zs, 1, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(c.data()));
    zs.avail_in = static_cast<uInt>(c.size());
    zs.next_out = packed.data() + at;
    zs.avail_out = static_cast<uInt>(packed.size() - at);
    if (deflate(&zs, Z_FINISH) != Z_STREAM_END) std::abort();
    at += zs.total_out;
    deflateEnd(&zs);
  }
  const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0 || ::write(fd, packed.data(), at) != static_cast<ssize_t>(at)) std::abort();
  if (sync) ::fsync(fd);
  ::close(fd);
  const Timing t{Seconds(start), CpuNow() - cpu};
  packedTotal = at;
  fs::remove(out);
  return t;
}

}  // namespace

int main() {
  TempDir dir;
  const fs::path temp = dir.path() / "temp";
  const fs::path data = dir.path() / "game" / "Data";
  fs::create_directories(temp);
  fs::create_directories(data);

  // Existing records: every fifth number; the new names fall between them.
  Rng rng;
  std::vector<LodMember> old;
  for (int i = 0; i < OldRecords; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "P%06d.PCX", i * 5);
    old.push_back({name, TextLike(rng, 200 + rng.Below(200))});
  }
  const std::string baseArchive = BuildLod(old);

  std::vector<std::string> names;
  std::vector<std::string> contents;
  std::size_t total = 0;
  for (int i = 0; i < NewFiles; ++i) {
    char name[16];
    const std::size_t size = 4'000 + rng.Below(32'000);
    const bool text = i % 2 == 0;
    std::snprintf(name, sizeof name, text ? "P%06d.TXT" : "P%06d.PCX", (i * 4 + 1) * 5 % (OldRecords * 5) + 1);
    names.push_back(name);
    contents.push_back(text ? TextLike(rng, size) : PictureLike(rng, size));
    total += contents.back().size();
  }

  LocalInstaller local;
  LinuxFileSystem& lfs = local.lfs;
  Installer& ctx = local.ctx;
  ctx.state.TempPath = lfs.FromHost(temp.string()) + "\\";
  ctx.state.GamePath() = lfs.FromHost((dir.path() / "game").string()) + "\\";
  const std::string archive = ctx.state.GamePath() + "Data\\V3Bitmap.lod";
  TBulwixInstall win(ctx);

  std::vector<Timing> adds, bounds, syncedBounds;
  std::size_t packed = 0;
  std::uint64_t grown = 0;
  for (int run = 0; run < Runs; ++run) {
    WriteHostFile(data / "V3Bitmap.lod", baseArchive);
    ::sync();
    // The members arrive as InstallLod leaves them, unpacked just before: not yet on the disk. (Synced
    // first, each one's deletion would wait for the disk to discard its blocks on a file system
    // mounted with online discard, which no installation meets.)
    for (int i = 0; i < NewFiles; ++i) WriteHostFile(temp / names[static_cast<std::size_t>(i)], contents[static_cast<std::size_t>(i)]);
    for (const auto& n : names) win.ListBox3.Items.Add(n);
    const auto start = Clock::now();
    const double cpu = CpuNow();
    try {
      win.AddToLoD(archive);
    } catch (const std::exception& e) {
      std::printf("AddToLoD failed: %s (%s, %s)\n", e.what(), ctx.work.CurrentFile.c_str(), ctx.work.CurrentStep.c_str());
      return 1;
    }
    adds.push_back({Seconds(start), CpuNow() - cpu});
    grown = fs::file_size(data / "V3Bitmap.lod") - baseArchive.size();
    ::sync();
    bounds.push_back(Bound(contents, dir.path() / "bound.bin", false, packed));
    syncedBounds.push_back(Bound(contents, dir.path() / "bound.bin", true, packed));
  }
  if (ReadLod(ReadHostFile(data / "V3Bitmap.lod")).entryCount != OldRecords + NewFiles) {
    std::printf("the archive does not hold %d records\n", OldRecords + NewFiles);
    return 1;
  }
  auto median = [](std::vector<Timing> v, double Timing::*field) {
    std::sort(v.begin(), v.end(), [&](const Timing& a, const Timing& b) { return a.*field < b.*field; });
    return v[v.size() / 2].*field;
  };
  std::printf("files %d, %.1f MB in, %.1f MB deflated (archive grew by %.1f MB), %d runs, medians:\n", NewFiles,
              static_cast<double>(total) / 1e6, static_cast<double>(packed) / 1e6, static_cast<double>(grown) / 1e6, Runs);
  std::printf("%-42s %10s %10s %12s %12s\n", "", "wall ms", "cpu ms", "add/bound", "(cpu)");
  const double addWall = median(adds, &Timing::wall), addCpu = median(adds, &Timing::cpu);
  std::printf("%-42s %10.1f %10.1f\n", "AddToLoD", addWall * 1e3, addCpu * 1e3);
  for (const auto& [label, v] : {std::pair<const char*, const std::vector<Timing>*>{"bound: deflate in memory, write once", &bounds},
                                 {"bound, the write synced to disk", &syncedBounds}}) {
    const double wall = median(*v, &Timing::wall), cpu = median(*v, &Timing::cpu);
    std::printf("%-42s %10.1f %10.1f %12.2f %12.2f\n", label, wall * 1e3, cpu * 1e3, addWall / wall, addCpu / cpu);
  }
  return 0;
}
