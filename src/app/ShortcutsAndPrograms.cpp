// Shortcuts on the desktop and in the program group, and starting programs or documents.
#include "app/ActionScript.h"

#include "platform/Text.h"

namespace {

const char* const ShellFoldersKey = "Software\\MicroSoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";

// The current user's shell folder, read afresh: the user may have moved it during the run.
std::string ShellFolder(Installer& ctx, const std::string& value) {
  auto key = ctx.registry.OpenKey(RootKey::CurrentUser, ShellFoldersKey, false);
  if (!key) return {};
  return key->ReadString(value).value_or(std::string());
}

}  // namespace

void CreateShortcut(Installer& ctx, const std::string& target, const std::string& name) {
  ctx.Log("Try Creating icon" + name);
  const std::string& token = ctx.action.PathToken;
  std::string folder;
  if (token == "I") {
    folder = ShellFolder(ctx, "Desktop");
  } else if (token == "P") {
    const std::string programs = ShellFolder(ctx, "Programs");
    if (!programs.empty()) folder = programs + "\\" + ctx.action.ProgramGroup;
  }
  // Without a known folder (a prefix without shell folders) there is nowhere sensible to put the
  // link: the log says so.
  if (folder.empty()) {
    ctx.Log(token == "I" ? "No desktop folder is known: ICON skipped" : "No programs folder is known: ICON skipped");
  } else {
    try {
      ctx.shell.CreateShortcut(folder + "\\" + name + ".lnk", target, ExtractFilePath(target));
    } catch (const InstallError&) {
    }
  }
  ctx.Log("End of Creating icon" + name);
}

std::intptr_t ExecuteFile(Installer& ctx, const std::string& fileName, const std::string& /*parameters*/,
                          const std::string& folder, int /*showMode*/) {
  ctx.Log("Execute " + fileName);
  bool started = false;
  try {
    started = ctx.shell.Execute(fileName, folder);
  } catch (const InstallError&) {
  }
  // The shell's convention: above 32 means started; 2 is "file not found".
  return started ? 33 : 2;
}
