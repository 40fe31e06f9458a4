#include "app/Packages.h"

#include <cstring>
#include <optional>
#include <vector>

#include "platform/Codepage.h"
#include "platform/InstallError.h"
#include "platform/LineReader.h"
#include "platform/StringList.h"
#include "platform/Text.h"
#include "rar/RarVolume.h"

namespace {

// Enters one package path as the next PackageFile entry; the table has room for MaxPackages.
void EnterPackage(Installer& ctx, const std::string& path) {
  installType& table = ctx.state.PackageTable;
  // A split package is one package: the library reads on from its first volume into the others.
  if (VolumeOf(ctx.fs, path) == RarVolume::Later) {
    ctx.Log("Volume of a split package, installed with its first volume: " + path);
    return;
  }
  if (table.PackageCount >= MaxPackages) {
    ctx.Log("Too many packages, ignored: " + path);
    return;
  }
  table.PackageFile[table.PackageCount + 1] = path;
  ++table.PackageCount;
}

// Seeks the first line equal to label, from the line already taken (when hasFirst) on; false when
// the file ends first. Leaves the reader after the label.
bool SeekLabel(LineReader& lines, const std::string& label, const std::string& first, bool hasFirst) {
  if (hasFirst && first == label) return true;
  std::string line;
  while (lines.Next(line))
    if (line == label) return true;
  return false;
}

// A malformed information file ends the run: the user is told which package it is.
bool Malformed(Installer& ctx, const std::string& package, const std::string& label) {
  ctx.screen.MessageBox(ctx.Msg(9) + package + ": inform.txt has no " + label + " label.", ctx.Msg(3),
                        MessageButtons::Ok);
  ctx.Log(package + " - ERROR: inform.txt has no " + label + " label");
  ctx.RAR.FilesToExtract.Clear();
  return false;
}

bool Unreadable(Installer& ctx, const std::string& package, const std::string& why) {
  ctx.screen.MessageBox(ctx.Msg(9) + package + ": " + why, ctx.Msg(3), MessageButtons::Ok);
  ctx.Log(package + " - ERROR: " + why);
  ctx.RAR.FilesToExtract.Clear();
  return false;
}

}  // namespace

bool SearchNewResFile(Installer& ctx) {
  InstallerState& st = ctx.state;
  if (!st.StartedInGameFolder) {
    // Patch packages go last, alphabetically, so that they are installed over the components.
    TStringList patches(true);
    for (const FoundFile& f : ctx.fs.FindFiles("", "*.Yrn")) {
      if (UpperAscii(std::string_view(f.Name).substr(0, 5)) == "PATCH")
        patches.Add(f.Name);
      else
        EnterPackage(ctx, f.Name);
    }
    for (const std::string& name : patches.Items()) EnterPackage(ctx, name);
  } else {
    const std::string folder = st.GamePath() + "UPDATE\\";
    for (const FoundFile& f : ctx.fs.FindFiles(folder, "*.Yrn")) EnterPackage(ctx, folder + f.Name);
  }
  if (st.PackageTable.PackageCount == 0) {
    ctx.screen.MessageBox(ctx.Msg(2), ctx.Msg(3), MessageButtons::Ok);
    return false;
  }
  return true;
}

bool ExtractInfoResFile(Installer& ctx) {
  InstallerState& st = ctx.state;
  installType& table = st.PackageTable;
  if (st.GamePath() == ctx.fs.TempFolder()) {
    ctx.screen.MessageBox(ctx.Msg(11), "Warning", MessageButtons::Ok);
    ctx.Log(ctx.Msg(11));
  }
  const std::string infoPath = st.TempPath + "inform.txt";
  ctx.RAR.FilesToExtract.Clear();
  ctx.RAR.FilesToExtract.Add("inform.txt");
  ctx.RAR.TargetDir = st.TempPath;

  for (std::uint32_t k = 1; k <= table.PackageCount && k <= MaxPackages; ++k) {
    const std::string package = table.PackageFile[k];
    // Only what this package brings counts: drop the previous package's copy first.
    ctx.fs.DeleteFile(infoPath);
    ctx.RAR.ArchiveName = package;
    try {
      ctx.RAR.ExtractArchive();
    } catch (const InstallError&) {
      // Reported below as a package without information file.
    }

    // Read a line at a time, each label sought from the line after the one before it: a file of
    // any length costs no more memory than its longest line.
    std::optional<LineReader> lines;
    bool extracted = ctx.fs.FileExists(infoPath);
    if (extracted) {
      try {
        const std::uint64_t size = ctx.fs.Open(package, OpenMode::Read)->Size();
        ctx.Log(package + " - OK.  size of file: " + std::to_string(size));
        lines.emplace(ctx.fs, infoPath);
      } catch (const InstallError&) {
        extracted = false;
      }
    }
    if (!extracted) {
      ctx.screen.MessageBox(ctx.Msg(9) + package + ctx.Msg(10), ctx.Msg(3), MessageButtons::Ok);
      ctx.Log(package + " - ERROR");
      continue;
    }
    ctx.Log("Extract Information File  - OK");

    try {
      // The line after a label is its text, and where the next label is sought from.
      std::string after;
      bool hasAfter = false;
      if (!SeekLabel(*lines, "[GeneralName]", after, hasAfter)) return Malformed(ctx, package, "[GeneralName]");
      ctx.Log("  General label was found  - OK");
      hasAfter = lines->Next(after);
      if (hasAfter) table.PackageTitle[k] = after;

      if (!SeekLabel(*lines, "[WhatAboutVrotAbout]", after, hasAfter))
        return Malformed(ctx, package, "[WhatAboutVrotAbout]");
      ctx.Log("  About label was found  - OK");
      hasAfter = lines->Next(after);
      if (hasAfter) table.PackageAbout[k] = after;

      std::string line;
      if (!SeekLabel(*lines, "[MULTYLANGUAGE]", after, hasAfter) || !lines->Next(line) || line.empty()) continue;
      ctx.Log("  MultyLanguage label was found  - OK");
      std::size_t n = 0;
      for (bool more = true; more && !line.empty(); more = lines->Next(line)) {
        if (line.size() < 5) continue;  // no room for separator, prefix and closing character
        const std::string name = line.substr(0, line.size() - 5);
        if (n >= MaxLanguages) {
          ctx.Log("Too many languages in " + package + ", ignored: " + name);
          continue;
        }
        const std::string prefix = line.substr(line.size() - 4, 3);
        table.LanguageNames[k][n] = name;
        table.LanguagePrefixes[k][n] = prefix == "@@@" ? std::string() : prefix;
        table.MultiLanguageFound = true;
        ctx.Log("   " + table.LanguageNames[k][n].str() + " language was found  - OK");
        ++n;
      }
    } catch (const InstallError& e) {
      // A line past the reader's cap: the package is damaged.
      return Unreadable(ctx, package, e.what());
    }
  }
  ctx.RAR.FilesToExtract.Clear();
  return true;
}

bool CheckPath(Installer& ctx, const std::string& folder) {
  TRAR& rar = ctx.RAR;
  rar.FilesToExtract.Clear();
  rar.TargetDir = folder;
  rar.ArchiveName = ctx.state.PackageTable.PackageFile[1];
  rar.FilesToExtract.Add("action.txt");
  try {
    rar.ExtractArchive();
  } catch (const InstallError&) {
    // A folder that cannot be reached is simply not writable.
  }
  rar.FilesToExtract.Clear();
  const std::string probe = folder + "action.txt";
  if (!ctx.fs.FileExists(probe)) return false;
  ctx.fs.DeleteFile(probe);
  return true;
}

void RARListFile(Installer& ctx, const RARHeaderDataEx& header) {
  const std::string& arg = ctx.action.FirstArgument;
  // A dot three characters from the end: the argument names one file, not a folder.
  if (arg.size() >= 4 && arg[arg.size() - 4] == '.') return;
  const std::string member(header.FileName, ::strnlen(header.FileName, sizeof header.FileName));
  const int codePage = AnsiCodePageOf(ctx.fs);
  if (SameTextAnsi(std::string_view(member).substr(0, arg.size()), arg, codePage))
    ctx.RAR.FilesToExtract.Add(UpperAnsi(member, codePage));
}
