/*
 * Picks the Wine prefix to work in and reads the ANSI code page of a prefix's user locale.
 */
#include "platform/WinePrefix.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/Codepage.h"
#include "platform/WineRegistry.h"

namespace {

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

}  // namespace

std::string UserHomeFolder() {
  std::string home = Environment("HOME");
  // An unset or empty HOME falls back to the real user's password entry, then to "/".
  if (home.empty()) {
    if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr) home = pw->pw_dir;
  }
  return home.empty() ? "/" : home;
}

namespace {

std::string Join(const std::string& folder, const std::string& name) {
  // A folder already ending in a slash gets no second one, so a home of "/" gives "/.wine".
  if (!folder.empty() && folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

}  // namespace

// A non-empty WINEPREFIX wins, then ~/.wine if it is a folder, else a prefix under the XDG data
// folder.
std::string FindWinePrefix() {
  if (std::string prefix = Environment("WINEPREFIX"); !prefix.empty()) return prefix;
  const std::string home = UserHomeFolder();
  const std::string wine = Join(home, ".wine");
  struct stat st{};
  if (::stat(wine.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return wine;
  // A relative XDG_DATA_HOME is ignored, as the XDG base directory rules say.
  std::string data = Environment("XDG_DATA_HOME");
  if (data.empty() || data[0] != '/') data = Join(home, ".local/share");
  return Join(data, "installbulwix/prefix");
}

int AnsiCodePageOfPrefix(const std::string& prefix) {
  WineRegistry registry(prefix);
  std::string locale;
  // A missing key or value leaves locale empty.
  if (auto key = registry.OpenKey(RootKey::CurrentUser, "Control Panel\\International", false))
    locale = key->ReadString("Locale").value_or("");
  return CodePageForLocale(locale);
}
