/*
 * Turns a prefix folder into a map from relative path to content, with run-dependent bytes
 * removed, so that two installs or an install and an uninstall can be compared for equality.
 * SnapshotPrefix builds the map and PrefixDifference names the paths where two maps disagree.
 */
#include "support/PrefixSnapshot.h"

#include <algorithm>
#include <sstream>

#include "support/TempDir.h"

namespace fs = std::filesystem;

PrefixState SnapshotPrefix(const fs::path& prefix) {
  PrefixState state;
  for (auto it = fs::recursive_directory_iterator(prefix); it != fs::recursive_directory_iterator(); ++it) {
    const std::string name = it->path().filename().string();
    // UPDATE is made by the write test before any component, and stays.
    if (name == "yrnlogs" || name == "dosdevices" || name == "UPDATE") {
      it.disable_recursion_pending();
      continue;
    }
    if (name == "InstallBulwix.lock") continue;
    // Generic form uses '/' separators, and the sorted map makes the comparison independent of the
    // order in which the directory is listed.
    const std::string rel = fs::relative(it->path(), prefix).generic_string();
    if (it->is_directory()) {
      state[rel] = "(folder)";
    } else if (it->path().extension() == ".reg") {
      std::istringstream in(ReadHostFile(it->path()));
      std::string out;
      for (std::string line; std::getline(in, line);) {
        if (line.rfind("#time=", 0) == 0) continue;
        // Keeps a section header only up to its closing bracket, so anything after it, such as a
        // stamp, is dropped.
        if (!line.empty() && line[0] == '[') line = line.substr(0, line.find(']') + 1);
        out += line + "\n";
      }
      state[rel] = out;
    } else if (it->path().extension() == ".lnk") {
      // A shortcut records the times of its target, which differ from run to run.
      std::string bytes = ReadHostFile(it->path());
      // Files shorter than 0x34 bytes are kept whole.
      if (bytes.size() >= 0x34) std::fill(bytes.begin() + 0x1C, bytes.begin() + 0x34, '\0');
      state[rel] = bytes;
    } else {
      state[rel] = ReadHostFile(it->path());
    }
  }
  return state;
}

// Reports paths only, never contents, and an empty result means the states are equal.
std::string PrefixDifference(const PrefixState& a, const PrefixState& b) {
  std::string d;
  for (const auto& [k, v] : a) {
    const auto it = b.find(k);
    if (it == b.end()) d += " only before: " + k + ";";
    else if (it->second != v) d += " differs: " + k + ";";
  }
  for (const auto& [k, v] : b)
    if (a.count(k) == 0) d += " only after: " + k + ";";
  return d;
}
