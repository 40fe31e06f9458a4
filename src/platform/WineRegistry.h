#pragma once
// The registry adapter: Wine's registry text files in a prefix folder. system.reg holds
// HKEY_LOCAL_MACHINE, user.reg HKEY_CURRENT_USER.
//
// Every read looks at the file again (Wine or another program may have changed it) and parses it
// again when it changed; every write re-reads it, changes only the lines it must, and replaces
// the file atomically; WriteValues does so once for all its values. Lines the parser does not
// understand are kept byte for byte.
//
// While a Wine server has the prefix open it keeps the registry in memory and writes its files
// over ours when it exits. Then changes go through Wine's own regedit, when Wine is installed: one
// import per WriteValues, read back to confirm, and keys are read through it as well. The wine on
// PATH runs it, unless it does not match the server (another Wine build runs the prefix): then the
// wine beside that server's program (see WineClient.h). Without a wine that talks to the server, a
// change waits for the server to end (a bounded time) and then writes the files; when the server
// stays, the change fails with the reason.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Registry.h"
#include "platform/WineClient.h"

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
  void SetReport(std::function<void(const std::string&)> report) override { report_ = std::move(report); }

  // The wine program tried first while a server holds the prefix; "" for none. Default: the one on
  // PATH. When it is missing or does not match the server, the wine beside the server is tried.
  void SetWineProgram(std::string program) {
    wine_ = std::move(program);
    client_.reset();
  }
  // How long a change without Wine waits for the server to end.
  void SetServerPatience(std::chrono::milliseconds patience) { patience_ = patience; }
  // The host folder where the files for Wine's regedit are made (and removed). Default: $TMPDIR,
  // else /tmp.
  void SetWorkFolder(std::string hostFolder) { workFolder_ = std::move(hostFolder); }

  const std::string& PrefixDir() const { return prefix_; }
  int CodePage() const { return codePage_; }
  void SetCodePage(int codePage) { codePage_ = codePage; }

  // Host path of the file that holds a root key.
  std::string FileOf(RootKey root) const;
  // The folder of a Wine server that has this prefix open, or "" when none does.
  std::string RunningServerFolder() const;

 private:
  friend class WineRegistryKey;
  friend class WineRegistryAccess;
  struct Cache;
  std::string WineProgram() const;
  winereg::WineClient& Client() const;
  std::string WorkFolder() const;
  void Report(const std::string& line) const;
  // Waits for the server holding the prefix to end; throws InstallError when it does not in time.
  void WaitForServer() const;

  std::string prefix_;
  int codePage_;
  std::shared_ptr<Cache> cache_;  // each file as last parsed, with the identity it had then
  mutable std::optional<std::string> wine_;  // looked up on first use
  mutable std::optional<winereg::WineClient> client_;
  std::chrono::milliseconds patience_ = std::chrono::seconds(30);
  std::string workFolder_;
  std::function<void(const std::string&)> report_;
};
