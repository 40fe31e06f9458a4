// The install window's LOD handlers: InstallLod unpacks the members an add list names, AddToLoD
// appends them to a LOD archive through the archive library, showing progress and pictures.
#include <algorithm>
#include <exception>

#include "archives/BmpToPcx.h"
#include "app/Unpacking.h"
#include "install/InstallWindow.h"
#include "platform/InstallError.h"
#include "platform/LineReader.h"
#include "platform/Text.h"

ArchiveWork InstallerArchiveWork(Installer& ctx) {
  return ArchiveWork(ctx.fs, ctx.work.CurrentFile, ctx.work.CurrentStep, ctx.work.CopyBuffer.get(), CopyBufferSize,
                     [&ctx](const std::string& line) { ctx.Log(line); });
}

void BmpToPcx(Installer& ctx, const std::string& name) {
  ArchiveWork work = InstallerArchiveWork(ctx);
  BmpToPcx(work, ctx.state.TempPath, name);
}

namespace {

bool EndsWithBmp(const std::string& upper) {
  return upper.size() >= 4 && upper.compare(upper.size() - 3, 3, "BMP") == 0;
}

}  // namespace

void TBulwixInstall::InstallLod(const std::string& listPath) {
  WorkState& w = ctx.work;
  TRAR& rar = ctx.RAR;
  ListBox3.Items.Clear();
  std::vector<std::string> renameList;
  // The component is shared: whatever happens, it leaves here with an empty selection.
  struct ClearSelection {
    TRAR& rar;
    ~ClearSelection() { rar.FilesToExtract.Clear(); }
  } clearSelection{rar};

  w.CurrentFile = listPath;
  w.CurrentStep = "Open File";
  auto probe = ctx.fs.Open(listPath, OpenMode::Read);
  w.CurrentStep = "Get file size";
  const std::uint64_t length = probe->Size();
  w.CurrentStep = "Free file pointer";
  probe->Close();

  w.CurrentFile = listPath;
  w.CurrentStep = "Assign file";
  auto text = ctx.fs.Open(listPath, OpenMode::Read);
  if (length > 0) {
    w.CurrentStep = "Readln";
    // A line at a time: a list of any length costs no more memory than the names it holds.
    LineReader lines(*text, listPath, ctx.fs.CodePage());
    const std::string prefix = UpperAscii(w.LanguagePrefix.str());
    std::string line;
    bool ended = false;
    while (!ended && lines.Next(line)) {
      w.CurrentStep = "Readln";
      // Ctrl-Z ends the text.
      if (const std::size_t eof = line.find('\x1a'); eof != std::string::npos) {
        ended = true;
        if (eof == 0) break;
        line.resize(eof);
      }
      if (line.empty()) continue;  // a blank line names nothing
      CheckWindowsName(line, "The name in add list " + listPath);
      // Names are plain file names inside TempPath; a folder part would let the renames below
      // and the later delete reach outside it.
      if (line.find_first_of("\\/:") != std::string::npos)
        throw InstallError("Add list " + listPath + " names \"" + line + "\", which is not a plain file name");
      const bool languageSpecific = UpperAscii(line.substr(0, 3)) == prefix;
      const std::string name = languageSpecific ? line.substr(3) : line;
      if (name.empty()) continue;  // the prefix alone names nothing either
      if (name == "." || name == "..")
        throw InstallError("Add list " + listPath + " names \"" + line + "\", which is not a plain file name");
      // More names than the directory can ever take: AddToLoD would refuse them all, so they are
      // neither held nor unpacked.
      if (ListBox3.Items.Count() == LodWorkSlots)
        throw InstallError("Add list " + listPath + " names more than " + std::to_string(LodWorkSlots) +
                           " files, more than a LOD archive's directory can take");
      rar.FilesToExtract.Add(line);
      ListBox3.Items.Add(name);
      if (languageSpecific) renameList.push_back(name);
    }
    w.CurrentStep = "Extract";
    // An empty selection would unpack the whole package.
    if (!rar.FilesToExtract.Empty()) {
      // The members AddToLoD will compress are compressed as they come out of the package, while
      // the unpacking keeps this thread busy; the worker stops with AddToLoD, or here on an error.
      struct StopOnError {
        LodArchive& lod;
        int exceptions = std::uncaught_exceptions();
        ~StopOnError() {
          if (std::uncaught_exceptions() > exceptions) lod.StopPrecompressing();
        }
      } stopOnError{lod_};
      lod_.StartPrecompressing();
      const std::string& target = rar.TargetDir;
      const std::string folder = target.empty() || target.back() == '\\' ? target : target + "\\";
      ExtractMembers(ctx, [&](const std::string& name) {
        const std::string upper = UpperAscii(name);
        // Not those renamed or converted before they are added, nor those stored as they are.
        if (folder.empty() || UpperAscii(name.substr(0, 3)) == prefix || EndsWithBmp(upper) ||
            LodStoresUncompressed(upper))
          return;
        try {
          lod_.OfferForPrecompression(ctx.fs.ToHost(folder + name));
        } catch (const InstallError&) {
          // not mapped: AddToLoD reports it
        }
      });
    }
    const std::string& temp = ctx.state.TempPath;
    for (const std::string& n : renameList) {
      w.CurrentStep = "Reanme File " + temp + w.LanguagePrefix.str() + n + " to " + temp + n;
      ctx.fs.RenameFile(temp + w.LanguagePrefix.str() + n, temp + n);
    }
  }
  rar.FilesToExtract.Clear();
  w.CurrentStep = "Close File";
  text->Close();
}

void TBulwixInstall::AddToLoD(const std::string& archivePath) {
  WorkState& w = ctx.work;
  ArchiveWork work = InstallerArchiveWork(ctx);
  // What InstallLod compressed ahead is of no use past here.
  struct StopPrecompressing {
    LodArchive& lod;
    ~StopPrecompressing() { lod.StopPrecompressing(); }
  } stopPrecompressing{lod_};
  w.CurrentStep = "Add File to LoD";
  lod_.CompleteDirectoryWrite(work, archivePath);
  w.CurrentStep = "Add File to LoD";
  if (!ListBox3.Items.Empty()) {
    // An error leaves the archive closed with its old directory: what was appended is dead space.
    struct CloseArchive {
      LodArchive& lod;
      ~CloseArchive() { lod.Close(); }
    } closeArchive{lod_};
    lod_.Open(work, archivePath);
    for (const std::string& k : lod_.Keys()) ListBox1.Items.Add(k);
    lod_.CheckAdditions(ListBox3.Items.Items());

    // The keys of the members added reach the sorted list when the archive is done with, and only
    // when it fails (a success empties the list): one at a time, each would move the thousands of
    // keys that sort after it. Nothing reads the list in between.
    struct AddedKeys {
      TStringList& list;
      std::vector<std::string> keys;
      ~AddedKeys() {
        try {
          for (const std::string& k : keys) list.Add(k);
        } catch (...) {
          // out of memory while failing: the error under way is the one to report
        }
      }
    } addedKeys{ListBox1.Items, {}};
    const std::string& temp = ctx.state.TempPath;
    std::size_t m = 0;
    lod_.AddMembers(work, temp, ListBox3.Items.Items(), [&](const std::string& key) {
      ++m;
      addedKeys.keys.push_back(key);

      const unsigned interval = std::max<unsigned>(1, w.ProgressInterval);
      if (m % interval == 0) {
        Gu.AddProgress(w.ProgressStep);
        ctx.screen.Repaint(*this, &Gu);
      }
      const int pictures = std::min<int>(w.PictureCount, static_cast<int>(MaxPictures));
      if (pictures > 1 && (ctx.state.ProgressTotal / static_cast<unsigned>(pictures)) % m == 0) {
        w.PictureIndex = std::clamp(w.PictureIndex + 1, 1, pictures);
        const std::string& picture = w.PictureNames[static_cast<std::size_t>(w.PictureIndex)];
        w.CurrentStep = "Load picture" + temp + picture;
        LoadPicture(temp + picture);
      }
    });
    lod_.WriteDirectory(work);
    addedKeys.keys.clear();
  }
  ListBox1.Items.Clear();
  ListBox3.Items.Clear();
}

// Compresses filePath onto the end of the archive that AddToLoD has open.
void TBulwixInstall::Arch(const std::string& filePath) {
  ArchiveWork work = InstallerArchiveWork(ctx);
  lod_.AppendCompressed(work, filePath);
}
