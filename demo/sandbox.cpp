// demo-sandbox make DIR   : builds a sandbox — a Wine-style prefix with a game in it, and a
//                           packages folder with two packages and lang.txt.
// demo-sandbox report DIR : prints what an installation changed in the sandbox.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/BmpBuilder.h"
#include "support/LodBuilder.h"
#include "support/RarPackage.h"
#include "support/TempDir.h"
#include "support/VidBuilder.h"

namespace fs = std::filesystem;

namespace {

// Root of the source tree. Package sources, lang.txt and the test user.reg are all read from under
// it.
const fs::path Source = fs::path(IB_SOURCE_DIR);
// Relative to the sandbox folder. Make writes the game here, and Snapshot and Report read its Data
// and yrnlogs folders from the same place.
const char* const GameFolder = "prefix/drive_c/Games/Valmora III";

// A picture with a soft diagonal gradient; 24-bit rows are blue, green, red.
std::string Picture(std::uint32_t w, std::uint32_t h, std::uint16_t bits, int hue) {
  BmpPicture p;
  p.width = w;
  p.height = h;
  p.bits = bits;
  for (std::uint32_t y = 0; y < h; ++y) {
    std::string row;
    for (std::uint32_t x = 0; x < w; ++x) {
      // Averages a horizontal and a vertical ramp, each 0 to 255. For w = 64, x = 63, y = 0 this
      // gives (255 + 0) / 2 = 127. std::max(1u, ...) keeps a width or height of 1 from dividing by
      // zero.
      const int v = static_cast<int>((x * 255 / std::max(1u, w - 1) + y * 255 / std::max(1u, h - 1)) / 2);
      if (bits == 8) {
        // One byte per pixel: the gradient value as it stands.
        row += static_cast<char>(v);
      } else {
        // Three bytes per pixel. The hue shifts each channel by its own multiple, and % 256 keeps
        // it in a byte. For example, v = 100 and hue = 1 give 180, 195, 110.
        row += static_cast<char>((v + hue * 80) % 256);
        row += static_cast<char>((255 - v + hue * 40) % 256);
        row += static_cast<char>((v / 2 + hue * 60) % 256);
      }
    }
    p.rows.push_back(row);
  }
  return MakeBmp(p);
}

// Each regular file under demo/packages/<name> becomes a member, named by its path relative to
// that folder with forward slashes. The member order follows the directory iteration, which the
// standard leaves unspecified.
std::vector<RarMember> PackageSource(const std::string& name) {
  std::vector<RarMember> members;
  const fs::path root = Source / "demo/packages" / name;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file())
      members.push_back({fs::relative(e.path(), root).generic_string(), ReadHostFile(e.path())});
  return members;
}

// What the sandbox held before the installation: every file with its size, every archive entry.
std::map<std::string, std::string> Snapshot(const fs::path& dir) {
  // Keys begin with "file " or "entry " so the two kinds never collide. The map keeps them sorted,
  // so the report comes out in key order. Files are compared by size alone, so a rewrite that
  // keeps the size does not show.
  std::map<std::string, std::string> state;
  for (const auto& e : fs::recursive_directory_iterator(dir / "prefix"))
    if (e.is_regular_file())
      state["file " + fs::relative(e.path(), dir).string()] = std::to_string(e.file_size());
  const fs::path data = dir / GameFolder / "Data";
  for (const char* lod : {"V3Bitmap.lod", "V3sprite.lod"})
    for (const auto& r : ReadLod(ReadHostFile(data / lod)).records)
      state[std::string("entry ") + lod + " " + r.name] =
          std::to_string(r.size) + " bytes at " + std::to_string(r.offset) +
          (r.storedSize ? ", " + std::to_string(r.storedSize) + " stored" : ", stored uncompressed");
  for (const auto& r : ReadVid(ReadHostFile(data / "video.vid")))
    state["entry video.vid " + r.name] = std::to_string(r.data.size()) + " bytes at " + std::to_string(r.offset);
  return state;
}

// One line per key, with a tab between key and value. LoadSnapshot splits at the first tab and
// skips lines that have none.
void SaveSnapshot(const fs::path& file, const std::map<std::string, std::string>& state) {
  std::ofstream out(file);
  for (const auto& [k, v] : state) out << k << '\t' << v << '\n';
}

std::map<std::string, std::string> LoadSnapshot(const fs::path& file) {
  std::map<std::string, std::string> state;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    const auto tab = line.find('\t');
    if (tab != std::string::npos) state[line.substr(0, tab)] = line.substr(tab + 1);
  }
  return state;
}

// Removes DIR first, so every make starts from an empty folder. The dosdevices/c: link to
// ../drive_c is the Wine-style drive mapping.
int Make(const fs::path& dir) {
  fs::remove_all(dir);
  const fs::path prefix = dir / "prefix";
  fs::create_directories(prefix / "dosdevices");
  fs::create_symlink("../drive_c", prefix / "dosdevices/c:");
  fs::create_directories(prefix / "drive_c/users/root/Desktop");
  fs::create_directories(prefix / "drive_c/users/root/AppData/Roaming/Microsoft/Windows/Start Menu/Programs");
  // A new installation: only the game's own key, as Wine keeps it for a 32-bit program.
  WriteHostFile(prefix / "system.reg",
                "WINE REGISTRY Version 2\n;; All keys relative to REGISTRY\\\\Machine\n\n#arch=win64\n\n"
                "[Software\\\\Wow6432Node\\\\Orvanex\\\\Valmora\\xae III\\\\1.0] 1797120840\n"
                "#time=1dd8a96da8ee01a\n\"AppPath\"=\"C:\\\\Games\\\\Valmora III\\\\\"\n\n");
  // The user hive is copied unchanged from the test data.
  fs::copy_file(Source / "tests/data/wine-prefix/user.reg", prefix / "user.reg");

  const fs::path data = dir / GameFolder / "Data";
  fs::create_directories(data);
  WriteHostFile(dir / GameFolder / "Valmora3.exe", "MZ demo game");
  // Names such as YRNLOGO.PCX and YRNINTRO.BIK already exist with older content. An installation
  // that writes them shows in the report as changed, with old and new size and offset, rather than
  // as new.
  WriteHostFile(data / "V3Bitmap.lod", BuildLod({{"DEFAULT.PCX", std::string(600, 'd')},
                                                  {"YRNLOGO.PCX", "an older logo"},
                                                  {"ZVSLOGO.PCX", std::string(300, 'z')}}));
  WriteHostFile(data / "V3sprite.lod", BuildLod({{"CREATURE.DEF", std::string(900, 'c')},
                                                  {"YRNUNIT.MSK", "old mask", false}}));
  WriteHostFile(data / "video.vid", BuildVid({{"INTRO.BIK", "the game's intro"}, {"YRNINTRO.BIK", "an older Yrn intro"}}));

  const fs::path packages = dir / "packages";
  fs::create_directories(packages);
  auto core = PackageSource("YrnCore");
  // Generated pictures are added beside the package's own files: an 8-bit 64×32 logo and three
  // 24-bit 320×200 slides with different hues.
  core.push_back({"YRNLOGO.BMP", Picture(64, 32, 8, 0)});
  for (int i = 1; i <= 3; ++i) core.push_back({"SLIDE" + std::to_string(i) + ".BMP", Picture(320, 200, 24, i)});
  MakeRar(packages / "YrnCore.Yrn", core);
  auto extras = PackageSource("YrnExtras");
  extras.push_back({"YRNICON.BMP", Picture(32, 32, 24, 2)});
  MakeRar(packages / "YrnExtras.Yrn", extras);
  fs::copy_file(Source / "demo/lang.txt", packages / "lang.txt");

  // Taken once the packages are written. Snapshot covers only the prefix and the game's archives,
  // so the packages folder never appears in the report.
  SaveSnapshot(dir / "before.txt", Snapshot(dir));
  std::cout << "Sandbox ready in " << dir.string() << "\n  prefix:   " << prefix.string()
            << "\n  game:     " << (dir / GameFolder).string() << "\n  packages: " << packages.string() << '\n';
  return 0;
}

// Walks only the keys present after installation. Files or entries that the installation removed
// are not listed.
int Report(const fs::path& dir) {
  const auto before = LoadSnapshot(dir / "before.txt");
  const auto after = Snapshot(dir);
  std::cout << "\n== What the installation changed\n";
  for (const auto& [k, v] : after) {
    const auto it = before.find(k);
    if (it == before.end()) std::cout << "  new      " << k << "  (" << v << ")\n";
    else if (it->second != v) std::cout << "  changed  " << k << "  (" << it->second << " -> " << v << ")\n";
  }
  std::cout << "\n== Registry (system.reg, the modification's key)\n";
  std::istringstream reg(ReadHostFile(dir / "prefix/system.reg"));
  bool inKey = false;
  for (std::string line; std::getline(reg, line);) {
    // Each key header line decides whether the lines up to the next header are printed. A header
    // containing "Tarnwell" includes its #time line, its values and the blank line after them.
    if (!line.empty() && line[0] == '[') inKey = line.find("Tarnwell") != std::string::npos;
    if (inKey) std::cout << "  " << line << '\n';
  }
  std::cout << "\n== Shortcuts\n";
  for (const auto& e : fs::recursive_directory_iterator(dir / "prefix/drive_c/users")) {
    if (e.path().extension() != ".lnk") continue;
    std::cout << "  " << fs::relative(e.path(), dir).string() << '\n';
    std::string out;
    // Only the lnkinfo lines for the local path and working directory are kept. They are trimmed
    // of leading spaces and tabs, and such a line always holds text, so the trim finds a position.
    RunProgram({"lnkinfo", e.path().string()}, {}, &out);
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
      if (line.find("Local path") != std::string::npos || line.find("Working directory") != std::string::npos)
        std::cout << "    " << line.substr(line.find_first_not_of(" \t")) << '\n';
  }
  std::cout << "\n== Installation log\n";
  fs::path newest;
  const fs::path logs = dir / GameFolder / "yrnlogs";
  // Keeps the entry with the latest modification time. On a tie, the first one met stays.
  if (fs::exists(logs))
    for (const auto& e : fs::directory_iterator(logs))
      if (newest.empty() || fs::last_write_time(e.path()) > fs::last_write_time(newest)) newest = e.path();
  if (newest.empty()) {
    std::cout << "  (no log was saved in the game folder)\n";
  } else {
    std::cout << "  " << newest.string() << '\n';
    std::istringstream log(ReadHostFile(newest));
    for (std::string line; std::getline(log, line);) {
      // Log lines end in CR LF, and getline leaves the CR, so it is removed before printing.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      std::cout << "  | " << line << '\n';
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Exactly a mode and a folder are accepted. Misuse exits with 2, and an exception thrown by Make
  // or Report exits with 1.
  if (argc != 3 || (std::string(argv[1]) != "make" && std::string(argv[1]) != "report")) {
    std::cerr << "usage: demo-sandbox make|report DIR\n";
    return 2;
  }
  try {
    return std::string(argv[1]) == "make" ? Make(argv[2]) : Report(argv[2]);
  } catch (const std::exception& e) {
    std::cerr << "demo-sandbox: " << e.what() << '\n';
    return 1;
  }
}
