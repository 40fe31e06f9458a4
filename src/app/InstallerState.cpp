/*
 * Holds the code for the shared run state: joining the install log into one text, a bounds-checked
 * lookup into the message table, and the default English message table that language-file blocks
 * overwrite entry by entry.
 */
#include "app/InstallerState.h"

std::string TInstallLog::Text() const {
  // Lines "a" and "b" give "a\r\nb\r\n": the last line is terminated too, and an empty log gives
  // an empty string.
  std::string out;
  for (const auto& line : lines_) {
    out += line;
    out += "\r\n";
  }
  return out;
}

const std::string& InstallerState::Message(std::size_t index) const {
  // The fallback is static so the returned reference stays valid after the call; with the usual 58
  // entries, Message(58) or any larger index returns this empty text instead of reading past the
  // vector.
  static const std::string empty;
  return index < MessageTable.size() ? MessageTable[index] : empty;
}

std::vector<std::string> DefaultMessageTable() {
  // Entry 0 is compared with InstalledVersion, and entries 1 + 0 form the main caption, so 1 ends
  // with a space. Entry 37 has a folder appended, and 9 and 10 surround a package name. Entries
  // 13, 34 and 44 are empty.
  return {
      "3.58",                                                             // 0
      "Yrn installer - installed version ",                           // 1
      "No installation package (*.Yrn) was found in the current folder.",  // 2
      "Error",                                                            // 3
      "Installation complete",                                            // 4
      "All chosen components were installed successfully.",               // 5
      "The installation ended with an error. See the log in the yrnlogs folder of the game.",  // 6
      "The log cannot be saved in the game folder. Choose a folder for the log:",  // 7
      "No game folder is known. Choose a folder for the installation log:",        // 8
      "The package ",                                                     // 9
      " holds no information file (inform.txt).",                         // 10
      "The game folder was not found; the temporary folder is used instead.",  // 11
      "Preparing the installation...",                                    // 12
      "",                                                                 // 13
      "Do you really want to abandon the installation?",                 // 14
      "Abandon installation",                                             // 15
      "Welcome to the Yrn installer",                                     // 16
      "Welcome!",                                                         // 17
      "This program installs the Yrn modification",                       // 18
      "into your copy of Valmora III.",                                   // 19
      "Every package next to this program is one component.",         // 20
      "Before you go on:",                                                // 21
      "- close the game and its map editor;",                             // 22
      "- make sure the game folder can be written;",                      // 23
      "- keep a copy of your saved games.",                               // 24
      "The installer changes the game's archives in place.",          // 25
      "On the next page you choose the components",                       // 26
      "and the game folder to install into.",                             // 27
      "Every step is written into a log file",                            // 28
      "in the yrnlogs folder of the game.",                               // 29
      "Click Next to continue,",                                      // 30
      "or Cancel to leave without changes.",                          // 31
      "Next >",                                                           // 32
      "Cancel",                                                           // 33
      "",                                                                 // 34
      "Tick at least one component to install.",                          // 35
      "Game folder not found - choose it with Browse",                    // 36
      "Choose the game folder. Current folder: ",                         // 37
      "This folder holds no game: its Data folder must contain V3Bitmap.lod and V3sprite.lod.",  // 38
      "Install",                                                          // 39
      "Browse...",                                                        // 40
      "Components",                                                       // 41
      "Description",                                                      // 42
      "Choose components",                                                // 43
      "",                                                                 // 44
      "Installing Yrn",                                                   // 45
      "Installing:",                                                      // 46
      "Notice",                                                           // 47
      "The language file offers no language.",                            // 48
      "Language of the files",                                            // 49
      "Some components come in several languages.",                       // 50
      "Choose the language of their texts,",                              // 51
      "pictures and videos.",                                             // 52
      "English is used when nothing else is chosen.",                     // 53
      "This component needs a newer version of the installer.",           // 54
      "Yrn installer",                                                // 55
      "Your system language is not supported; texts may look wrong.",     // 56
      "The game folder cannot be written, or the first package has no action script.",  // 57
  };
}
