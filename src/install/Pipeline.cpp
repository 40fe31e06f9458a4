#include <cmath>
#include <cstdint>
#include <exception>

#include "app/ActionScript.h"
#include "app/Unpacking.h"
#include "install/ComponentTransaction.h"
#include "install/InstallChecks.h"
#include "platform/Cancellation.h"
#include "install/InstallWindow.h"
#include "platform/Codepage.h"
#include "platform/InstallError.h"
#include "platform/LineReader.h"
#include "platform/Text.h"

// The install pipeline: the handler of the one-shot timer Beginer.

namespace {

// Control files of a component, removed before and after it is installed.
constexpr const char* LeftoverNames[] = {"V3bitmap.txt", "V3sprite.txt", "Inform.txt", "Video.txt", "action.txt"};
// Unpacked with them but never read (or read and deleted already): removed as well, or they would
// keep the unpack folder from being removed.
constexpr const char* UnreadNames[] = {"Valmora3.txt", "InstMult.txt"};

void DeleteControlFiles(FileSystem& fs, const std::string& folder, const std::string& prefix) {
  for (const char* name : LeftoverNames) fs.DeleteFile(folder + prefix + name);
  for (const char* name : UnreadNames) fs.DeleteFile(folder + prefix + name);
}

// Lines of a list file; the error report names the file when it cannot be read.
std::size_t CountLines(Installer& ctx, const std::string& path) {
  ctx.work.CurrentFile = path;
  ctx.work.CurrentStep = "Open File";
  LineReader lines(ctx.fs, path);
  std::size_t n = 0;
  while (lines.Skip()) ++n;
  return n;
}

// Unpacks the selected members of the package (control files, pictures) into the unpack folder
// and empties the selection. One that is missing is reported by the step that reads it; one that
// cannot be unpacked (a full disk, damaged data) is reported here with its cause.
void ExtractSelection(Installer& ctx) {
  struct ClearSelection {
    TRAR& rar;
    ~ClearSelection() { rar.FilesToExtract.Clear(); }
  } clearSelection{ctx.RAR};
  ctx.work.CurrentFile = ctx.RAR.ArchiveName;
  ctx.work.CurrentStep = "Extract";
  ExtractMembers(ctx);
}

// Rounds half to even, as the progress parameters are computed, and keeps the low 8 bits.
std::uint8_t RoundedLowByte(double value) {
  return static_cast<std::uint8_t>(static_cast<std::uint64_t>(std::nearbyint(value)) & 0xFF);
}

// A picture name from a package's list names a file inside the unpack folder; one that climbs
// out of it or names another drive is never deleted there.
bool StaysInsideFolder(const std::string& name) {
  if (name.empty() || name[0] == '\\' || name[0] == '/' || name.find(':') != std::string::npos) return false;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || name[i] == '\\' || name[i] == '/') {
      if (name.compare(start, i - start, "..") == 0) return false;
      start = i + 1;
    }
  }
  return true;
}

// Deletes the pictures of the slideshow table from the unpack folder.
void DeletePictures(Installer& ctx) {
  const WorkState& work = ctx.work;
  for (unsigned n = 1; n <= work.PictureCount && n <= MaxPictures; ++n)
    if (StaysInsideFolder(work.PictureNames[n])) ctx.fs.DeleteFile(ctx.state.TempPath + work.PictureNames[n]);
}

}  // namespace

void TBulwixInstall::CountProgressItems() {
  auto& state = ctx.state;
  auto& rar = ctx.RAR;
  rar.TargetDir = state.TempPath;
  for (std::uint32_t k = 1; k <= state.PackageTable.PackageCount; ++k) {
    if (state.PackageTable.PackageSelected[k] == 0) continue;
    rar.ArchiveName = state.PackageTable.PackageFile[k];
    rar.FilesToExtract.Add("V3bitmap.txt");
    rar.FilesToExtract.Add("V3sprite.txt");
    rar.FilesToExtract.Add("Video.txt");
    ExtractSelection(ctx);
    if (ctx.fs.FileExists(state.TempPath + "Video.txt"))
      state.ProgressTotal += static_cast<std::uint32_t>(CountLines(ctx, state.TempPath + "Video.txt"));
    state.ProgressTotal += static_cast<std::uint32_t>(CountLines(ctx, state.TempPath + "V3bitmap.txt"));
    state.ProgressTotal += static_cast<std::uint32_t>(CountLines(ctx, state.TempPath + "V3sprite.txt"));
  }
  auto& work = ctx.work;
  work.ProgressInterval = RoundedLowByte(state.ProgressTotal / 100.0);
  if (state.ProgressTotal == 0) state.ProgressTotal = 1;
  work.ProgressStep = RoundedLowByte(100.0 / state.ProgressTotal);
  if (work.ProgressStep == 0) work.ProgressStep = 1;
  if (work.ProgressInterval == 0) work.ProgressInterval = 1;
}

void TBulwixInstall::ExtractPrefix(int k, std::string& prefix) {
  const auto& names = ctx.state.PackageTable.LanguageNames[static_cast<std::size_t>(k)];
  const int codePage = AnsiCodePageOf(ctx.fs);
  const std::string choice = UpperAnsi(ctx.state.MultiLanguageChoice, codePage);
  std::size_t i = 0;
  while (i < 10 && UpperAnsi(names[i].str(), codePage) != choice) ++i;
  if (UpperAnsi(names[i].str(), codePage) != "ENGLISH")
    prefix = ctx.state.PackageTable.LanguagePrefixes[static_cast<std::size_t>(k)][i].str();
}

void TBulwixInstall::InstallMultimedia(int k) {
  auto& work = ctx.work;
  auto& rar = ctx.RAR;
  // The previous component's pictures are done with; once the table forgets them, nothing would
  // delete them.
  DeletePictures(ctx);
  work.PictureCount = 0;
  rar.ArchiveName = ctx.state.PackageTable.PackageFile[static_cast<std::size_t>(k)];
  const std::string listPath = ctx.state.TempPath + work.LanguagePrefix.str() + "instmult.txt";
  // The component is shared: whatever happens, it leaves here with an empty selection.
  struct ClearSelection {
    TRAR& rar;
    ~ClearSelection() { rar.FilesToExtract.Clear(); }
  } clearSelection{rar};
  {
    LineReader lines(ctx.fs, listPath);
    std::string line;
    bool pictures = false;
    while (!pictures && lines.Next(line)) pictures = line == "[PICS]";
    while (pictures && lines.Next(line) && !line.empty()) {
      CheckWindowsName(line, "The name in picture list " + listPath);
      if (work.PictureCount >= MaxPictures) {
        ctx.Log("Too many pictures, ignored: " + line);
        continue;
      }
      work.PictureNames[work.PictureCount + 1u] = line;
      rar.FilesToExtract.Add(line);
      ++work.PictureCount;
    }
  }
  // An empty selection would unpack the whole package.
  if (!rar.FilesToExtract.Empty()) ExtractSelection(ctx);
  ctx.fs.DeleteFile(listPath);
}

void TBulwixInstall::BeginerTimer() {
  Beginer.Enabled = false;
  auto& state = ctx.state;
  auto& work = ctx.work;
  auto& table = state.PackageTable;
  auto& rar = ctx.RAR;
  const std::string& temp = state.TempPath;

  // Any error ends the loop: no further component is installed, and the one under way is taken
  // back out of the game.
  auto reportError = [&](const std::string& why) {
    ctx.Log("Critical error in file " + work.CurrentFile + ", install aborted");
    ctx.Log("Erro in action: " + work.CurrentStep);
    ctx.Log("Error: " + why);
    state.LastError = why;
  };
  std::unique_ptr<ComponentTransaction> component;
  Running = true;
  try {
    // The folder may have been chosen only now: it is locked before the first change to it.
    if (!TryLockGame(ctx)) {
      ReportGameLocked(ctx);
      throw InstallError("Another installation into this game is running");
    }
    RecoverInterruptedComponents(ctx, false);  // the unpack folder is this run's by now
    CheckBeforeInstalling(ctx);
    try {
      CountProgressItems();
    } catch (const std::exception& e) {
      // Reported like any pipeline error, with the error text the user would otherwise miss.
      ctx.screen.MessageBox(e.what(), ctx.Msg(3), MessageButtons::Ok);
      throw;
    }
    for (std::uint32_t k = 1; k <= table.PackageCount; ++k) {
      ListBox3.Items.Clear();
      ListBox1.Items.Clear();
      if (table.PackageSelected[k] == 0) continue;
      const std::string package = table.PackageFile[k];
      l2.Caption = table.PackageTitle[k];
      ctx.screen.Repaint(*this, &l2);
      rar.ArchiveName = package;
      ctx.Log("Installing is " + package);
      component = std::make_unique<ComponentTransaction>(ctx, table.PackageTitle[k], package);
      // The prefix is still the previous component's: this removes its leftovers.
      DeleteControlFiles(ctx.fs, temp, work.LanguagePrefix);

      std::string prefix = work.LanguagePrefix;
      ExtractPrefix(static_cast<int>(k), prefix);
      work.LanguagePrefix = prefix.substr(0, 3);
      const std::string p = work.LanguagePrefix;

      for (const char* name : {"V3bitmap.txt", "V3sprite.txt", "Video.txt", "Valmora3.txt", "InstMult.txt", "Action.txt"})
        rar.FilesToExtract.Add(p + name);
      ExtractSelection(ctx);

      if (ctx.fs.FileExists(temp + p + "InstMult.txt")) InstallMultimedia(static_cast<int>(k));
      ctx.Log("Installing is " + package + "InstMult.txt - OK");

      InstallLod(temp + p + "V3bitmap.txt");
      ctx.Log("Installing is " + package + "Extract V3bitmap.txt - OK");
      AddToLoD(state.GamePath() + "Data\\" + "V3Bitmap.lod");
      ctx.Log("Installing is " + package + "ADD V3bitmap.txt - OK");
      ListBox3.Items.Clear();
      ListBox1.Items.Clear();

      InstallLod(temp + p + "V3Sprite.txt");
      ctx.Log("Installing is " + package + "Extract V3Sprite.txt - OK");
      l2.Caption = table.PackageTitle[k];
      ctx.screen.Repaint(*this, &l2);
      ctx.screen.Repaint(*this, &l2);
      AddToLoD(state.GamePath() + "Data\\" + "V3sprite.lod");
      ctx.Log("Installing is " + package + "ADD V3sprite.txt - OK");
      l2.Caption = table.PackageTitle[k];
      ctx.screen.Repaint(*this, &l2);

      if (ctx.fs.FileExists(temp + p + "video.txt")) AddtoViD(state.GamePath() + "Data\\" + "video.vid");
      ActionList(ctx);
      ctx.Log("Installing is " + package + "Actiont.txt - OK");

      // A package kept inside the game folder is marked as installed and not offered again.
      const std::string& game = state.GamePath();
      if (!game.empty() && package.size() >= 3 && package.compare(0, game.size(), game) == 0) {
        const std::string marked = package.substr(0, package.size() - 3) + "ydn";
        ctx.fs.DeleteFile(marked);
        ctx.fs.RenameFile(package, marked);
      }
      component->Commit();
      component.reset();
    }
    l2.Caption = "cool";
    ctx.screen.Repaint(*this, &l2);
  } catch (const InstallCancelled&) {
    // The user stopped the installation in the action script; the log already says so.
    state.Proceed = false;
  } catch (const InstallInterrupted& e) {
    // A signal or the Cancel button: the component under way is taken back, no error box.
    ctx.Log(e.what());
    state.Proceed = false;
  } catch (const std::exception& e) {
    reportError(e.what());
  }
  if (component) component->Rollback();
  component.reset();

  // Clean-up, always.
  Gu.Progress = 100;
  ctx.screen.Repaint(*this, &Gu);
  DeletePictures(ctx);
  DeleteControlFiles(ctx.fs, temp, work.LanguagePrefix);
  DeleteControlFiles(ctx.fs, temp, "");
  work.CurrentStep = "Remove dir";
  ctx.fs.RemoveDir(temp);
  Running = false;
  CancelButton.Enabled = false;
  Close();
}
