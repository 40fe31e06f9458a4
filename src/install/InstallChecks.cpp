#include "install/InstallChecks.h"

#include <algorithm>

#include "archives/ArchiveWork.h"
#include "archives/LodArchive.h"
#include "archives/VidArchive.h"
#include "platform/InstallError.h"
#include "platform/LineReader.h"
#include "platform/Text.h"

namespace {

void CheckWritable(Installer& ctx, const std::string& folder) {
  ctx.work.CurrentFile = folder;
  ctx.work.CurrentStep = "Check folder";
  if (ctx.fs.DirectoryExists(folder) && !ctx.fs.CanWriteIn(folder))
    throw InstallError("The folder " + folder + " cannot be written: nothing was installed");
}

void CheckLod(Installer& ctx, const std::string& path) {
  if (!ctx.fs.FileExists(path)) return;
  ctx.work.CurrentFile = path;
  ctx.work.CurrentStep = "Check archive";
  auto lod = ctx.fs.Open(path, OpenMode::Read);
  const std::uint64_t size = lod->Size();
  const auto damaged = [&](const std::string& why) {
    return InstallError("Archive " + path + " is damaged (" + why + "): nothing was installed");
  };
  if (size < LodDataStart) throw damaged("it is shorter than its header and directory");
  const LodDirectory d = ReadLodDirectory(*lod, path);
  if (d.entryCount > LodSlots)
    throw damaged("its header counts " + std::to_string(d.entryCount) + " records, more than its " +
                  std::to_string(LodSlots) + " slots");
  for (const LodEntry& e : d.entries)
    if (e.offset < LodDataStart || e.offset + e.StoredSpan() > size)
      throw damaged("record " + e.name + " lies outside the file");
}

void CheckVid(Installer& ctx, const std::string& path) {
  if (!ctx.fs.FileExists(path)) return;
  ctx.work.CurrentFile = path;
  ctx.work.CurrentStep = "Check archive";
  ArchiveWork work(ctx.fs, ctx.work.CurrentFile, ctx.work.CurrentStep, ctx.work.CopyBuffer.get(), CopyBufferSize);
  auto vid = ctx.fs.Open(path, OpenMode::Read);
  try {
    ReadVidDirectory(work, *vid, path);
  } catch (const InstallError& e) {
    throw InstallError(std::string(e.what()) + ": nothing was installed");
  }
}

// What a package holds: its unpacked size, and its action scripts (any language).
struct PackageLook {
  std::uint64_t unpacked = 0;
  std::vector<std::string> scripts;
};

PackageLook LookInto(Installer& ctx, const std::string& package) {
  TRAR& rar = ctx.RAR;
  PackageLook look;
  const auto saved = rar.OnListFile;
  struct Restore {
    TRAR& rar;
    decltype(TRAR::OnListFile) saved;
    ~Restore() { rar.OnListFile = saved; }
  } restore{rar, saved};
  rar.OnListFile = [&](TRAR&, const RARHeaderDataEx& h) {
    look.unpacked += static_cast<std::uint64_t>(h.UnpSize) | static_cast<std::uint64_t>(h.UnpSizeHigh) << 32;
    const std::string name(h.FileName, ::strnlen(h.FileName, sizeof h.FileName));
    const std::string upper = UpperAscii(name);
    if (upper.find('\\') == std::string::npos && upper.size() <= 13 && upper.ends_with("ACTION.TXT"))
      look.scripts.push_back(name);
  };
  rar.ArchiveName = package;
  rar.ListArchive();
  return look;
}

// Whether any of the package's action scripts has a registry section.
bool WritesRegistry(Installer& ctx, const std::string& package, const std::vector<std::string>& scripts) {
  if (scripts.empty()) return false;
  TRAR& rar = ctx.RAR;
  rar.ArchiveName = package;
  rar.TargetDir = ctx.state.TempPath;
  rar.FilesToExtract.Clear();
  for (const std::string& s : scripts) rar.FilesToExtract.Add(s);
  rar.ExtractArchive();
  rar.FilesToExtract.Clear();
  bool found = false;
  for (const std::string& s : scripts) {
    const std::string path = ctx.state.TempPath + s;
    if (!ctx.fs.FileExists(path)) continue;
    {
      LineReader lines(ctx.fs, path);
      std::string line;
      while (!found && lines.Next(line)) found = line.rfind("[REGEDIT]", 0) == 0;
    }
    ctx.fs.DeleteFile(path);
  }
  return found;
}

}  // namespace

void CheckBeforeInstalling(Installer& ctx) {
  const std::string& game = ctx.state.GamePath();
  CheckWritable(ctx, game);
  CheckWritable(ctx, game + "Data");
  CheckLod(ctx, game + "Data\\V3Bitmap.lod");
  CheckLod(ctx, game + "Data\\V3sprite.lod");
  CheckVid(ctx, game + "Data\\video.vid");

  auto& table = ctx.state.PackageTable;
  std::uint64_t largest = 0;
  std::string largestTitle;
  bool registry = false;
  for (std::uint32_t k = 1; k <= table.PackageCount && k <= MaxPackages; ++k) {
    if (table.PackageSelected[k] == 0) continue;
    ctx.work.CurrentFile = table.PackageFile[k];
    ctx.work.CurrentStep = "Check package";
    const PackageLook look = LookInto(ctx, table.PackageFile[k]);
    if (look.unpacked > largest) {
      largest = look.unpacked;
      largestTitle = table.PackageTitle[k];
    }
    registry = registry || WritesRegistry(ctx, table.PackageFile[k], look.scripts);
  }
  ctx.work.CurrentFile = game;
  ctx.work.CurrentStep = "Check free space";
  const std::uint64_t free = ctx.fs.FreeBytesOf(game);
  if (largest > free)
    throw InstallError("Not enough free space for " + largestTitle + ": it needs " + std::to_string(largest) +
                       " bytes unpacked, the disk of " + game + " has " + std::to_string(free) +
                       " free. Nothing was installed");
  if (registry) {
    ctx.work.CurrentStep = "Check registry";
    if (const auto why = ctx.registry.WhyNotWritable(RootKey::LocalMachine))
      throw InstallError("The registry cannot be written: " + *why + " Nothing was installed");
  }
}
