// The demo's installation, run as the demo runs it, leaves the game's archives byte for byte as the
// reference kept in tests/data/demo-install.
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <string>

#include "support/DemoSandbox.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

// Reads the whole gzip file in 64 KiB chunks. It throws if the file cannot be opened, or if gzread
// returns a negative count, which means inflating failed.
std::string Gunzip(const fs::path& file) {
  gzFile in = gzopen(file.c_str(), "rb");
  if (in == nullptr) throw std::runtime_error("cannot open " + file.string());
  std::string out;
  char buffer[65536];
  int got = 0;
  while ((got = gzread(in, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(got));
  gzclose(in);
  // The last gzread result tells a clean end (0) from an error (negative), so it is checked only
  // after the loop.
  if (got < 0) throw std::runtime_error("cannot inflate " + file.string());
  return out;
}

}  // namespace

TEST(DemoInstall, ArchivesMatchTheReferenceByteForByte) {
  TempDir dir;
  DemoSandbox demo(dir.path());
  demo.Install();
  for (const char* name : {"V3Bitmap.lod", "V3sprite.lod", "video.vid"}) {
    SCOPED_TRACE(name);
    // Each reference is kept gzipped under the test data folder as the archive name plus ".gz".
    const std::string reference = Gunzip(fs::path(IB_TEST_DATA_DIR) / "demo-install" / (std::string(name) + ".gz"));
    const std::string installed = ReadHostFile(demo.Data() / name);
    // The size check is separate so that a mismatch reports both lengths. The full comparison uses
    // EXPECT_TRUE so that a failure does not print whole archives.
    EXPECT_EQ(installed.size(), reference.size());
    EXPECT_TRUE(installed == reference) << "the installed " << name << " differs from the reference";
  }
}
