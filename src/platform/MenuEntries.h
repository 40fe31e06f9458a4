#pragma once
// Menu and desktop entries for shortcuts, in the layout Wine's menu builder gives them, so that a
// shortcut the installer writes shows in the desktop's menu as one Wine itself made would. A link
// in the Start Menu gets a .desktop file below applications/wine, a .menu file that puts it in its
// sub-menu and a .directory file naming each sub-menu; a link on the Desktop gets a .desktop file in
// the host folder the prefix's Desktop is. Links anywhere else get none, as under Wine.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/Registry.h"
#include "platform/WineClient.h"

// The user's XDG folders, host paths.
struct XdgPlaces {
  std::string dataHome;    // $XDG_DATA_HOME, else ~/.local/share
  std::string configHome;  // $XDG_CONFIG_HOME, else ~/.config
  static XdgPlaces FromEnvironment();
};

// Where the entry of one link goes. Host paths.
struct MenuEntryLayout {
  std::string link;         // the .lnk file
  std::string name;         // the name shown: the link's file name without ".lnk"
  std::string entry;        // the .desktop file
  std::string menu;         // the .menu file that puts it in its sub-menu; empty on the desktop
  std::string menusFolder;  // where .menu files go; empty on the desktop
  // The .directory files of the sub-menus with the names they show, outermost first.
  std::vector<std::pair<std::string, std::string>> directories;
  // Folders the files need that do not exist yet, outermost first.
  std::vector<std::string> missingFolders;
};

class MenuEntries {
 public:
  // fs: the prefix's drives; shellFolders: the registry whose shell folders say where the Start
  // Menu and the Desktop are; prefix: the WINEPREFIX the entries start the link in.
  MenuEntries(FileSystem& fs, Registry& shellFolders, std::string prefix)
      : fs_(fs), registry_(shellFolders), prefix_(std::move(prefix)) {}

  // The entry a link at linkPath (a Windows path) gets; nullopt when it gets none.
  std::optional<MenuEntryLayout> LayoutOf(const std::string& linkPath);

  // Writes the entry of a link that was just saved. With Wine installed and a prefix Wine has set
  // up, Wine's own menu builder makes it; without, or when that made nothing, it is written here in
  // the same layout. Returns the files and folders the menu builder made beyond the layout (icons,
  // folders), for the undo journal. An entry that cannot be written is left out: the link stays.
  std::vector<std::string> Write(const MenuEntryLayout& layout, const std::string& linkPath,
                                 const std::string& workingFolder);

  // Leaves Wine's menu builder out (the entry is always written here).
  void UseMenuBuilder(bool use) { useMenuBuilder_ = use; }

 private:
  // Whether Wine's menu builder may run on the prefix.
  bool MenuBuilderAllowed() const;
  // True when it ran and exited with 0; else output holds what it said.
  bool RunMenuBuilder(const std::string& wine, const std::string& linkPath, const XdgPlaces& places,
                      std::string& output);

  FileSystem& fs_;
  Registry& registry_;
  std::string prefix_;
  bool useMenuBuilder_ = true;
};

// Whether the user turned Wine's menu builder off (a WINEDLLOVERRIDES entry, or the prefix's
// HKCU\Software\Wine\DllOverrides, that disables winemenubuilder): then shortcuts get no entries.
bool MenuBuilderTurnedOff(Registry& registry);

// The text of a .desktop entry that starts the link at linkHost in prefix: Exec through
// `env WINEPREFIX=... wine start /unix LINK`, quoted by the desktop entry rules so that no name can
// break the line or reach a shell. workingFolder (host) may be empty. nullopt for a name or path
// that no entry can hold (a control character).
std::optional<std::string> DesktopEntryText(const std::string& name, const std::string& prefix,
                                            const std::string& linkHost, const std::string& workingFolder);

// The journal record of an entry ("menuentry"): the link, the .desktop file, the folder of the
// .menu files, then what the entry made, in the order it was made.
std::vector<std::string> MenuEntryRecordFields(const MenuEntryLayout& layout, const std::vector<std::string>& made);

// Takes out what a "menuentry" record says the entry made, newest first: its own files, the
// .directory files and icons that no other entry still uses, and the folders it made once they
// are empty. Returns what could not be removed.
std::vector<std::string> RemoveMenuEntry(const std::vector<std::string>& recordFields);
