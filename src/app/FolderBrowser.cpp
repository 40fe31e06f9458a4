#include "app/FolderBrowser.h"

namespace {

// "C:\Games\Valmora III\" -> "C:\Games"; a folder on a drive root -> the root ("C:\"). Empty for
// a relative path, whose parent depends on where the installer was started.
std::string ParentFolder(std::string folder) {
  while (folder.size() > 3 && folder.back() == '\\') folder.pop_back();
  if (folder.size() < 3 || folder[1] != ':' || folder[2] != '\\') return {};
  const std::size_t slash = folder.find_last_of('\\');
  return slash == 2 ? folder.substr(0, 3) : folder.substr(0, slash);
}

}  // namespace

FolderRequest FolderRequestFor(Installer& ctx, const std::string& prompt) {
  FolderRequest request;
  request.prompt = prompt;
  std::string gameParent = ParentFolder(ctx.state.GamePath());
  if (!gameParent.empty() && !ctx.fs.DirectoryExists(gameParent)) gameParent.clear();

  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    const std::string root = {letter, ':', '\\'};
    if (ctx.fs.DirectoryExists(root)) request.places.push_back({root, root.substr(0, 2)});
  }
  if (!gameParent.empty()) {
    request.startFolder = gameParent;
    request.places.push_back({gameParent, {}});
  } else if (ctx.fs.DirectoryExists("C:\\")) {
    request.startFolder = "C:\\";
  }
  return request;
}

std::optional<std::string> BrowseForFolder(Installer& ctx, const std::string& prompt) {
  return ctx.screen.BrowseForFolder(FolderRequestFor(ctx, prompt));
}
