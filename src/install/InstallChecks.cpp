#include "install/InstallChecks.h"

#include <algorithm>

#include "app/Unpacking.h"
#include "archives/ArchiveWork.h"
#include "archives/LodArchive.h"
#include "archives/VidArchive.h"
#include "platform/InstallError.h"
#include "platform/LineReader.h"
#include "platform/Text.h"
#include "rar/RarVolume.h"

namespace {

void CheckWritable(Installer& ctx, const std::string& folder) {
  ctx.work.CurrentFile = folder;
  ctx.work.CurrentStep = "Check folder";
  if (ctx.fs.DirectoryExists(folder) && !ctx.fs.CanWriteIn(folder))
    throw InstallError("The folder " + folder + " cannot be written: nothing was installed");
}

void CheckWritableFile(Installer& ctx, const std::string& path) {
  ctx.work.CurrentFile = path;
  ctx.work.CurrentStep = "Check archive";
  if (ctx.fs.FileExists(path) && !ctx.fs.CanWriteIn(path))
    throw InstallError("The file " + path + " cannot be written (is it read-only?): nothing was installed");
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

std::uint64_t SizeOf(Installer& ctx, const std::string& path) {
  if (!ctx.fs.FileExists(path)) return 0;
  return ctx.fs.Open(path, OpenMode::Read)->Size();
}

// What a package holds: its unpacked size, its action scripts (any language), whether its add
// lists name anything, and what keeps it from being unpacked whole.
struct PackageLook {
  std::uint64_t unpacked = 0;
  std::uint64_t topLevel = 0;  // of that, the files at the top, which go through the unpack folder
  std::vector<std::string> scripts;
  bool bitmaps = false;  // a V3bitmap.txt with content, of any language
  bool sprites = false;  // the same for V3sprite.txt
  bool videos = false;   // the same for Video.txt
  int error = 0;         // the library's code for a listing cut short
  std::string encrypted;  // a member no password is ever given for
};

PackageLook LookInto(Installer& ctx, const std::string& package) {
  TRAR& rar = ctx.RAR;
  PackageLook look;
  struct Restore {
    TRAR& rar;
    decltype(TRAR::OnListFile) list;
    decltype(TRAR::OnError) error;
    ~Restore() {
      rar.OnListFile = list;
      rar.OnError = error;
    }
  } restore{rar, rar.OnListFile, rar.OnError};
  rar.OnListFile = [&](TRAR&, const RARHeaderDataEx& h) {
    const std::uint64_t size = static_cast<std::uint64_t>(h.UnpSize) | static_cast<std::uint64_t>(h.UnpSizeHigh) << 32;
    look.unpacked += size;
    const std::string name(h.FileName, ::strnlen(h.FileName, sizeof h.FileName));
    if ((h.Flags & RHDF_ENCRYPTED) != 0 && look.encrypted.empty()) look.encrypted = name;
    const std::string upper = UpperAscii(name);
    if (upper.find('\\') != std::string::npos) return;
    look.topLevel += size;
    if (upper.size() <= 13 && upper.ends_with("ACTION.TXT")) look.scripts.push_back(name);
    if (size > 0 && upper.size() <= 15 && upper.ends_with("V3BITMAP.TXT")) look.bitmaps = true;
    if (size > 0 && upper.size() <= 15 && upper.ends_with("V3SPRITE.TXT")) look.sprites = true;
    if (size > 0 && upper.size() <= 12 && upper.ends_with("VIDEO.TXT")) look.videos = true;
  };
  rar.OnError = [&](TRAR&, std::int32_t code) { look.error = code; };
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
  bool bitmaps = false;
  bool sprites = false;
  for (std::uint32_t k = 1; k <= table.PackageCount && k <= MaxPackages; ++k) {
    if (table.PackageSelected[k] == 0) continue;
    const std::string& package = table.PackageFile[k];
    ctx.work.CurrentFile = package;
    ctx.work.CurrentStep = "Check package";
    const PackageLook look = LookInto(ctx, package);
    // Room for everything at once: the files at the top sit in the unpack folder until they are
    // in the archives, the undo journal keeps each LOD directory before and after, and the video
    // archive is written anew while the old one is kept.
    std::uint64_t needed = look.unpacked + look.topLevel;
    if (look.bitmaps) needed += 2 * LodDataStart;
    if (look.sprites) needed += 2 * LodDataStart;
    if (look.videos) needed += SizeOf(ctx, game + "Data\\video.vid");
    // A package cut short, with a volume missing or damaged headers would fail half-way, after
    // the components before it went in.
    if (look.error != 0) {
      // A split package reads on from its first volume: one that cannot be opened then is a
      // volume missing beside it.
      const bool volumeMissing = look.error == ERAR_EOPEN && VolumeOf(ctx.fs, package) == RarVolume::First;
      throw InstallError("The package " + package + " cannot be read to its end (" +
                         (volumeMissing ? std::string("one of its volumes is missing") : WhyUnpackingFailed(look.error)) +
                         "): nothing was installed");
    }
    if (!look.encrypted.empty())
      throw InstallError("The package " + package + " holds " + look.encrypted +
                         " encrypted, and the installer has no password for it: nothing was installed");
    bitmaps = bitmaps || look.bitmaps;
    sprites = sprites || look.sprites;
    if (needed > largest) {
      largest = needed;
      largestTitle = table.PackageTitle[k];
    }
    registry = registry || WritesRegistry(ctx, package, look.scripts);
  }
  // The LOD archives are written in place: a read-only one (as copied from a CD) would fail the
  // first component that adds to it.
  if (bitmaps) CheckWritableFile(ctx, game + "Data\\V3Bitmap.lod");
  if (sprites) CheckWritableFile(ctx, game + "Data\\V3sprite.lod");
  ctx.work.CurrentFile = game;
  ctx.work.CurrentStep = "Check free space";
  const std::uint64_t free = ctx.fs.FreeBytesOf(game);
  if (largest > free)
    throw InstallError("Not enough free space for " + largestTitle + ": it needs " + std::to_string(largest) +
                       " bytes (its files unpacked and the game's archives rewritten), the disk of " + game +
                       " has " + std::to_string(free) + " free. Nothing was installed");
  if (registry) {
    ctx.work.CurrentStep = "Check registry";
    if (const auto why = ctx.registry.WhyNotWritable(RootKey::LocalMachine))
      throw InstallError("The registry cannot be written: " + *why + " Nothing was installed");
  }
}
