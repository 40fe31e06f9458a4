// Merging three new videos into a video archive of 100 entries (about 100 MB), against a plain
// copy of the same archive file in the same run. The merge leaves the freeing of the old archive's
// blocks to a background close; the time until that close is done is printed as well. Prints the
// median of several rounds.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/Installer.h"
#include "install/InstallWindow.h"
#include "platform/LinuxFileSystem.h"
#include "platform/Registry.h"
#include "platform/Shell.h"
#include "support/LocalInstaller.h"
#include "support/Noise.h"
#include "support/RarPackage.h"
#include "support/TempDir.h"
#include "support/VidBuilder.h"

namespace fs = std::filesystem;

namespace {

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Threads of this process: the background close is the only one the merge starts.
std::size_t ThreadCount() {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator{}));
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  constexpr int kEntries = 100;
  constexpr std::size_t kEntrySize = 1'000'000;
  constexpr int kRounds = 9;

  TempDir dir;
  const fs::path data = dir.path() / "Game" / "Data";
  const fs::path temp = dir.path() / "temp";
  fs::create_directories(data);
  fs::create_directories(temp);

  std::vector<VidMember> members;
  for (int i = 0; i < kEntries; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "VID%03d.BIK", i);
    members.push_back({name, Noise(kEntrySize + static_cast<std::size_t>(i) * 37, static_cast<unsigned>(i))});
  }
  const fs::path pristine = dir.path() / "pristine.vid";
  WriteHostFile(pristine, BuildVid(members));
  members.clear();
  const fs::path archive = data / "video.vid";

  const fs::path package = dir.path() / "comp.Yrn";
  MakeRar(package,
          {{"new1.bik", Noise(kEntrySize, 1001)},
           {"VID050.bik", Noise(kEntrySize, 1002)},
           {"zz.bik", Noise(kEntrySize, 1003)}},
          {"-m0"});
  WriteHostFile(temp / "video.txt", "new1.bik\r\nVID050.bik\r\nzz.bik\r\n");

  LocalInstaller local;
  LinuxFileSystem& lfs = local.lfs;
  Installer& ctx = local.ctx;
  ctx.state.TempPath = lfs.FromHost(temp.string()) + "\\";
  ctx.RAR.ArchiveName = lfs.FromHost(package.string());
  ctx.RAR.TargetDir = ctx.state.TempPath;
  const std::string archiveWin = lfs.FromHost(archive.string());

  std::vector<double> merge, released, copy;
  for (int round = 0; round < kRounds; ++round) {
    fs::copy_file(pristine, archive, fs::copy_options::overwrite_existing);
    TBulwixInstall form(ctx);
    ::sync();  // each timing starts with no writeback pending from the one before
    const std::size_t threads = ThreadCount();
    const auto t0 = std::chrono::steady_clock::now();
    form.AddtoViD(archiveWin);
    const auto t1 = std::chrono::steady_clock::now();
    while (ThreadCount() > threads) std::this_thread::sleep_for(std::chrono::microseconds(200));
    const auto t2 = std::chrono::steady_clock::now();
    merge.push_back(Seconds(t1 - t0));
    released.push_back(Seconds(t2 - t0));

    const fs::path copied = dir.path() / "copy.vid";
    fs::remove(copied);
    ::sync();
    const auto t3 = std::chrono::steady_clock::now();
    fs::copy_file(pristine, copied);
    const auto t4 = std::chrono::steady_clock::now();
    copy.push_back(Seconds(t4 - t3));
  }

  const double m = Median(merge);
  const double c = Median(copy);
  std::printf("archive: %d entries, %.1f MB; 3 new videos of 1 MB\n", kEntries,
              static_cast<double>(fs::file_size(pristine)) / 1e6);
  std::printf("merge (AddtoViD):  %.3f s (median of %d)\n", m, kRounds);
  std::printf("  old archive freed in the background after %.3f s\n", Median(released));
  std::printf("plain copy:        %.3f s (median of %d)\n", c, kRounds);
  std::printf("ratio to the plain copy: %.2f (target: at most 2.5)\n", m / c);
  return 0;
}
