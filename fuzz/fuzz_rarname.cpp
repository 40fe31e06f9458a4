// The member-name check of the RAR component: TRAR::ExtractArchive over a stored RAR 4 archive
// whose member names come from the input, one a line. Input: a flag byte (0x01: Unix host, so the
// library leaves backslashes alone; 0x02: the first member is a folder; 0x04: the target folder
// already holds a folder "sub" and a file "keep.txt"), then the names.
//
// Promises checked: nothing is written anywhere but below the target folder (the sandbox around
// it, the archive included, stays as it was; the file system aborts on any path the component
// resolves outside the sandbox); a member named with a ".." element, a leading backslash or a
// drive is never written.
#include <cctype>

#include "FuzzSupport.h"
#include "support/Rar4Writer.h"

namespace {

FuzzWorld& World() {
  static FuzzWorld world;
  return world;
}

// What the component must refuse, seen as the installer sees the name (backslashes).
bool MustRefuse(std::string name) {
  for (char& c : name)
    if (c == '/') c = '\\';
  if (name.empty() || name[0] == '\\') return true;
  if (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0]))) return true;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= name.size(); ++i)
    if (i == name.size() || name[i] == '\\') {
      if (i - start == 2 && name.compare(start, 2, "..") == 0) return true;
      start = i + 1;
    }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t flags = data[0];
  std::vector<Rar4Member> members;
  std::string rest = Bytes(data + 1, size - 1);
  for (std::size_t start = 0; start <= rest.size() && members.size() < 16;) {
    std::size_t end = rest.find('\n', start);
    if (end == std::string::npos) end = rest.size();
    const std::string name = rest.substr(start, end - start);
    if (!name.empty() && name.find('\0') == std::string::npos)
      members.push_back({name, "content of " + name, members.empty() && (flags & 0x02) != 0,
                         static_cast<std::uint8_t>((flags & 0x01) ? 3 : 2)});
    start = end + 1;
  }
  if (members.empty()) return 0;

  FuzzWorld& world = World();
  Installer& ctx = world.Reset();
  EmptyFolder(world.temp);
  const std::filesystem::path target = world.temp / "out";
  std::filesystem::create_directories(target);
  if (flags & 0x04) {
    std::filesystem::create_directories(target / "sub");
    WriteHostFile(target / "keep.txt", "kept");
  }
  WriteRar4(world.temp / "package.rar", members);
  const auto outside = TreeOf(world.sandbox.path(), "temp/out");

  TRAR& rar = ctx.RAR;
  rar.ArchiveName = WinFolder(world.temp) + "package.rar";
  rar.TargetDir = WinFolder(target);
  std::vector<std::string> extracted;
  rar.OnExtract = [&](TRAR&, const RARHeaderDataEx& header, bool result) {
    if (result) extracted.emplace_back(header.FileName);
  };
  try {
    rar.ExtractArchive();
  } catch (const InstallError&) {
  }
  rar.OnExtract = nullptr;

  FUZZ_CHECK(TreeOf(world.sandbox.path(), "temp/out") == outside, "a member was written outside the target folder");
  for (const std::string& name : extracted)
    FUZZ_CHECK(!MustRefuse(name), "the member \"" + name + "\" was extracted");
  return 0;
}
