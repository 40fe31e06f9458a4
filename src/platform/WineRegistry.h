#pragma once
// The registry adapter: Wine's registry text files in a prefix folder. system.reg holds
// HKEY_LOCAL_MACHINE, user.reg HKEY_CURRENT_USER.
//
// Every read looks at the file again (Wine or another program may have changed it) and parses it
// again when it changed; every write re-reads it, changes only the lines it must, and replaces
// the file atomically; WriteValues does so once for all its values. Lines the parser does not
// understand are kept byte for byte. A write is refused while a Wine server has the prefix open,
// because the server would overwrite the file with its own copy when it exits.
#include <memory>
#include <string>
#include <vector>

#include "platform/Registry.h"

class WineRegistry : public Registry {
 public:
  // prefixDir: the prefix folder (need not exist; the first write makes it).
  // codePage: the ANSI code page of the installer's texts.
  explicit WineRegistry(std::string prefixDir, int codePage = 1252);

  // Keys opened here refer back to this object, which must outlive them.
  std::unique_ptr<RegistryKey> OpenKey(RootKey root, const std::string& path, bool create) override;
  void DeleteKey(RootKey root, const std::string& path) override;
  std::optional<std::string> WhyNotWritable(RootKey root) override;
  void WriteValues(RootKey root, const std::string& path, const std::vector<RegistryValue>& values) override;

  const std::string& PrefixDir() const { return prefix_; }
  int CodePage() const { return codePage_; }
  void SetCodePage(int codePage) { codePage_ = codePage; }

  // Host path of the file that holds a root key.
  std::string FileOf(RootKey root) const;
  // The folder of a Wine server that has this prefix open, or "" when none does.
  std::string RunningServerFolder() const;

 private:
  friend class WineRegistryKey;
  struct Cache;
  std::string prefix_;
  int codePage_;
  std::shared_ptr<Cache> cache_;  // each file as last parsed, with the identity it had then
};
