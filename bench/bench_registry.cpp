// Writing the [REGEDIT] section of an action script: 1,000 values below one key, into the
// system.reg of a prefix in use (10,000 keys, about 3 MB). The section through the action script,
// as one group of values, against the same values written one at a time through the port, each a
// replacement of the file. Also reading one value from that file with a fresh registry object,
// which parses every key name.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "BenchRng.h"
#include "app/ActionScript.h"
#include "app/Installer.h"
#include "platform/LinuxFileSystem.h"
#include "platform/WineRegistry.h"
#include "support/NullPlatform.h"
#include "support/ScriptedScreen.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

constexpr int kValues = 1000;
constexpr int kKeys = 10000;
const std::string kSectionKey = "Software\\Yrn\\Bench";

// Keys of programs and classes as a used prefix holds them, a few names beyond ASCII among them
// (escaped, as Wine writes them, and as plain UTF-8).
std::string UsedSystemReg() {
  std::string out = ReadHostFile(fs::path(IB_TEST_DATA_DIR) / "wine-prefix" / "system.reg");
  Rng rng;
  char line[256];
  for (int k = 0; k < kKeys; ++k) {
    const char* vendor = k % 50 == 0 ? "Soci\\x00e9t\\x00e9" : (k % 70 == 0 ? "Caf\xC3\xA9" : "Vendor");
    std::snprintf(line, sizeof line, "\n[Software\\\\Wow6432Node\\\\%s%03d\\\\Product%05d] 1797120900\n", vendor,
                  k / 100, k);
    out += line;
    out += "#time=1dd8a96da8ee01b\n";
    const std::uint32_t values = 2 + rng.Below(6);
    for (std::uint32_t v = 0; v < values; ++v) {
      if (rng.Below(3) == 0)
        std::snprintf(line, sizeof line, "\"Flag%u\"=dword:%08x\n", v, rng.Next());
      else
        std::snprintf(line, sizeof line, "\"Path%u\"=\"C:\\\\Program Files\\\\Product%05d\\\\bin%u\"\n", v, k,
                      rng.Below(100));
      out += line;
    }
  }
  return out;
}

std::vector<RegistryValue> SectionValues() {
  std::vector<RegistryValue> values;
  for (int i = 0; i < kValues; ++i) {
    const std::string name = "Value" + std::to_string(i);
    if (i % 2 == 0) values.push_back({name, "C:\\Games\\Valmora III\\Data\\item" + std::to_string(i)});
    else values.push_back({name, static_cast<std::uint32_t>(i)});
  }
  return values;
}

std::string SectionScript() {
  std::string script = "[REGEDIT]\r\n" + kSectionKey + "\r\n";
  char dword[16];
  for (const auto& v : SectionValues()) {
    if (const auto* text = std::get_if<std::string>(&v.data)) {
      script += "\"" + v.name + "\"=\"" + *text + "\"\r\n";
    } else {
      std::snprintf(dword, sizeof dword, "%08u", static_cast<unsigned>(std::get<std::uint32_t>(v.data)));
      script += "\"" + v.name + "\"=dword:" + dword + "\r\n";
    }
  }
  return script + "\r\n";
}

struct Prefix {
  TempDir dir;
  fs::path prefix = dir.path() / "prefix";
  fs::path system = prefix / "system.reg";
  std::string pristine = UsedSystemReg();
  Prefix() {
    fs::create_directories(prefix);
    Reset();
  }
  void Reset() const { WriteHostFile(system, pristine); }
};

void BM_RegeditSectionAsOneGroup(benchmark::State& state) {
  Prefix p;
  const fs::path temp = p.dir.path() / "temp";
  fs::create_directories(temp);
  WriteHostFile(temp / "action.txt", SectionScript());
  LinuxFileSystem lfs{""};
  ScriptedScreen screen;
  NullShell shell;
  WineRegistry registry(p.prefix.string());
  Installer ctx{lfs, registry, shell, screen};
  ctx.state.TempPath = lfs.FromHost(temp.string()) + "\\";
  for (auto _ : state) {
    state.PauseTiming();
    p.Reset();
    state.ResumeTiming();
    ActionList(ctx);
  }
  if (!registry.OpenKey(RootKey::LocalMachine, kSectionKey, false)->ReadDword("Value999"))
    state.SkipWithError("the section was not written");
}
BENCHMARK(BM_RegeditSectionAsOneGroup)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_SectionOneValueAtATime(benchmark::State& state) {
  Prefix p;
  const auto values = SectionValues();
  WineRegistry registry(p.prefix.string());
  for (auto _ : state) {
    state.PauseTiming();
    p.Reset();
    state.ResumeTiming();
    auto key = registry.OpenKey(RootKey::LocalMachine, kSectionKey, true);
    for (const auto& v : values) {
      if (const auto* text = std::get_if<std::string>(&v.data)) key->WriteString(v.name, *text);
      else key->WriteDword(v.name, std::get<std::uint32_t>(v.data));
    }
  }
}
BENCHMARK(BM_SectionOneValueAtATime)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ReadFromUsedSystemReg(benchmark::State& state) {
  Prefix p;
  for (auto _ : state) {
    WineRegistry registry(p.prefix.string());
    auto key = registry.OpenKey(RootKey::LocalMachine, "Software\\Tarnwell\\Valmora III\\3.5", false);
    benchmark::DoNotOptimize(key->ReadString("Yrn_Version"));
  }
}
BENCHMARK(BM_ReadFromUsedSystemReg)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
