// What the undo journal keeps of a video archive of 100 entries (about 240 MB) after a component
// that replaces one video and adds one, and what that costs: the commit (where the kept old archive
// is shrunk to its directory and the replaced entry, after a byte-for-byte check of the others) and
// the removal (the old archive made again). Against the same with an old archive that has bytes
// outside its entries, which keeps the old file whole, as before the shrink existed.
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "install/ComponentTransaction.h"
#include "install/InstallWindow.h"
#include "install/Uninstall.h"
#include "support/LocalInstaller.h"
#include "support/Noise.h"
#include "support/Rar4Writer.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

constexpr int kEntries = 100;
constexpr std::size_t kEntrySize = 2'400'000;

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

void PutLE32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// The old archive, written entry by entry; gap: bytes between the directory and the first entry.
void WriteOldArchive(const fs::path& path, std::size_t gap) {
  std::string head;
  PutLE32(head, kEntries);
  std::uint32_t offset = 4 + 44 * kEntries + static_cast<std::uint32_t>(gap);
  for (int i = 0; i < kEntries; ++i) {
    char name[40] = {};
    std::snprintf(name, sizeof name, "VID%03d.BIK", i);
    head.append(name, sizeof name);
    PutLE32(head, offset);
    offset += static_cast<std::uint32_t>(kEntrySize);
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << head << std::string(gap, 'g');
  for (int i = 0; i < kEntries; ++i) out << Noise(kEntrySize, static_cast<unsigned>(i));
}

std::uint64_t KeptBytes(const fs::path& journal) {
  std::uint64_t total = 0;
  for (const auto& e : fs::directory_iterator(journal)) {
    struct stat st{};
    // Blocks in use: a second name of the old archive holds all of its blocks.
    if (e.path().filename() != "journal.txt" && ::stat(e.path().c_str(), &st) == 0)
      total += static_cast<std::uint64_t>(st.st_blocks) * 512;
  }
  return total;
}

void Measure(const char* what, std::size_t gap) {
  TempDir dir;
  const fs::path game = dir.path() / "Game";
  const fs::path temp = dir.path() / "temp";
  fs::create_directories(game / "Data");
  fs::create_directories(temp);
  WriteOldArchive(game / "Data/video.vid", gap);
  const std::uint64_t oldSize = fs::file_size(game / "Data/video.vid");
  const fs::path package = dir.path() / "comp.Yrn";
  WriteRar4(package, {{"VID050.bik", Noise(kEntrySize + 1000, 1002)}, {"new1.bik", Noise(kEntrySize, 1001)}});
  WriteHostFile(temp / "video.txt", "VID050.bik\r\nnew1.bik\r\n");

  LocalInstaller local;
  Installer& ctx = local.ctx;
  ctx.state.TempPath = local.lfs.FromHost(temp.string()) + "\\";
  ctx.state.GamePath() = local.lfs.FromHost(game.string()) + "\\";
  ctx.RAR.ArchiveName = local.lfs.FromHost(package.string());
  ctx.RAR.TargetDir = ctx.state.TempPath;

  const auto t0 = std::chrono::steady_clock::now();
  auto t1 = t0;
  {
    ComponentTransaction component(ctx, "Videos", "comp.Yrn");
    TBulwixInstall win(ctx);
    win.AddtoViD(ctx.state.GamePath() + "Data\\video.vid");
    t1 = std::chrono::steady_clock::now();
    component.Commit();
  }
  const auto t2 = std::chrono::steady_clock::now();
  const std::uint64_t kept = KeptBytes(game / "yrnlogs/journal/0001");
  const UninstallResult result = UninstallComponent(ctx, "Videos", false);
  const auto t3 = std::chrono::steady_clock::now();
  const bool same = result.notRestored.empty() && fs::file_size(game / "Data/video.vid") == oldSize;
  std::printf("%-34s old archive %6.1f MB, kept by the journal %9llu bytes; merge %.2f s, commit %.2f s, removal %.2f s%s\n",
              what, oldSize / 1e6, static_cast<unsigned long long>(kept), Seconds(t1 - t0), Seconds(t2 - t1),
              Seconds(t3 - t2), same ? "" : " (REMOVAL FAILED)");
}

}  // namespace

int main() {
  Measure("directory and replaced entry:", 0);
  Measure("old archive kept whole (a gap):", 1);
  return 0;
}
