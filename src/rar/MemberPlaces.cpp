/*
 * Maps a member's parent folder, given below the host folder, to where its files really land, and
 * refuses parents outside it or reached through a link this extraction made. PlaceOf resolves each
 * parent from its own parent upward and caches it, with its depth below the host folder or below
 * the last followed link. That depth bounds the ".." in a link target. Made must be called for
 * every item written, because a new link or an overwritten folder clears the cache.
 */
#include "rar/MemberPlaces.h"

#include <sys/stat.h>

#include <cstdlib>
#include <memory>

namespace {

// Matches whole elements only: "/a/bc" is not below "/a/b", since the character after the folder
// must be '/'.
bool IsBelowOrAt(const std::string& path, const std::string& folder) {
  if (path == folder) return true;
  if (folder == "/") return path.size() > 1 && path[0] == '/';
  return path.size() > folder.size() + 1 && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

std::string Join(const std::string& folder, std::string_view name) {
  return (folder == "/" ? std::string() : folder) + "/" + std::string(name);
}

std::optional<std::string> RealPath(const std::string& path) {
  const std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  if (!real) return std::nullopt;
  return std::string(real.get());
}

}  // namespace

const MemberPlaces::Place& MemberPlaces::PlaceOf(const std::string& parent) {
  if (const auto it = places_.find(parent); it != places_.end()) return it->second;
  Place place;
  if (parent == hostFolder_) {
    // The target folder may not be there yet: the folders still missing are made as named.
    std::string there = hostFolder_, missing;
    std::optional<std::string> real;
    // Walks up until realpath succeeds: with /h/u existing, /h/u/out gives missing "/out" and
    // there "/h/u".
    while (!(real = RealPath(there)) && there.size() > 1) {
      const std::size_t slash = there.rfind('/');
      missing = there.substr(slash) + missing;
      there = slash == 0 ? std::string("/") : there.substr(0, slash);
    }
    // A real root is not prefixed, so "/out" does not become "//out"; if nothing resolves, the
    // name stays as given.
    place.resolved = real ? (*real == "/" && !missing.empty() ? missing : *real + missing) : hostFolder_;
  } else if (!IsBelowOrAt(parent, hostFolder_)) {
    place.resolved = parent;
    place.refused = true;
  } else {
    const std::size_t slash = parent.rfind('/');
    const Place up = PlaceOf(slash == 0 ? std::string("/") : parent.substr(0, slash));
    place.resolved = Join(up.resolved, std::string_view(parent).substr(slash + 1));
    place.refused = up.refused;
    place.depth = up.depth + 1;
    struct stat st {};
    if (!place.refused && ::lstat(place.resolved.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      // A link this extraction made is known by its device and inode; writing through it is
      // refused.
      if (madeLinks_.count({st.st_dev, st.st_ino}) > 0) {
        place.refused = true;
      } else if (const auto real = RealPath(place.resolved)) {
        // The user's: followed wherever it leads.
        place.resolved = *real;
        // Depth restarts at the followed link, so ".." in a target found below it cannot climb
        // above it.
        place.depth = 0;
      }
      // A broken one is left to the library's guard, which replaces it by a folder.
    }
  }
  return places_.emplace(parent, std::move(place)).first->second;
}

std::optional<std::string> MemberPlaces::Resolve(const std::string& parent) {
  const Place& place = PlaceOf(parent);
  if (place.refused) return std::nullopt;
  return place.resolved;
}

bool MemberPlaces::LinkTargetStaysInside(const std::string& parent, std::string_view target, bool windowsSeparators) {
  const auto separator = [&](char c) { return c == '/' || (windowsSeparators && c == '\\'); };
  if (target.empty() || separator(target[0])) return false;
  if (windowsSeparators && target.find(':') != std::string_view::npos) return false;
  const Place& place = PlaceOf(parent);
  if (place.refused) return false;
  std::size_t ups = 0;
  bool descended = false;
  // The <= also takes the element after the last separator; empty elements, as in "a//b", and "."
  // are ignored.
  for (std::size_t start = 0; start <= target.size();) {
    std::size_t end = start;
    while (end < target.size() && !separator(target[end])) ++end;
    const std::string_view element = target.substr(start, end - start);
    if (element == "..") {
      // After a descent the ".." may climb out of a link found on the way.
      if (descended || ++ups > place.depth) return false;
    } else if (!element.empty() && element != ".") {
      descended = true;
    }
    start = end + 1;
  }
  return true;
}

void MemberPlaces::Made(const std::string& path, const std::string& resolvedPath, bool link) {
  struct stat st {};
  if (link && ::lstat(resolvedPath.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    madeLinks_.insert({st.st_dev, st.st_ino});
    // Any cached place may lie behind the new link, so every place is worked out again.
    places_.clear();
  } else if (places_.count(path) > 0) {
    places_.clear();  // written over a folder members went into
  }
}
