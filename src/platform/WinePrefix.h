#pragma once
// Where the installer finds the Windows machine it works on: a prefix folder in Wine's layout.
#include <string>

// $WINEPREFIX when set; else ~/.wine when it exists; else the installer's own prefix
// $XDG_DATA_HOME/installbulwix/prefix (~/.local/share/... by default). Looking it up creates
// nothing: the registry makes the folder on its first write.
std::string FindWinePrefix();

// $HOME, else the user's entry in the password database, else "/".
std::string UserHomeFolder();

// The ANSI code page of the prefix's user locale (HKCU "Control Panel\International", "Locale"),
// falling back to the host's language when the prefix has none.
int AnsiCodePageOfPrefix(const std::string& prefix);
