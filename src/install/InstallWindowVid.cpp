// The install window's VID handlers: AddtoViD merges a component's videos into the game's video
// archive through the archive library. The component's videos are extracted into TempPath
// (replacing entries of the same name) and the archive is written anew, in ListBox1's order.
#include <algorithm>
#include <optional>

#include "archives/VidArchive.h"
#include "app/Unpacking.h"
#include "install/InstallWindow.h"
#include "platform/InstallError.h"
#include "platform/LineReader.h"
#include "platform/Text.h"

namespace {

bool IsBlank(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c == ' ' || c == '\t'; });
}

// Rounds num / den to the nearest whole number, halves to the even neighbour.
unsigned RoundHalfEven(unsigned num, unsigned den) {
  unsigned q = num / den;
  const unsigned r2 = 2 * (num % den);
  if (r2 > den || (r2 == den && q % 2 == 1)) ++q;
  return q;
}

void AdvanceGauge(TBulwixInstall& form) {
  form.Gu.AddProgress(form.ctx.work.ProgressStep);
  form.ctx.screen.Repaint(form, &form.Gu);
}

// Progress for old entry number i (from 1), at the point where the entry is unpacked or passed.
void UnpackProgress(TBulwixInstall& form, std::uint64_t i) {
  WorkState& w = form.ctx.work;
  if (w.PictureCount < 2) return;
  const std::uint64_t interval = std::max<std::uint64_t>(1, w.ProgressInterval);
  if ((i + 1) % (2 * interval) == 0) AdvanceGauge(form);
  const unsigned r = RoundHalfEven(w.ProgressStep, w.PictureCount);
  if (r % (i + 1) != 0) return;
  const int last = static_cast<int>(std::min<std::size_t>(w.PictureCount, MaxPictures));
  w.PictureIndex = std::clamp(w.PictureIndex + 1, 1, last);
  const std::string picture = form.ctx.state.TempPath + w.PictureNames[static_cast<std::size_t>(w.PictureIndex)];
  w.CurrentStep = "Load picture " + picture;
  form.LoadPicture(picture);
}

// Writes the archive anew from ListBox1, the gauge advancing every other ProgressInterval entries.
void WriteArchive(TBulwixInstall& form, const std::string& archivePath, const VidDirectory* old) {
  ArchiveWork work = InstallerArchiveWork(form.ctx);
  const std::uint64_t interval = std::max<std::uint64_t>(1, form.ctx.work.ProgressInterval);
  WriteVidArchive(work, archivePath, form.ctx.state.TempPath, form.ListBox1.Items.Items(), old,
                  [&](std::size_t k) {
                    if ((k + 2) % (2 * interval) == 0) AdvanceGauge(form);
                  });
}

}  // namespace

void TBulwixInstall::AddtoViD(const std::string& archivePath) {
  WorkState& w = ctx.work;
  ArchiveWork work = InstallerArchiveWork(ctx);

  ListBox1.Items.Clear();
  w.CurrentFile = archivePath;
  w.CurrentStep = "Assign file";
  // Opened for writing too, so a read-only archive stops the work before anything is unpacked.
  auto archive = ctx.fs.Open(archivePath, OpenMode::ReadWrite);
  ctx.Log(archivePath + " Size = " + std::to_string(archive->Size()));

  // The directory, checked as a whole before any entry is unpacked.
  const VidDirectory old = ReadVidDirectory(work, *archive, archivePath);
  for (const VidEntry& entry : old.entries) ListBox1.Items.Add(UpperAscii(entry.name));
  UnpackVidEntries(work, *archive, archivePath, old, ctx.state.TempPath,
                   [this](std::uint64_t i) { UnpackProgress(*this, i); });
  w.CurrentStep = "Close file";
  archive->Close();

  const std::string fileName = ExtractFileName(archivePath);
  const std::string base = fileName.substr(0, fileName.size() >= 4 ? fileName.size() - 4 : 0);
  InstallVid(w.LanguagePrefix.str() + base + ".txt");

  // Equal names are neighbours in the sorted list: keep one of each.
  TStringList& items = ListBox1.Items;
  for (std::size_t k = 1; k < items.Count();) {
    if (items[k] == items[k - 1])
      items.Delete(k);
    else
      ++k;
  }

  ctx.screen.Repaint(*this, &ListBox1);
  WriteArchive(*this, archivePath, &old);
}

void TBulwixInstall::InstallVid(const std::string& listName) {
  WorkState& w = ctx.work;
  const std::string& temp = ctx.state.TempPath;
  TRAR& rar = ctx.RAR;

  w.CurrentFile = temp + listName;
  w.CurrentStep = "Open File";
  auto list = ctx.fs.Open(w.CurrentFile, OpenMode::Read);
  w.CurrentStep = "Get file size";
  const std::uint64_t size = list->Size();
  w.CurrentStep = "File pointer Free";
  list->Close();

  w.CurrentFile = temp + listName;
  w.CurrentStep = "Assignfile";
  // Read a line at a time: a list of any length costs no more memory than the names it holds.
  std::optional<LineReader> lines;
  lines.emplace(ctx.fs, w.CurrentFile);

  // The RAR component is shared: its member list is emptied however this ends.
  struct ClearMembers {
    TRAR& rar;
    ~ClearMembers() { rar.FilesToExtract.Clear(); }
  } clearMembers{rar};

  // The entries already listed (the old archive's): a rename onto one of them has no effect, as
  // onto an unpacked entry file.
  const std::vector<std::string> listed = ListBox1.Items.Items();

  if (size > 0) {
    const std::string& prefix = w.LanguagePrefix.str();
    const std::string upperPrefix = UpperAscii(prefix);
    std::vector<std::string> renameList;
    std::string line;
    bool ended = false;
    while (!ended && lines->Next(line)) {
      w.CurrentStep = "Readln ";
      // Ctrl-Z ends the text.
      if (const std::size_t eof = line.find('\x1a'); eof != std::string::npos) {
        ended = true;
        line.resize(eof);
      }
      const bool languageSpecific = !line.empty() && UpperAscii(line.substr(0, 3)) == upperPrefix;
      // A name that climbs out of TempPath is taken as its last element.
      const std::string entry = VidTempEntryName(languageSpecific ? line.substr(3) : line);
      // A blank line, or one naming a folder only, would make an entry without a name.
      if (IsBlank(entry) || !IsUsableVidName(VidRecordNameOf(entry))) continue;
      CheckWindowsName(line, "The name in video list " + w.CurrentFile);
      rar.FilesToExtract.Add(line);
      ListBox1.Items.Add(UpperAscii(entry));
      if (languageSpecific) renameList.push_back(entry);
    }
    lines.reset();
    // An empty member list would extract the whole package.
    if (!rar.FilesToExtract.Empty()) {
      w.CurrentStep = "Extract";
      ExtractMembers(ctx);
    }
    for (const std::string& name : renameList) {
      w.CurrentStep = "Rename File" + temp + prefix + name + " to " + temp + name;
      const std::string source = VidTempEntryName(prefix + name);
      // Never replaces: when the plain name is there already, the language file stays unused.
      const bool taken = std::binary_search(listed.begin(), listed.end(), UpperAscii(name),
                                            [](const std::string& a, const std::string& b) { return CompareTextAscii(a, b) < 0; });
      if (!taken && IsUsableVidName(source) && IsUsableVidName(name)) ctx.fs.RenameFile(temp + source, temp + name);
    }
  }
  w.CurrentStep = "Close File";
}

void TBulwixInstall::Vid(const std::string& archivePath) { WriteArchive(*this, archivePath, nullptr); }
