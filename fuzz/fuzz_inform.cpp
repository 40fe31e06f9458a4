// The information files of the packages: ExtractInfoResFile over packages holding a crafted
// inform.txt. Input: a flag byte (0x01: a second package with the same information file, 0x02:
// the second one has none), then the text.
//
// Promises checked: no crash; the result is false exactly when a label is missing, and then the
// user was told; the table holds only what fits (at most MaxLanguages languages of a package,
// prefixes of three characters or none); the RAR component leaves with an empty selection.
#include "FuzzSupport.h"
#include "app/Packages.h"
#include "support/Rar4Writer.h"

namespace {

FuzzWorld& World() {
  static FuzzWorld world;
  return world;
}

std::size_t Find(const std::vector<std::string>& lines, const std::string& label, std::size_t from) {
  for (std::size_t i = from; i < lines.size(); ++i)
    if (lines[i] == label) return i;
  return lines.size();
}

// The text as the line reader hands it on: a UTF-8 mark dropped, a UTF-16 text after its mark
// decoded. Only ASCII can make a label, so any other character stands as one byte no label holds.
std::string AsRead(const std::string& text) {
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) return text.substr(3);
  const bool little = text.rfind("\xFF\xFE", 0) == 0;
  if (!little && text.rfind("\xFE\xFF", 0) != 0) return text;
  std::string read;
  for (std::size_t i = 2; i + 1 < text.size(); i += 2) {
    const unsigned first = static_cast<unsigned char>(text[i]);
    const unsigned second = static_cast<unsigned char>(text[i + 1]);
    const unsigned unit = little ? (first | second << 8) : (first << 8 | second);
    read += unit < 0x80 ? static_cast<char>(unit) : '\x80';
  }
  return read;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t flags = data[0];
  const std::string text = Bytes(data + 1, size - 1);

  FuzzWorld& world = World();
  Installer& ctx = world.Reset();
  EmptyFolder(world.temp);
  const std::filesystem::path packages = world.sandbox.path() / "packages";
  std::filesystem::create_directories(packages);
  WriteRar4(packages / "one.Yrn", {{"inform.txt", text}, {"action.txt", "[INSTALL]\r\n"}});
  installType& table = ctx.state.PackageTable;
  table.PackageCount = 1;
  table.PackageFile[1] = WinFolder(packages) + "one.Yrn";
  if (flags & 0x01) {
    if (flags & 0x02)
      WriteRar4(packages / "two.Yrn", {{"readme.txt", text}});
    else
      WriteRar4(packages / "two.Yrn", {{"inform.txt", text}});
    table.PackageCount = 2;
    table.PackageFile[2] = WinFolder(packages) + "two.Yrn";
  }

  bool result = false;
  try {
    result = ExtractInfoResFile(ctx);
  } catch (const InstallError&) {
    FUZZ_CHECK(false, "an information file raised an error instead of a message");
  }
  FUZZ_CHECK(ctx.RAR.FilesToExtract.Empty(), "the RAR component kept its selection");

  const std::vector<std::string> lines = SplitLines(AsRead(text));
  const std::size_t general = Find(lines, "[GeneralName]", 0);
  const bool wellFormed = general < lines.size() && Find(lines, "[WhatAboutVrotAbout]", general + 1) < lines.size();
  FUZZ_CHECK(result == wellFormed, result ? "a malformed information file was taken" : "a good one was refused");
  if (!result) FUZZ_CHECK(!world.screen.boxes.empty(), "a malformed information file was not reported");
  for (std::size_t k = 1; k <= table.PackageCount; ++k)
    for (std::size_t i = 0; i < MaxLanguages; ++i) {
      const std::size_t n = table.LanguagePrefixes[k][i].size();
      FUZZ_CHECK(n == 0 || n == 3, "a language prefix of " + std::to_string(n) + " characters");
    }
  return 0;
}
