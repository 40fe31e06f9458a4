// What the installer installs on a desktop: the desktop entry, AppStream data and MIME type as the
// desktop's own tools read them, and the files of `cmake --install` and of the Debian package.
// Each check is skipped when its tool is not installed (scripts/setup-deps installs them).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/InstallerFixture.h"
#include "support/RarPackage.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

const fs::path Packaging = fs::path(IB_TEST_DATA_DIR) / ".." / ".." / "packaging";
const char* const DesktopId = "org.installbulwix.InstallBulwix";

bool OnPath(const std::string& tool) {
  const char* path = std::getenv("PATH");
  std::istringstream folders(path != nullptr ? path : "");
  for (std::string folder; std::getline(folders, folder, ':');)
    if (!folder.empty() && ::access((fs::path(folder) / tool).c_str(), X_OK) == 0) return true;
  return false;
}

#define REQUIRE_TOOLS(...)                                              \
  for (const char* tool : {__VA_ARGS__})                                \
    if (!OnPath(tool)) GTEST_SKIP() << tool << " is not installed";

// The child programs' homes, caches and temporary files stay in this test's folder.
class Desktop : public ::testing::Test {
 protected:
  TempDir dir;
  ScopedEnv home{"HOME", (dir.path() / "home").string()};
  ScopedEnv tmp{"TMPDIR", dir.str()};
  ScopedEnv data{"XDG_DATA_HOME", (dir.path() / "data").string()};
  ScopedEnv config{"XDG_CONFIG_HOME", (dir.path() / "config").string()};
  ScopedEnv cache{"XDG_CACHE_HOME", (dir.path() / "cache").string()};

  std::string Run(const std::vector<std::string>& argv, int expected = 0) {
    std::string output;
    EXPECT_EQ(RunProgram(argv, dir.path(), &output), expected) << argv[0] << ":\n" << output;
    return output;
  }
};

}  // namespace

namespace {

// The groups of a desktop entry: group name -> key -> value.
std::map<std::string, std::map<std::string, std::string>> DesktopGroups(const std::string& text) {
  std::map<std::string, std::map<std::string, std::string>> groups;
  std::istringstream in(text);
  std::string group;
  for (std::string line; std::getline(in, line);) {
    if (line.size() > 2 && line.front() == '[' && line.back() == ']') group = line.substr(1, line.size() - 2);
    else if (const auto eq = line.find('='); eq != std::string::npos && line[0] != '#') groups[group][line.substr(0, eq)] = line.substr(eq + 1);
  }
  return groups;
}

}  // namespace

TEST_F(Desktop, DesktopEntryAndAppStreamDataAreValid) {
  REQUIRE_TOOLS("desktop-file-validate", "appstreamcli");
  const fs::path desktop = Packaging / (std::string(DesktopId) + ".desktop");
  const std::string entry = Run({"desktop-file-validate", desktop.string()});
  EXPECT_EQ(entry.find("error"), std::string::npos) << entry;
  Run({"appstreamcli", "validate", "--no-net", (Packaging / (std::string(DesktopId) + ".metainfo.xml")).string()});

  // The second action opens the uninstall window; the validator has checked the group exists.
  auto groups = DesktopGroups(ReadHostFile(desktop));
  EXPECT_EQ(groups["Desktop Entry"]["Actions"], "uninstall;");
  EXPECT_EQ(groups["Desktop Action uninstall"]["Exec"], "installbulwix --uninstall");
  EXPECT_FALSE(groups["Desktop Action uninstall"]["Name"].empty());
}

TEST_F(Desktop, PackagesOfEitherCaseHaveTheirOwnMimeType) {
  REQUIRE_TOOLS("update-mime-database", "xdg-mime", "gio");
  fs::create_directories(dir.path() / "data" / "mime" / "packages");
  fs::copy_file(Packaging / "installbulwix.xml", dir.path() / "data" / "mime" / "packages" / "installbulwix.xml");
  Run({"update-mime-database", (dir.path() / "data" / "mime").string()});
  // xdg-mime asks gio, which reads the MIME database of XDG_DATA_HOME.
  ScopedEnv desktop{"XDG_CURRENT_DESKTOP", "GNOME"};
  ScopedEnv localFiles{"GIO_USE_VFS", "local"};
  const std::string rar("Rar!\x1a\x07\x00 and the rest", 21);
  const std::vector<std::pair<std::string, std::string>> files = {
      {"maps.Yrn", rar}, {"maps2.yrn", rar}, {"LOUD.YRN", rar}, {"text.yrn", "not a RAR archive"}};
  for (const auto& [name, content] : files) {
    dir.Write(name, content);
    std::string type = Run({"xdg-mime", "query", "filetype", (dir.path() / name).string()});
    type.erase(std::remove(type.begin(), type.end(), '\n'), type.end());
    EXPECT_EQ(type, "application/x-yrn-package") << name;
  }
}

TEST_F(Desktop, InstallAndDebianPackageHoldTheProgramsAndDesktopFiles) {
  REQUIRE_TOOLS("cmake", "cpack", "dpkg-deb");
  std::vector<std::string> expected = {"bin/installbulwix-cli", "bin/installbulwix-archive"};
  if (fs::exists(IB_BUILD_DIR "/src/gui/installbulwix")) {
    for (const std::string& f : std::vector<std::string>{"bin/installbulwix", "share/applications/" + std::string(DesktopId) + ".desktop",
          "share/mime/packages/installbulwix.xml", "share/icons/hicolor/scalable/apps/" + std::string(DesktopId) + ".svg",
          "share/metainfo/" + std::string(DesktopId) + ".metainfo.xml"})
      expected.push_back(f);
  }

  // `cmake --install` and CPack write their manifest into the build folder; a copy of the install
  // script writes it here instead, so that the test leaves the build as it was.
  const fs::path project = dir.path() / "project";
  fs::create_directories(project);
  std::string script = ReadHostFile(IB_BUILD_DIR "/cmake_install.cmake");
  const std::string manifest = "file(WRITE \"" IB_BUILD_DIR "/";
  const auto at = script.find(manifest);
  ASSERT_NE(at, std::string::npos) << "the install script writes its manifest elsewhere now";
  script.replace(at, manifest.size(), "file(WRITE \"" + project.string() + "/");
  WriteHostFile(project / "cmake_install.cmake", script);

  const fs::path installed = dir.path() / "usr";
  Run({"cmake", "-DCMAKE_INSTALL_PREFIX=" + installed.string(), "-P", (project / "cmake_install.cmake").string()});
  for (const auto& f : expected) EXPECT_TRUE(fs::exists(installed / f)) << f;
  // Nothing of the tests, benchmarks or demo is installed.
  std::size_t count = 0;
  for (const auto& e : fs::recursive_directory_iterator(installed)) count += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(count, expected.size());

  Run({"cpack", "-G", "DEB", "--config", IB_BUILD_DIR "/CPackConfig.cmake", "-B", (dir.path() / "deb").string(), "-D",
       "CPACK_INSTALL_CMAKE_PROJECTS=" + project.string() + ";InstallBulwix;ALL;/"});
  std::vector<fs::path> debs;
  for (const auto& e : fs::directory_iterator(dir.path() / "deb"))
    if (e.path().extension() == ".deb") debs.push_back(e.path());
  ASSERT_EQ(debs.size(), 1u);
  const std::string listing = Run({"dpkg-deb", "-c", debs[0].string()});
  for (const auto& f : expected) EXPECT_NE(listing.find("./usr/" + f + "\n"), std::string::npos) << f << "\n" << listing;
  const std::string depends = Run({"dpkg-deb", "-f", debs[0].string(), "Depends"});
  EXPECT_NE(depends.find("libunrar"), std::string::npos) << depends;
}
