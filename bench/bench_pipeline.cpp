// Installing one package of about 50 MB (2,000 LOD members, 10 videos) into a game inside a Wine
// prefix, against `unrar x` of the same package measured in the same run. The installation is
// timed twice: the pipeline alone (the install window's BeginerTimer) and the whole run through
// every stage (RunMainBlock on the scripted screen). Each figure is the best of several runs on
// a freshly restored game.
//
// Usage: bench_pipeline [runs]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "BenchRng.h"
#include "app/MainBlock.h"
#include "install/InstallWindow.h"
#include "support/GameFixture.h"
#include "support/ScriptedScreen.h"
#include "support/TempDir.h"
#include "ui/WelcomeScreen.h"
#include "ui/ComponentChoice.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int BitmapMembers = 1'000;
constexpr int SpriteMembers = 1'000;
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

double Seconds(const std::function<void()>& work) {
  const auto start = Clock::now();
  work();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The game as the fixture first wrote it, and no log or unpack folder of an earlier run.
void RestoreGame(const GameFixture& game) {
  WriteHostFile(game.BitmapLodFile(), game.bitmapLod);
  WriteHostFile(game.SpriteLodFile(), game.spriteLod);
  WriteHostFile(game.VideoVidFile(), game.videoVid);
  fs::remove_all(game.game / "yrnlogs");
  fs::remove_all(game.unpack);
}

// Checks that a run really installed everything: a fast wrong run must not pass as a figure.
void CheckInstalled(const GameFixture& game) {
  const std::size_t bitmaps = LodContents(game.BitmapLodFile()).size();
  const std::size_t sprites = LodContents(game.SpriteLodFile()).size();
  const std::size_t videos = VidContents(game.VideoVidFile()).size();
  if (bitmaps != game.bitmapMembers.size() + BitmapMembers || sprites != game.spriteMembers.size() + SpriteMembers ||
      videos != game.videoEntries.size() + Videos) {
    std::fprintf(stderr, "the installation is incomplete: %zu, %zu, %zu entries\n", bitmaps, sprites, videos);
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  TempDir dir;
  GameFixture game(dir.path());

  ComponentPackage package;
  package.title = "Benchmark";
  package.bitmaps.emplace();
  package.sprites.emplace();
  package.videos.emplace();
  Rng rng;
  for (int i = 0; i < BitmapMembers; ++i) {
    package.bitmaps->push_back(Name("B", i, "PCX"));
    package.files.push_back({package.bitmaps->back(), PictureLike(rng, MemberSize)});
  }
  for (int i = 0; i < SpriteMembers; ++i) {
    package.sprites->push_back(Name("S", i, "DEF"));
    package.files.push_back({package.sprites->back(), Noise(rng, MemberSize)});
  }
  for (int i = 0; i < Videos; ++i) {
    package.videos->push_back(Name("V", i, "SMK"));
    package.files.push_back({package.videos->back(), Noise(rng, VideoSize)});
  }
  const fs::path archive = game.AddPackage("bench.Yrn", package);
  std::printf("package: %.1f MB (%d LOD members, %d videos, %.1f MB unpacked)\n",
              static_cast<double>(fs::file_size(archive)) / 1e6, BitmapMembers + SpriteMembers, Videos,
              static_cast<double>((BitmapMembers + SpriteMembers) * MemberSize + Videos * VideoSize) / 1e6);

  std::vector<double> unrar, pipeline, whole;
  for (int r = 0; r < runs; ++r) {
    const fs::path out = dir.path() / "unrar-out";
    fs::remove_all(out);
    fs::create_directories(out);
    unrar.push_back(Seconds([&] {
      std::string output;
      if (RunProgram({"unrar", "x", "-idq", "-y", archive.string(), out.string() + "/"}, {}, &output) != 0) {
        std::fprintf(stderr, "unrar failed: %s\n", output.c_str());
        std::exit(1);
      }
    }));
    fs::remove_all(out);

    // The pipeline alone, on the state the stages leave behind.
    RestoreGame(game);
    {
      ScopedCwd cwd(game.packages);
      ScriptedScreen screen;
      auto run = game.NewRun(screen);
      Installer& ctx = run->ctx;
      ctx.state.MessageTable = DefaultMessageTable();
      ctx.state.GamePath() = GameFixture::GameWin;
      ctx.state.TempPath = std::string(GameFixture::GameWin) + "InstallYrn.temp\\";
      ctx.state.PackageTable.PackageCount = 1;
      ctx.state.PackageTable.PackageFile[1] = "bench.Yrn";
      ctx.state.PackageTable.PackageTitle[1] = "Benchmark";
      ctx.state.PackageTable.PackageSelected[1] = 1;
      TBulwixInstall window(ctx);
      pipeline.push_back(Seconds([&] { window.BeginerTimer(); }));
      if (window.l2.Caption != "cool") {
        std::fprintf(stderr, "the pipeline failed: %s\n",
                     ctx.state.InstallLog.Lines().empty() ? "" : ctx.state.InstallLog.Lines().back().c_str());
        return 1;
      }
    }
    CheckInstalled(game);

    // The whole run, from the main form's creation to the saved log.
    RestoreGame(game);
    {
      ScopedCwd cwd(game.packages);
      ScriptedScreen screen;
      screen.Script("Tbulwix_1", [](Window& w) { w.ClickButton(static_cast<Tbulwix_1&>(w).BitBtn1); });
      screen.Script("Tbulwix_2", [](Window& w) { w.ClickButton(static_cast<Tbulwix_2&>(w).BitBtn1); });
      auto run = game.NewRun(screen);
      whole.push_back(Seconds([&] { RunMainBlock(run->ctx); }));
      const auto log = game.SavedLog();
      if (log.empty() || log.back() != "End installing without error") {
        std::fprintf(stderr, "the installation run failed\n");
        return 1;
      }
    }
    CheckInstalled(game);
  }

  const auto best = [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); };
  std::printf("unrar x of the package:          %6.3f s (best of %d)\n", best(unrar), runs);
  std::printf("installation, pipeline alone:    %6.3f s (best of %d)\n", best(pipeline), runs);
  std::printf("installation, whole run:         %6.3f s (best of %d)\n", best(whole), runs);
  std::printf("pipeline / unrar x:              %6.2f\n", best(pipeline) / best(unrar));
  return 0;
}
