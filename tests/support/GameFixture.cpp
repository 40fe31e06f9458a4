/*
 * Builds an end-to-end test machine from real files and reads its results back. GameFixture's
 * constructor lays out a Wine-style prefix with drive c: and copies of the shipped registry files,
 * optionally registers the game, and writes three archives whose bytes it keeps for later
 * comparison. ComponentPackage turns its fields into CR LF control files, and AddPackage packs
 * them into a RAR. The free functions and MachineKey then read logs, system.reg sections, archives
 * and shortcut fields back for assertions.
 */
#include "support/GameFixture.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "platform/Text.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

std::string CrLf(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\r\n";
  return text;
}

std::string ComponentPackage::Inform() const {
  // An empty about becomes "About " plus the title, so every package has both sections.
  std::string text = CrLf({"[GeneralName]", title, "[WhatAboutVrotAbout]", about.empty() ? "About " + title : about});
  if (!languages.empty()) {
    text += "[MULTYLANGUAGE]\r\n";
    text += CrLf(languages);
  }
  return text;
}

std::vector<RarMember> ComponentPackage::Members() const {
  // inform.txt is always first; the optional control files follow in a fixed order, then the extra
  // files.
  std::vector<RarMember> members = {{"inform.txt", Inform()}};
  if (bitmaps) members.push_back({"V3bitmap.txt", CrLf(*bitmaps)});
  if (sprites) members.push_back({"V3sprite.txt", CrLf(*sprites)});
  if (videos) members.push_back({"Video.txt", CrLf(*videos)});
  if (pictures) members.push_back({"InstMult.txt", "[PICS]\r\n" + CrLf(*pictures)});
  // action is stored exactly as given, without CrLf, so a test can supply malformed line endings.
  if (action) members.push_back({"action.txt", *action});
  members.insert(members.end(), files.begin(), files.end());
  return members;
}

// root is made absolute, so every folder derived from it below is absolute as well.
GameFixture::GameFixture(const fs::path& rootFolder, bool registerGame)
    : root(fs::absolute(rootFolder)),
      prefix(root / "prefix"),
      driveC(prefix / "drive_c"),
      game(driveC / "Games" / "Valmora III"),
      packages(root / "packages"),
      desktop(driveC / "users" / "root" / "Desktop"),
      programs(driveC / "users" / "root" / "AppData" / "Roaming" / "Microsoft" / "Windows" / "Start Menu" /
               "Programs"),
      unpack(game / "InstallYrn.temp") {
  for (const auto& folder : {prefix / "dosdevices", game / "Data", packages, desktop, programs})
    fs::create_directories(folder);
  // The check lets the fixture be built again over an existing root without create_symlink
  // failing.
  if (!fs::is_symlink(prefix / "dosdevices" / "c:")) fs::create_symlink("../drive_c", prefix / "dosdevices" / "c:");

  // The registry of a fresh win64 prefix; the shipped files are read-only, the copies must not be.
  for (const char* name : {"system.reg", "user.reg"}) {
    fs::copy_file(fs::path(IB_TEST_DATA_DIR) / "wine-prefix" / name, prefix / name,
                  fs::copy_options::overwrite_existing);
    fs::permissions(prefix / name, fs::perms::owner_read | fs::perms::owner_write);
  }
  if (registerGame) {
    WineRegistry registry(prefix.string(), 1252);
    registry.OpenKey(RootKey::LocalMachine, ModKey, true)->WriteString("AppPath", GameWin);
  }

  auto repeat = [](const std::string& piece, int times) {
    std::string s;
    for (int i = 0; i < times; ++i) s += piece;
    return s;
  };
  // Sorted as the game keeps them; names in either case, one member stored and reserved.
  bitmapMembers = {{"ADVMAP.PCX", repeat("adventure map picture ", 40), true, 0},
                   {"Bg.pcx", repeat("background ", 30), true, 0},
                   {"TERRAIN.MSK", "terrain mask bytes", false, 7}};
  spriteMembers = {{"AVWATTAK.DEF", repeat("attack sprite ", 25), true, 0},
                   {"CURSOR.DEF", repeat("cursor ", 20), true, 0}};
  videoEntries = {{"WIN.BIK", repeat("victory video ", 50)}, {"Intro.smk", repeat("intro video ", 60)}};
  // The archive bytes are kept in fields so tests can compare the files on disk with what was
  // first written.
  bitmapLod = BuildLod(bitmapMembers);
  spriteLod = BuildLod(spriteMembers);
  videoVid = BuildVid(videoEntries);
  WriteHostFile(BitmapLodFile(), bitmapLod);
  WriteHostFile(SpriteLodFile(), spriteLod);
  WriteHostFile(VideoVidFile(), videoVid);
}

fs::path GameFixture::AddPackage(const std::string& fileName, const ComponentPackage& package,
                                 const fs::path& folder) const {
  const fs::path target = (folder.empty() ? packages : folder) / fileName;
  fs::create_directories(target.parent_path());
  MakeRar(target, package.Members());
  return target;
}

// The members are built in declaration order, fs first, so shell and ctx are handed ports that
// already exist.
GameFixture::Run::Run(const fs::path& prefixDir, Screen& screen)
    : fs(prefixDir.string(), 1252), registry(prefixDir.string(), 1252), shell(fs), ctx(fs, registry, shell, screen) {}

std::string GameFixture::WinOf(const fs::path& host) const {
  // A fresh LinuxFileSystem on this prefix with code page 1252 does the conversion, so the result
  // matches what a run names the path.
  LinuxFileSystem lfs(prefix.string(), 1252);
  return lfs.FromHost(host.string());
}

std::vector<std::string> GameFixture::SavedLog(int number) const { return ReadSavedLog(game, number); }

std::vector<std::string> ReadSavedLog(const fs::path& game, int number) {
  const fs::path file = game / "yrnlogs" / ("YrnDebug" + std::to_string(number) + ".txt");
  if (!fs::exists(file)) return {};
  const std::string text = ReadHostFile(file);
  std::vector<std::string> lines;
  std::size_t start = 0;
  // Splits on CR LF only: "a\r\nb\r\n" gives "a" and "b" with start reaching the size; "a\r\nb"
  // leaves start short and throws. An empty file gives no lines.
  for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
    lines.push_back(text.substr(start, end - start));
  if (start != text.size()) throw std::runtime_error("the saved log's last line has no CR LF");
  return lines;
}

std::string WineRegEscape(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c == '\\') out += "\\\\";
    else if (c == '"') out += "\\\"";
    else if (c >= 0x80) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else out += static_cast<char>(c);
  }
  return out;
}

std::optional<std::vector<std::string>> GameFixture::MachineKey(const std::string& path) const {
  // This 32-bit program's HKLM\Software is Software\Wow6432Node in a win64 prefix.
  const std::string view = SameTextAscii(path.substr(0, 9), "Software\\") ? "Software\\Wow6432Node\\" + path.substr(9) : path;
  const std::string header = "[" + WineRegEscape(view) + "]";
  const auto lines = SplitLines(ReadHostFile(prefix / "system.reg"));
  auto it = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) {
    // A header line must continue with a space, as in "[key] 1797120840", and the comparison goes
    // through SameTextAscii.
    return l.size() > header.size() && SameTextAscii(l.substr(0, header.size()), header) && l[header.size()] == ' ';
  });
  if (it == lines.end()) return std::nullopt;
  std::vector<std::string> section;
  while (++it != lines.end() && !it->empty()) section.push_back(*it);
  return section;
}

std::string GameFixture::StringValueLine(const std::string& name, const std::string& value) {
  return "\"" + WineRegEscape(name) + "\"=\"" + WineRegEscape(value) + "\"";
}

std::string GameFixture::DwordValueLine(const std::string& name, std::uint32_t value) {
  char hex[16];
  // Eight zero-padded lower-case hex digits: 1 becomes dword:00000001.
  std::snprintf(hex, sizeof hex, "%08x", value);
  return "\"" + WineRegEscape(name) + "\"=dword:" + hex;
}

std::vector<std::pair<std::string, std::string>> LodContents(const fs::path& archive) {
  const std::string bytes = ReadHostFile(archive);
  std::vector<std::pair<std::string, std::string>> members;
  // Pairs come out in the LOD's record order, each member's content taken through
  // LodMemberContent.
  for (const LodRecord& record : ReadLod(bytes).records)
    members.emplace_back(record.name, LodMemberContent(bytes, record));
  return members;
}

std::vector<std::pair<std::string, std::string>> VidContents(const fs::path& archive) {
  std::vector<std::pair<std::string, std::string>> entries;
  for (const VidRecord& record : ReadVid(ReadHostFile(archive))) entries.emplace_back(record.name, record.data);
  return entries;
}

std::map<std::string, std::string> LinkInfo(const fs::path& link) {
  std::string out;
  if (RunProgram({"lnkinfo", link.string()}, {}, &out) != 0)
    throw std::runtime_error("lnkinfo cannot read " + link.string() + ": " + out);
  std::map<std::string, std::string> fields;
  std::size_t start = 0;
  while (start < out.size()) {
    std::size_t end = out.find('\n', start);
    // A last line without a newline still counts, because end falls back to the output's size.
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(start, end - start);
    start = end + 1;
    const auto colon = line.find(": ");
    // Only the first ": " splits a line, so a value may itself contain ": "; lines without one are
    // skipped.
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    name.erase(0, name.find_first_not_of(" \t"));
    // Only the name is trimmed: "   Local path : C:\x" gives "Local path" -> "C:\x". A repeated
    // name keeps its last value.
    name.erase(name.find_last_not_of(" \t") + 1);
    fields[name] = line.substr(colon + 2);
  }
  return fields;
}
