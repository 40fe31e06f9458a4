#include "platform/MenuEntries.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "platform/Codepage.h"
#include "platform/InstallError.h"
#include "platform/LinuxShell.h"
#include "platform/Text.h"
#include "platform/WinePrefix.h"
#include "platform/WineRegistryFile.h"

extern char** environ;

namespace {

namespace stdfs = std::filesystem;

const char* const ShellFoldersKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";

// The menu builder of a fresh prefix may first wait for Wine to start its services.
constexpr int MenuBuilderSeconds = 60;

bool Exists(const std::string& host) {
  struct stat st{};
  return ::lstat(host.c_str(), &st) == 0;
}

bool IsDir(const std::string& host) {
  struct stat st{};
  return ::stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

std::string Join(const std::vector<std::string>& parts, std::size_t count, const std::string& separator) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += (i == 0 ? "" : separator) + parts[i];
  return out;
}

bool HasControlCharacter(const std::string& s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

// A value of string type: the backslash is the escape, and a leading space would be trimmed.
std::string EntryValue(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\') out += "\\\\";
    else if (s[i] == ' ' && i == 0) out += "\\s";
    else out += s[i];
  }
  return out;
}

// One argument of an Exec line, quoted: inside the quotes ", `, $ and \ take a backslash, and a
// percent sign is doubled so that it is no field code.
std::string ExecArgument(const std::string& s) {
  std::string out = "\"";
  for (const char c : s) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  return out + "\"";
}

std::string XmlText(const std::string& s) {
  std::string out;
  for (const char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string DirectoryText(const std::string& name, const std::string& icon) {
  return "[Desktop Entry]\nType=Directory\nName=" + EntryValue(name) + "\nIcon=" + icon + "\n";
}

// The .menu file Wine writes: one nested menu for each sub-menu, the entry included in the
// innermost. Sub-menus are named by their .directory files.
std::string MenuText(const MenuEntryLayout& layout) {
  std::string text =
      "<!DOCTYPE Menu PUBLIC \"-//freedesktop//DTD Menu 1.0//EN\"\n"
      "\"http://www.freedesktop.org/standards/menu-spec/menu-1.0.dtd\">\n"
      "<Menu>\n  <Name>Applications</Name>\n";
  for (const auto& [file, shown] : layout.directories) {
    const std::string id = stdfs::path(file).filename().string();
    text += "  <Menu>\n    <Name>" + XmlText(id.substr(0, id.size() - 10)) + "</Name>\n    <Directory>" + XmlText(id) +
            "</Directory>\n";
  }
  // The desktop file id: its path below applications/ with - for /.
  std::string id = layout.entry;
  const std::size_t at = id.find("/applications/wine/");
  id = at == std::string::npos ? stdfs::path(id).filename().string() : id.substr(at + 14);
  std::replace(id.begin(), id.end(), '/', '-');
  text += "    <Include>\n      <Filename>" + XmlText(id) + "</Filename>\n    </Include>\n";
  for (std::size_t i = 0; i < layout.directories.size(); ++i) text += "  </Menu>\n";
  text += "</Menu>\n";
  return text;
}

bool WriteHostText(const std::string& host, const std::string& text, mode_t mode) {
  const int fd = ::open(host.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return false;
  bool ok = true;
  for (std::size_t done = 0; ok && done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<std::size_t>(n);
  }
  ok = ::close(fd) == 0 && ok;
  // The mode is not narrowed by the umask only when set after the fact: desktops run a desktop
  // entry of the user's desktop only when it is executable.
  return ok && ::chmod(host.c_str(), mode) == 0;
}

// Folders up from folder that do not exist, outermost first.
void AddMissingFolders(const std::string& folder, std::vector<std::string>& missing) {
  std::vector<std::string> chain;
  for (stdfs::path p(folder); !p.empty() && p != p.root_path() && !Exists(p.string()); p = p.parent_path())
    chain.push_back(p.string());
  for (auto it = chain.rbegin(); it != chain.rend(); ++it)
    if (std::find(missing.begin(), missing.end(), *it) == missing.end()) missing.push_back(*it);
}

// Runs a program with an argument list and environment, its output into the file outputFd (else
// thrown away), and waits for it at most seconds; a program still running then is killed with its
// process group. True when it ran and exited with 0.
bool RunBounded(const std::vector<std::string>& args, const std::vector<std::string>& env, int seconds,
                int outputFd = -1) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    ::setpgid(0, 0);
    const int devnull = ::open("/dev/null", O_RDWR);
    const int out = outputFd >= 0 ? outputFd : devnull;
    if (devnull >= 0) ::dup2(devnull, 0);
    if (out >= 0) {
      ::dup2(out, 1);
      ::dup2(out, 2);
    }
    RestoreDefaultSignals();
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  int status = 0;
  for (;;) {
    const pid_t r = ::waitpid(child, &status, WNOHANG);
    if (r == child) break;
    if (r < 0 && errno != EINTR) return false;
    if (std::chrono::steady_clock::now() >= until) {
      ::kill(-child, SIGKILL);
      ::kill(child, SIGKILL);
      while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
      }
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// What the menu builder may make: the folders of the layout, their files, and the icons. Kept small
// on purpose: only the places the menu builder writes, never a whole data folder.
std::set<std::string> WatchedPaths(const XdgPlaces& places) {
  std::set<std::string> found;
  const std::string data = places.dataHome, config = places.configHome;
  for (const std::string& p : {data, data + "/applications", data + "/applications/wine", data + "/desktop-directories",
                               data + "/icons", data + "/icons/hicolor", data + "/mime", data + "/mime/packages", config,
                               config + "/menus", config + "/menus/applications-merged"})
    if (Exists(p)) found.insert(p);
  std::error_code ec;
  for (const std::string& p : {data + "/desktop-directories", data + "/mime/packages", config + "/menus/applications-merged"})
    for (const auto& e : stdfs::directory_iterator(p, ec)) found.insert(e.path().string());
  for (auto it = stdfs::recursive_directory_iterator(data + "/applications/wine", ec);
       !ec && it != stdfs::recursive_directory_iterator(); it.increment(ec))
    found.insert(it->path().string());
  for (const auto& size : stdfs::directory_iterator(data + "/icons/hicolor", ec)) {
    found.insert(size.path().string());
    std::error_code inner;
    const std::string apps = size.path().string() + "/apps";
    if (!Exists(apps)) continue;
    found.insert(apps);
    for (const auto& e : stdfs::directory_iterator(apps, inner)) found.insert(e.path().string());
  }
  return found;
}

// Whether a .menu file in menusFolder still puts something in the sub-menu of directory file.
bool DirectoryInUse(const std::string& menusFolder, const std::string& directoryFile) {
  std::string id = stdfs::path(directoryFile).filename().string();
  id = id.substr(0, id.size() - std::string(".directory").size());
  // wine-wine is the menu every other one sits in; the rest are named by the path of their folder.
  const std::string head = id == "wine-wine" ? "wine-" : id + "-";
  std::error_code ec;
  for (const auto& e : stdfs::directory_iterator(menusFolder, ec)) {
    const std::string name = e.path().filename().string();
    if (name.compare(0, head.size(), head) == 0 && EndsWith(name, ".menu")) return true;
  }
  return false;
}

bool MentionsIcon(const std::string& entryFile, const std::string& icon) {
  std::ifstream in(entryFile, std::ios::binary);
  for (std::string line; std::getline(in, line);)
    if (line == "Icon=" + icon) return true;
  return false;
}

// Whether an entry other than except still shows the icon file (…/icons/hicolor/SIZE/apps/NAME.png).
bool IconInUse(const std::string& iconFile, const std::string& except) {
  const std::size_t at = iconFile.rfind("/icons/");
  if (at == std::string::npos) return false;
  const std::string icon = stdfs::path(iconFile).stem().string();
  std::vector<std::string> folders = {iconFile.substr(0, at) + "/applications/wine"};
  // A desktop entry's neighbours on the desktop.
  if (except.find("/applications/") == std::string::npos) folders.push_back(stdfs::path(except).parent_path().string());
  for (const std::string& folder : folders) {
    std::error_code ec;
    for (auto it = stdfs::recursive_directory_iterator(folder, ec); !ec && it != stdfs::recursive_directory_iterator();
         it.increment(ec)) {
      const std::string p = it->path().string();
      if (p != except && EndsWith(p, ".desktop") && MentionsIcon(p, icon)) return true;
    }
  }
  return false;
}

// Whether a DLL-override mode turns a program off: an empty one, or "d"/"disabled".
bool DisablingMode(std::string mode) {
  for (char& c : mode) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return mode.empty() || mode == "d" || mode == "disabled";
}

bool IsMenuBuilderName(std::string name) {
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name == "winemenubuilder" || name == "winemenubuilder.exe";
}

}  // namespace

bool MenuBuilderTurnedOff(Registry& registry) {
  // WINEDLLOVERRIDES: "name,name=mode;name=mode".
  const std::string overrides = Environment("WINEDLLOVERRIDES");
  for (std::size_t s = 0, e; s <= overrides.size(); s = e + 1) {
    e = overrides.find(';', s);
    if (e == std::string::npos) e = overrides.size();
    const std::string item = overrides.substr(s, e - s);
    const std::size_t eq = item.find('=');
    const std::string names = item.substr(0, eq), mode = eq == std::string::npos ? "" : item.substr(eq + 1);
    for (std::size_t a = 0, b; a <= names.size(); a = b + 1) {
      b = names.find(',', a);
      if (b == std::string::npos) b = names.size();
      if (IsMenuBuilderName(names.substr(a, b - a))) return DisablingMode(mode);
    }
  }
  try {
    if (auto key = registry.OpenKey(RootKey::CurrentUser, "Software\\Wine\\DllOverrides", false))
      for (const char* name : {"winemenubuilder.exe", "winemenubuilder"})
        if (const auto mode = key->ReadString(name)) return DisablingMode(*mode);
  } catch (const InstallError&) {
  }
  return false;
}

XdgPlaces XdgPlaces::FromEnvironment() {
  const std::string home = UserHomeFolder();
  const auto place = [&](const char* variable, const char* fallback) {
    // A relative value is ignored, as the XDG base directory rules say.
    std::string value = Environment(variable);
    if (value.empty() || value[0] != '/') value = (home == "/" ? "" : home) + fallback;
    while (value.size() > 1 && value.back() == '/') value.pop_back();
    return value;
  };
  return {place("XDG_DATA_HOME", "/.local/share"), place("XDG_CONFIG_HOME", "/.config")};
}

std::optional<MenuEntryLayout> MenuEntries::LayoutOf(const std::string& linkPath) {
  const std::string file = ExtractFileName(linkPath);
  if (file.size() <= 4 || !SameTextAscii(file.substr(file.size() - 4), ".lnk")) return std::nullopt;
  // Whoever turned Wine's menu builder off wants no entries in the menu, from Wine or from us.
  if (MenuBuilderTurnedOff(registry_)) return std::nullopt;
  std::string startMenu, desktop;
  try {
    if (auto key = registry_.OpenKey(RootKey::CurrentUser, ShellFoldersKey, false)) {
      startMenu = key->ReadString("Start Menu").value_or("");
      desktop = key->ReadString("Desktop").value_or("");
    }
  } catch (const InstallError&) {
    return std::nullopt;
  }
  const auto hostOf = [&](const std::string& windows) -> std::string {
    if (windows.empty()) return {};
    try {
      std::string host = fs_.ToHost(windows);
      while (host.size() > 1 && host.back() == '/') host.pop_back();
      return host;
    } catch (const InstallError&) {
      return {};
    }
  };
  MenuEntryLayout layout;
  layout.link = hostOf(linkPath);
  if (layout.link.empty()) return std::nullopt;
  const auto below = [&](const std::string& folder) -> std::optional<std::vector<std::string>> {
    if (folder.empty() || layout.link.compare(0, folder.size() + 1, folder + "/") != 0) return std::nullopt;
    std::vector<std::string> parts;
    const std::string rest = layout.link.substr(folder.size() + 1);
    for (std::size_t s = 0, e; s <= rest.size(); s = e + 1) {
      e = rest.find('/', s);
      if (e == std::string::npos) e = rest.size();
      if (e > s) parts.push_back(rest.substr(s, e - s));
    }
    if (parts.empty()) return std::nullopt;
    return parts;
  };
  const XdgPlaces places = XdgPlaces::FromEnvironment();
  const std::string desktopHost = hostOf(desktop);
  if (auto parts = below(hostOf(startMenu))) {
    layout.name = parts->back().substr(0, parts->back().size() - 4);
    parts->back() = layout.name;
    const std::size_t n = parts->size();
    layout.entry = places.dataHome + "/applications/wine/" + Join(*parts, n, "/") + ".desktop";
    layout.menusFolder = places.configHome + "/menus/applications-merged";
    layout.menu = layout.menusFolder + "/wine-" + Join(*parts, n, "-") + ".menu";
    const std::string directories = places.dataHome + "/desktop-directories/";
    layout.directories.push_back({directories + "wine-wine.directory", "Wine"});
    for (std::size_t i = 1; i < n; ++i)
      layout.directories.push_back({directories + "wine-" + Join(*parts, i, "-") + ".directory", (*parts)[i - 1]});
  } else if (auto onDesktop = below(desktopHost)) {
    // Wine puts even a link in a sub-folder of the Desktop straight on the desktop.
    layout.name = onDesktop->back().substr(0, onDesktop->back().size() - 4);
    layout.entry = desktopHost + "/" + layout.name + ".desktop";
  } else {
    return std::nullopt;
  }
  if (layout.name.empty()) return std::nullopt;
  std::vector<std::string> files = {layout.entry};
  if (!layout.menu.empty()) files.push_back(layout.menu);
  for (const auto& d : layout.directories) files.push_back(d.first);
  for (const std::string& f : files) AddMissingFolders(stdfs::path(f).parent_path().string(), layout.missingFolders);
  return layout;
}

bool MenuEntries::MenuBuilderAllowed() const {
  // A prefix that Wine has not set up (the installer's own, a bare folder) stays out of Wine's reach:
  // starting Wine there would turn it into a full prefix.
  return useMenuBuilder_ && !prefix_.empty() && Exists(prefix_ + "/.update-timestamp") && Exists(prefix_ + "/system.reg");
}

bool MenuEntries::RunMenuBuilder(const std::string& wine, const std::string& linkPath, const XdgPlaces& places,
                                 std::string& output) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    if (name != "WINEPREFIX" && name != "XDG_DATA_HOME" && name != "XDG_CONFIG_HOME" && name != "WINEDEBUG")
      env.push_back(entry);
  }
  env.push_back("WINEPREFIX=" + prefix_);
  env.push_back("XDG_DATA_HOME=" + places.dataHome);
  env.push_back("XDG_CONFIG_HOME=" + places.configHome);
  env.push_back("WINEDEBUG=-all");
  // The server the menu builder starts holds the prefix for a few seconds after it: registry
  // values written meanwhile go through Wine's regedit, so nothing waits for it to end.
  // Without -w: with it, a link whose target has no icon (a document) makes the menu builder wait
  // for its parent process to end, which here never comes, and it makes nothing.
  // Its output is kept (in a file: the server it starts inherits the descriptors) to tell a wine
  // of another build than the running server.
  const char* tmp = std::getenv("TMPDIR");
  std::string outputFile = std::string(tmp != nullptr && *tmp == '/' ? tmp : "/tmp") + "/installbulwix-menubuilder.XXXXXX";
  const int out = ::mkostemp(outputFile.data(), O_CLOEXEC);
  if (out >= 0) ::unlink(outputFile.c_str());
  const bool ran = RunBounded({wine, "winemenubuilder", AnsiToUtf8(linkPath, fs_.CodePage())}, env, MenuBuilderSeconds, out);
  if (!ran && out >= 0) {
    output.clear();
    char buf[4096];
    for (off_t at = 0; output.size() < 65536;) {
      const ssize_t n = ::pread(out, buf, sizeof buf, at);
      if (n <= 0) break;
      output.append(buf, static_cast<std::size_t>(n));
      at += n;
    }
  }
  if (out >= 0) ::close(out);
  return ran;
}

std::vector<std::string> MenuEntries::Write(const MenuEntryLayout& layout, const std::string& linkPath,
                                            const std::string& workingFolder) {
  const XdgPlaces places = XdgPlaces::FromEnvironment();
  std::vector<std::string> extras;
  // An entry left from before goes first, so that what is there afterwards is this link's.
  ::unlink(layout.entry.c_str());
  if (!layout.menu.empty()) ::unlink(layout.menu.c_str());

  // The wine on PATH when its wineserver is there too (it starts one when none runs); when that
  // one does not match the server holding the prefix, or is missing, the wine beside the server.
  const bool serverOnPath = !FindProgramOnPath("wineserver").empty();
  winereg::WineClient client(serverOnPath ? FindProgramOnPath("wine") : std::string());
  std::string server, wine;
  if (MenuBuilderAllowed()) {
    server = winereg::RunningServerFolder(prefix_);
    wine = client.Program(server);
  }
  if (!wine.empty()) {
    const std::set<std::string> before = WatchedPaths(places);
    std::string output;
    while (!RunMenuBuilder(wine, linkPath, places, output) && winereg::SaysServerDoesNotMatch(output)) {
      const std::string next = client.Next(server, wine, output);
      if (next.empty() || next == wine) break;
      wine = next;
    }
    std::set<std::string> known = {layout.entry, layout.menu};
    for (const auto& d : layout.directories) known.insert(d.first);
    known.insert(layout.missingFolders.begin(), layout.missingFolders.end());
    // Sorted, so that a folder comes before what it holds.
    for (const std::string& p : WatchedPaths(places))
      if (before.count(p) == 0 && known.count(p) == 0) extras.push_back(p);
    if (Exists(layout.entry)) return extras;
  }

  std::string folder;
  if (!workingFolder.empty()) {
    try {
      folder = fs_.ToHost(workingFolder);
      if (!IsDir(folder)) folder.clear();
    } catch (const InstallError&) {
    }
  }
  const auto text = DesktopEntryText(layout.name, prefix_.empty() ? FindWinePrefix() : prefix_, layout.link, folder);
  bool written = text.has_value();
  for (const std::string& f : layout.missingFolders)
    if (written && ::mkdir(f.c_str(), 0755) != 0 && errno != EEXIST) written = false;
  for (std::size_t i = 0; written && i < layout.directories.size(); ++i) {
    const auto& [file, shown] = layout.directories[i];
    if (!Exists(file)) written = WriteHostText(file, DirectoryText(shown, i == 0 ? "wine" : "folder"), 0644);
  }
  if (written && !layout.menu.empty()) written = WriteHostText(layout.menu, MenuText(layout), 0644);
  // On the desktop the entry is a launcher the desktop runs only when it is executable.
  if (written) WriteHostText(layout.entry, *text, layout.menu.empty() ? 0755 : 0644);
  return extras;
}

std::optional<std::string> DesktopEntryText(const std::string& name, const std::string& prefix,
                                            const std::string& linkHost, const std::string& workingFolder) {
  if (HasControlCharacter(name) || HasControlCharacter(prefix) || HasControlCharacter(linkHost) ||
      HasControlCharacter(workingFolder))
    return std::nullopt;
  std::string text = "[Desktop Entry]\nType=Application\nName=" + EntryValue(name) + "\n";
  text += "Exec=" + EntryValue("env " + ExecArgument("WINEPREFIX=" + prefix) + " wine start /unix " + ExecArgument(linkHost)) + "\n";
  if (!workingFolder.empty()) text += "Path=" + EntryValue(workingFolder) + "\n";
  text += "StartupNotify=true\n";
  return text;
}

std::vector<std::string> MenuEntryRecordFields(const MenuEntryLayout& layout, const std::vector<std::string>& made) {
  std::vector<std::string> fields = {layout.link, layout.entry, layout.menusFolder};
  fields.insert(fields.end(), made.begin(), made.end());
  return fields;
}

std::vector<std::string> RemoveMenuEntry(const std::vector<std::string>& f) {
  std::vector<std::string> problems;
  if (f.size() < 3) return problems;
  const std::string& entry = f[1];
  const std::string& menusFolder = f[2];
  for (std::size_t i = f.size(); i-- > 3;) {
    const std::string& p = f[i];
    if (p.empty() || p[0] != '/' || !Exists(p)) continue;
    struct stat st{};
    if (::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      ::rmdir(p.c_str());  // still holding what others made: it stays
      continue;
    }
    if (EndsWith(p, ".directory") && DirectoryInUse(menusFolder, p)) continue;
    if (p.find("/icons/") != std::string::npos && p != entry && IconInUse(p, entry)) continue;
    if (::unlink(p.c_str()) != 0 && errno != ENOENT) problems.push_back("remove the menu entry file " + p);
  }
  return problems;
}
