/*
 * Starts one installation run and ends it. Construction reads the registry for the game folder,
 * installed version, shell folders and locale, and logs them. It then settles GamePath and
 * TempPath and tries to lock the game. The 250 ms timer calls RunStages once, and any stage can
 * end the run by returning false or clearing Proceed, so the stages after it never start. The
 * timer handler then removes the unpack folder, unless the lock was not taken, and closes the
 * form; closing saves the log once, as a numbered file under yrnlogs.
 */
#include "app/MainForm.h"

#include <array>
#include <ctime>
#include <exception>

#include "app/ActionScript.h"
#include "app/FilesLanguageDialog.h"
#include "app/FolderBrowser.h"
#include "app/Packages.h"
#include "app/InterfaceLanguageDialog.h"
#include "install/ComponentTransaction.h"
#include "install/InstallWindow.h"
#include "platform/InstallError.h"
#include "ui/WelcomeScreen.h"
#include "ui/ComponentChoice.h"

namespace {

// The modification's key is read before the game's own key, and its AppPath wins when that folder
// holds the game.
const char* const ModKey = "Software\\Tarnwell\\Valmora III\\3.5";
const char* const GameKey = "Software\\Orvanex\\Valmora\xAE III\\1.0";
const char* const ShellFoldersKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
const char* const InternationalKey = "\\Control Panel\\International";

// Leftovers of an earlier run in TempPath.
constexpr std::array<const char*, 5> StartLeftovers = {"V3bitmap.txt", "V3sprite.txt", "Inform.txt",
                                                       "Video.txt", "action.txt"};
// What the end of a run removes from TempPath.
constexpr std::array<const char*, 7> EndLeftovers = {"V3bitmap.txt", "V3sprite.txt", "Inform.txt", "Video.txt",
                                                     "inform.txt", "action.txt", "Instmult.txt"};

// A value that is missing, or a key that cannot be read, reads as empty text.
std::optional<std::string> ReadValue(RegistryKey* key, const std::string& name) {
  // A null key comes from OpenExisting failing, so an absent key and an absent value look the same
  // to callers.
  if (key == nullptr) return std::nullopt;
  try {
    return key->ReadString(name);
  } catch (const InstallError&) {
    return std::nullopt;
  }
}

std::unique_ptr<RegistryKey> OpenExisting(Registry& registry, RootKey root, const std::string& path) {
  try {
    return registry.OpenKey(root, path, false);
  } catch (const InstallError&) {
    return nullptr;
  }
}

// "AppPath" of the game's own key, or empty.
std::string GameKeyAppPath(Installer& ctx) {
  auto game = OpenExisting(ctx.registry, RootKey::LocalMachine, GameKey);
  return ReadValue(game.get(), "AppPath").value_or("");
}

// The test name is appended as it is: a path without its final backslash is no game folder.
bool HoldsGame(Installer& ctx, const std::string& folder) {
  // An empty folder would test the relative path DATA\v3bitmap.lod in the current folder, so it is
  // rejected first. For "C:\Game\" the file tested is "C:\Game\DATA\v3bitmap.lod".
  if (folder.empty()) return false;
  try {
    return ctx.fs.FileExists(folder + "DATA\\v3bitmap.lod");
  } catch (const InstallError&) {
    return false;
  }
}

std::string TimeOfDay() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // Sixteen bytes hold the eight characters of "HH:MM:SS" and the terminator.
  char text[16];
  std::strftime(text, sizeof text, "%H:%M:%S", &local);
  return text;
}

}  // namespace

// Unlike FormCreate this writes no state. It returns the modification's AppPath when that holds
// the game, else the game key's AppPath when that does, else empty text.
std::string RegisteredGameFolder(Installer& ctx) {
  auto mod = OpenExisting(ctx.registry, RootKey::LocalMachine, ModKey);
  const std::string modPath = ReadValue(mod.get(), "AppPath").value_or("");
  mod.reset();
  if (HoldsGame(ctx, modPath)) return modPath;
  const std::string gamePath = GameKeyAppPath(ctx);
  return HoldsGame(ctx, gamePath) ? gamePath : std::string();
}

bool IsSupportedLocale(const std::string& localeCode) {
  static const std::array<const char*, 10> accepted = {"00000419", "00000409", "00000809", "00000C09",
                                                       "00001009", "00001409", "00001809", "00001C09",
                                                       "00002009", "00002409"};
  // The comparison is exact and case-sensitive, so a code written in lower-case hex does not
  // match.
  for (const char* code : accepted)
    if (localeCode == code) return true;
  return false;
}

TInstallBulwix::TInstallBulwix(Installer& context) : Window("TInstallBulwix"), ctx(context) {
  Caption = "InstallBulwix";
  Width = 800;
  Height = 600;
  Informer1.Caption = "Please wait...";
  Informer1.Width = 420;
  Informer1.Height = 64;
  Informer1.Top = 240;
  // (800 - 420) / 2 = 190, which centres the panel horizontally.
  Informer1.Left = (Width - Informer1.Width) / 2;
  Informer1.Visible = false;
  DelayStarter.Interval = 250;
  DelayStarter.Enabled = true;
  DelayStarter.OnTimer = [this] { DelayStarterTimer(); };

  ctx.mainForm = this;
  ctx.Informer1 = &Informer1;
  Installer* c = &ctx;
  // The handler captures the Installer, not the form, and calls the free RARListFile with it.
  ctx.RAR.OnListFile = [c](TRAR&, const RARHeaderDataEx& header) { ::RARListFile(*c, header); };
  FormCreate();
}

TInstallBulwix::~TInstallBulwix() {
  if (ctx.mainForm == this) {
    ctx.mainForm = nullptr;
    ctx.Informer1 = nullptr;
    ctx.RAR.OnListFile = nullptr;
  }
}

void TInstallBulwix::FormCreate() {
  InstallerState& st = ctx.state;
  st.Proceed = true;
  st.PackageTable.MultiLanguageFound = false;
  st.MessageTable = DefaultMessageTable();
  ctx.Log("InstallBulwix Ver 2.0");
  st.ProgressTotal = 0;

  auto readShellFolders = [&] {
    auto shell = OpenExisting(ctx.registry, RootKey::CurrentUser, ShellFoldersKey);
    st.ProgramsPath = ReadValue(shell.get(), "Programs").value_or("") + "\\";
    st.DesktopPath = ReadValue(shell.get(), "Desktop").value_or("") + "\\";
  };

  if (auto mod = OpenExisting(ctx.registry, RootKey::LocalMachine, ModKey)) {
    st.GamePath() = ReadValue(mod.get(), "AppPath").value_or("");
    // Msg(0) stands when the key has no Yrn_Version value.
    st.InstalledVersion = ctx.Msg(0);
    if (auto version = ReadValue(mod.get(), "Yrn_Version")) st.InstalledVersion = *version;
    mod.reset();
    // A package may make the key without "AppPath" (or with a stale one): the game's own key
    // still knows the folder, and the game must not vanish from every later run.
    if (!HoldsGame(ctx, st.GamePath())) {
      const std::string gameKeyPath = GameKeyAppPath(ctx);
      // The path is replaced only when the game key's folder really holds the game; otherwise the
      // stale path stays until the check further down clears it.
      if (HoldsGame(ctx, gameKeyPath)) st.GamePath() = gameKeyPath;
    }
    readShellFolders();
    Caption = ctx.Msg(1) + st.InstalledVersion;
  } else {
    st.GamePath() = GameKeyAppPath(ctx);
    readShellFolders();
    ctx.Log("Version: - New Install");
  }

  auto international = OpenExisting(ctx.registry, RootKey::CurrentUser, InternationalKey);
  auto locale = ReadValue(international.get(), "Locale");
  st.LocaleCode = locale.value_or("");
  // The line is logged only when the value was read. An unread Locale leaves LocaleCode empty,
  // which IsSupportedLocale rejects.
  if (locale) ctx.Log("Lang.: " + st.LocaleCode);
  international.reset();

  ctx.Log("Time: " + TimeOfDay());
  const std::uint64_t freeBytes = ctx.fs.FreeBytesCurrentDrive();
  ctx.Log("Freespace: " + std::to_string(freeBytes));
  ctx.Log("Installpath: " + st.GamePath());
  ctx.Log("Programs: " + st.ProgramsPath);
  ctx.Log("Desktop: " + st.DesktopPath);

  if (!HoldsGame(ctx, st.GamePath())) st.GamePath().clear();
  // Zero free bytes on the current drive is taken as running from a CD, and the temporary folder
  // becomes the game path even over a game found above.
  if (freeBytes == 0) {
    ctx.Log("Installing from CD");
    st.GamePath() = ctx.fs.TempFolder();
  }
  // Either way TempPath is GamePath plus "InstallYrn.temp\\"; without a game, both point into the
  // temporary folder.
  if (!st.GamePath().empty()) {
    st.TempPath = st.GamePath() + "InstallYrn.temp\\";
  } else {
    st.GamePath() = ctx.fs.TempFolder();
    st.TempPath = st.GamePath() + "InstallYrn.temp\\";
  }
  // Nothing is written into a game that another installer is working on.
  if (!TryLockGame(ctx)) {
    // With KeepNoLog set, RunStages only reports the lock, and both SaveLog and the timer's
    // clean-up skip this run.
    st.KeepNoLog = true;
    return;
  }
  ctx.fs.CreateDir(st.GamePath() + "UPDATE");
  for (const char* name : StartLeftovers) ctx.fs.DeleteFile(st.TempPath + name);

  st.StartDir = ctx.fs.CurrentFolder();
  // The two paths are compared in upper case with a backslash added, so a StartDir of "C:\Game"
  // matches a GamePath of "C:\GAME\". When this is true, SearchNewResFile looks for packages in
  // the game's UPDATE folder.
  st.StartedInGameFolder = UpperAscii(st.StartDir + "\\") == UpperAscii(st.GamePath());
}

void TInstallBulwix::FormResize() {
  Informer1.Left = Width / 2 - Informer1.Width / 2;
  Informer1.Top = Height / 2 - Informer1.Top / 4;
  Informer1.Visible = true;
}

void TInstallBulwix::FormClose(CloseAction& action) {
  (void)action;
  SaveLog();
}

bool TInstallBulwix::WriteLog(const std::string& path) {
  try {
    WriteWholeFile(ctx.fs, path, ctx.state.InstallLog.Text());
    ctx.state.SavedLogPath = path;
    return true;
  } catch (const InstallError&) {
    return false;
  }
}

void TInstallBulwix::SaveLog() {
  if (logSaved_) return;
  // The flag is set before any writing, so a second close neither writes again nor asks for a
  // folder again.
  logSaved_ = true;
  if (ctx.state.KeepNoLog) return;
  const std::string gamePath = ctx.state.GamePath();
  int logNumber = 1;
  ctx.fs.CreateDir(gamePath + "yrnlogs");
  // If YrnDebug1.txt and YrnDebug2.txt exist, the loop stops at 3, and that same number names the
  // file in a folder the user chooses.
  auto name = [&] { return "YrnDebug" + std::to_string(logNumber) + ".txt"; };
  while (ctx.fs.FileExists(gamePath + "yrnlogs\\" + name())) ++logNumber;

  std::string prompt;
  if (!gamePath.empty()) {
    if (WriteLog(gamePath + "yrnlogs\\" + name())) return;
    // Msg(7) asks for another folder after the write into the game failed; Msg(8) is used when no
    // game path is known.
    prompt = ctx.Msg(7);
  } else {
    prompt = ctx.Msg(8);
  }
  auto folder = BrowseForFolder(ctx, prompt);
  // A cancelled folder choice ends the save silently, and logSaved_ stays true.
  if (!folder) return;
  std::string target = *folder;
  if (target.empty() || target.back() != '\\') target += '\\';  // a drive root ends in one already
  target += name();
  if (!WriteLog(target))
    ctx.screen.MessageBox("The installation log could not be saved as " + target + ".", ctx.Msg(3),
                          MessageButtons::Ok);
}

void TInstallBulwix::CleanUpTempPath() { CleanUpUnpackFolder(ctx, ctx.state.TempPath); }

void CleanUpUnpackFolder(Installer& ctx, const std::string& temp) {
  for (const char* name : EndLeftovers) ctx.fs.DeleteFile(temp + name);
  std::string folder = temp;
  // The trailing backslash is dropped for RemoveDir, but a lone "\\" is left as it is.
  if (folder.size() > 1 && folder.back() == '\\') folder.pop_back();
  ctx.fs.RemoveDir(folder);
  // The installer's own unpack folder goes with whatever a stopped run left in it (members the
  // pictures or the welcome text named, hundreds of MB after a cancel).
  RemoveUnpackFolder(ctx, folder);
}

void TInstallBulwix::DelayStarterTimer() {
  // The timer is disabled first so it fires only once, even while RunStages shows modal windows.
  DelayStarter.Enabled = false;
  try {
    RunStages();
  } catch (const std::exception& e) {
    // Nothing of the run may escape into the window system: report, then end as every run ends.
    ctx.Log(std::string("Critical error: ") + e.what());
    ctx.screen.MessageBox(e.what(), ctx.Msg(3), MessageButtons::Ok);
  }
  // This runs both after a normal end and after a caught exception.
  if (!ctx.state.KeepNoLog) CleanUpTempPath();  // else the unpack folder is the other run's
  Close();
}

void TInstallBulwix::RunStages() {
  InstallerState& st = ctx.state;
  // KeepNoLog here means FormCreate could not lock the game.
  if (st.KeepNoLog) {
    ReportGameLocked(ctx);
    st.Proceed = false;
    return;
  }
  // A run that died in this game is undone before anything else.
  RecoverInterruptedComponents(ctx);
  if (!SearchNewResFile()) return;

  // lang.txt is looked for in the current folder, and a run that is already stopped skips the
  // dialog.
  if (ctx.fs.FileExists("lang.txt") && st.Proceed) {
    ctx.Log("Language file was found");
    if (!lang) lang = std::make_unique<Tlang>(ctx);
    // An empty RG1 means lang.txt offered no language; the user is told and the run goes on.
    if (lang->RG1.Items.empty()) {
      ctx.screen.MessageBox(ctx.Msg(48), ctx.Msg(47), MessageButtons::Ok);
      ctx.Log(ctx.Msg(48));
    } else {
      ctx.screen.ShowModal(*lang);
    }
    lang.reset();
  }

  // An unsupported or unread locale only warns, and the run continues.
  if (!IsSupportedLocale(st.LocaleCode)) ctx.screen.MessageBox(ctx.Msg(56), ctx.Msg(47), MessageButtons::Ok);

  ctx.Log("Start searching for multilanguage files");
  ctx.Log("Extracting");
  // A failed write test also only warns, and extraction still follows.
  if (!CheckPathTakenBack()) ctx.screen.MessageBox(ctx.Msg(57), ctx.Msg(47), MessageButtons::Ok);

  if (!ExtractInfoResFile()) return;
  ctx.Log("Extracting complete");

  MLangTest();
  ctx.Log("Stop searching for multilanguage files");
  // MLangTest created Yrnlang if it was null, so the pointer is set here. The choice is shown only
  // when there are two or more entries.
  if (Yrnlang->RG1.Items.size() > 1) {
    ctx.Log("Choose of language for multyfiles");
    ctx.screen.ShowModal(*Yrnlang);
  }
  Yrnlang.reset();

  if (st.Proceed) {
    Tbulwix_1 welcome(ctx);
    ctx.screen.ShowModal(welcome);
    // BitBtn2 captioned "!" is how the welcome window reports a cancel, and the component choice
    // below uses the same signal.
    if (welcome.BitBtn2.Caption == "!") st.Proceed = false;
  }
  if (!st.Proceed) return;

  ctx.Log("Choose companents for install");
  Tbulwix_2 choice(ctx);
  ctx.screen.ShowModal(choice);
  ctx.Log("End of Choose components for install");
  if (choice.BitBtn2.Caption == "!") st.Proceed = false;
  if (!st.Proceed) return;

  ctx.Log("installing");
  TBulwixInstall install(ctx);
  // Beginer is enabled before ShowModal so the installation starts by itself once the window is
  // up.
  install.Beginer.Enabled = true;
  ctx.screen.ShowModal(install);
  // l2 captioned "cool" is the installation window's success signal; any other caption counts as
  // an error.
  if (install.l2.Caption == "cool") {
    ctx.Log("End installing without error");
    ctx.screen.MessageBox(ctx.Msg(5), ctx.Msg(4), MessageButtons::Ok);
  } else {
    // InstallationFailed looks for exactly this text to decide the exit status.
    ctx.Log("End installing with error");
    // A user who stopped the installation in an action script needs no error report.
    if (st.Proceed)
      ctx.screen.MessageBox(st.LastError.empty() ? ctx.Msg(6) : ctx.Msg(6) + "\n\n" + st.LastError, ctx.Msg(3),
                            MessageButtons::Ok);
  }
}

bool TInstallBulwix::SearchNewResFile() { return ::SearchNewResFile(ctx); }
bool TInstallBulwix::ExtractInfoResFile() { return ::ExtractInfoResFile(ctx); }
bool TInstallBulwix::CheckPath(const std::string& folder) { return ::CheckPath(ctx, folder); }

// The write test unpacks a probe into the game and deletes it; in a locked game it runs under a
// journal of its own, so that a kill in between leaves no probe behind for good.
bool TInstallBulwix::CheckPathTakenBack() {
  // Without a lock folder the write test runs on its own. Otherwise probe lives across the
  // CheckPath call, so the test runs under its journal.
  if (ctx.gameLock.Folder().empty()) return CheckPath(ctx.state.GamePath());
  ComponentTransaction probe(ctx, "the write test", "", true);
  return CheckPath(ctx.state.GamePath());
}

bool TInstallBulwix::MLangTest() {
  if (!Yrnlang) Yrnlang = std::make_unique<TYrnlang>(ctx);
  return ::MLangTest(ctx, *Yrnlang);
}

void TInstallBulwix::RARListFile(const RARHeaderDataEx& header) { ::RARListFile(ctx, header); }
void TInstallBulwix::ActionList() { ::ActionList(ctx); }
void TInstallBulwix::Excutor(const std::string& line) { ::Excutor(ctx, line); }

std::intptr_t TInstallBulwix::ExecuteFile(const std::string& fileName, const std::string& parameters,
                                          const std::string& folder, int showMode) {
  return ::ExecuteFile(ctx, fileName, parameters, folder, showMode);
}
