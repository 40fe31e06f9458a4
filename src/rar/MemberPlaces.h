#pragma once

#include <sys/types.h>

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

// Where the members of one extraction really go below its target folder (host paths).
//
// The library replaces each symbolic link along the path it writes to by an empty folder, its
// guard against links an archive made. Links found below the target folder before the run are the
// user's (a Data folder kept on another disk) and are followed here, so that the library is handed
// a path without them. Links members of this run made are never followed: a member whose path
// passes through one is refused.
//
// Each folder is resolved once per run, from its parent's resolution: one lstat per new folder.
class MemberPlaces {
 public:
  // hostFolder: the target folder as a host path, without a trailing slash (but "/").
  explicit MemberPlaces(std::string hostFolder) : hostFolder_(std::move(hostFolder)) {}

  // The folder parent (a host path at or below the target folder, as the archive names it) as the
  // links it passes through lead; empty when one of them was made by this run.
  std::optional<std::string> Resolve(const std::string& parent);

  // Whether a link the archive makes in the folder parent with this target leads to a place inside
  // the target folder: relative, its ".." all leading and climbing no higher than the folder the
  // nearest link along parent leads to (a ".." climbs out of that folder, not back up the path).
  bool LinkTargetStaysInside(const std::string& parent, std::string_view target, bool windowsSeparators);

  // After a member was written at path (resolvedPath as Resolve led it; link when it is a link
  // member): a link there is this run's own, and changes what the folders below it resolve to,
  // as does anything written over a folder already resolved.
  void Made(const std::string& path, const std::string& resolvedPath, bool link);

 private:
  struct Place {
    std::string resolved;
    bool refused = false;  // through a link this run made
    std::size_t depth = 0;  // folders below the nearest link along it, or the target folder
  };
  const Place& PlaceOf(const std::string& parent);

  std::string hostFolder_;
  std::unordered_map<std::string, Place> places_;
  std::set<std::pair<dev_t, ino_t>> madeLinks_;
};
