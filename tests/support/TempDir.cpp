/*
 * Creates a uniquely named folder under the system temporary directory that lasts as long as one
 * TempDir object and is deleted, with its contents, when that object is destroyed. Write and Read
 * resolve names against that folder and pass them to the whole-file helpers, which throw
 * std::runtime_error when a file cannot be opened. ScopedCwd switches the process's current folder
 * and switches it back at the end of its scope.
 */
#include "support/TempDir.h"

#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

TempDir::TempDir() {
  // mkdtemp replaces the six X's in place, so the string is passed as a writable buffer and then
  // holds the real folder name.
  std::string pattern = (std::filesystem::temp_directory_path() / "ibtest-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // The destructor uses the error_code overloads throughout, so a failure is ignored instead of
  // throwing during destruction.
  std::error_code ec;
  // Read-only folders made by a test would stop the removal.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // Adds owner read, write and execute to every entry so that remove_all can enter and empty
    // each folder.
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
  }
  std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempDir::Write(const std::string& relative, const std::string& content) const {
  const auto full = path_ / relative;
  // When the relative name has no folder part, the parent is path_ itself, which already exists.
  std::filesystem::create_directories(full.parent_path());
  WriteHostFile(full, content);
  return full;
}

std::string TempDir::Read(const std::string& relative) const { return ReadHostFile(path_ / relative); }

std::string ReadHostFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteHostFile(const std::filesystem::path& path, const std::string& content) {
  // trunc replaces any earlier content instead of writing over its start.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + path.string());
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

// old_ is taken in the initializer, before the change, so it always holds the folder in effect
// when the object was made.
ScopedCwd::ScopedCwd(const std::filesystem::path& folder) : old_(std::filesystem::current_path()) {
  std::filesystem::current_path(folder);
}

ScopedCwd::~ScopedCwd() {
  std::error_code ec;
  // If the old folder is gone, the error is swallowed and the current folder stays where it was.
  std::filesystem::current_path(old_, ec);
}
