#pragma once
// Registry values through Wine's own regedit, for while a Wine server holds the prefix: the server
// keeps the registry in memory and writes its files over ours when it exits, so values go in by
// importing a .reg file and come back by exporting their key.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Registry.h"
#include "platform/WineRegistryFormat.h"

namespace winereg {

// Value types as the registry numbers them.
constexpr std::uint32_t kRegSz = 1, kRegExpandSz = 2, kRegBinary = 3, kRegDword = 4, kRegMultiSz = 7;

// A value as the registry holds it: its type and its bytes (texts in UTF-16LE with their end).
struct TypedData {
  std::uint32_t type = kRegSz;
  std::string bytes;
  bool operator==(const TypedData&) const = default;
};

TypedData TextData(std::u16string_view text, std::uint32_t type = kRegSz);
TypedData NumberData(std::uint32_t value);
// The text of a string value, up to its first NUL; nullopt for other types.
std::optional<Name> TextOf(const TypedData& data);

// The data of a value as Wine's registry files write it (the text after "=", line ends and
// continued hex lines included); nullopt when it is not understood.
std::optional<TypedData> DecodeFileData(std::string_view data);
// The same in that form, with its line end.
std::string EncodeFileData(const TypedData& data);

// A change of one value: set to data, or deleted (nullopt).
struct RegChange {
  Name name;
  std::optional<TypedData> data;
};

// A key's full name as regedit takes it: HKEY_LOCAL_MACHINE\Software\...
Name RegKeyName(RootKey root, const KeyPath& key);

// A "Windows Registry Editor Version 5.00" file for one key, in UTF-16LE with a BOM and CR LF line
// ends, so that any text survives: the key made (or, with removeKey, removed) and the changes.
std::string RegFileText(const Name& key, const std::vector<RegChange>& changes, bool removeKey = false);

// A key as an export file shows it.
struct ExportedKey {
  std::vector<std::pair<Name, TypedData>> values;
  bool hasSubkeys = false;
  const TypedData* Find(const Name& name) const;
};
// The key in the text of an export file (UTF-16LE with a BOM); nullopt when it is not there.
std::optional<ExportedKey> ParseExport(std::string_view file, const Name& key);

// Whether an export showing `shown` holds what was written as `written`. An export shows a string
// only up to its first NUL, and any four bytes or fewer of a DWORD as a DWORD.
bool ShowsAs(const TypedData& written, const TypedData& shown);

// Wine's regedit and reg on one prefix. Each instance works in a folder of its own, made below the
// work folder on first use and removed with everything in it when the instance ends.
class Regedit {
 public:
  // wine: the wine program; prefix: its WINEPREFIX; workFolder: a host folder that a drive of
  // the prefix reaches (Z: reaches the whole host).
  Regedit(std::string wine, std::string prefix, std::string workFolder);
  ~Regedit();
  Regedit(Regedit&& other) noexcept;
  Regedit(const Regedit&) = delete;
  Regedit& operator=(const Regedit&) = delete;
  Regedit& operator=(Regedit&&) = delete;

  // When a run fails because the wine program and the running server are of different builds:
  // gives the program to run again with ("" for none). Without it, or when it gives none, the run
  // throws WineClientMismatch.
  void OnMismatch(std::function<std::string(const std::string& failed, const std::string& output)> next) {
    onMismatch_ = std::move(next);
  }

  // Imports a .reg file's text with "regedit /S". Throws InstallError with Wine's output when
  // regedit cannot be run or fails.
  void Import(const std::string& regText);
  // The key as Wine holds it now ("regedit /E"), nullopt when it is missing. Throws as Import.
  std::optional<ExportedKey> Export(const Name& key);

  // How long one run of Wine may take before it is stopped.
  static constexpr std::chrono::seconds kRunLimit{120};

 private:
  // Runs wine with the arguments in the prefix, once more with another client when the first does
  // not match the server. Throws InstallError with Wine's output when it fails.
  void RunWine(const std::vector<std::string>& args, const std::string& what);
  // One run: nullopt when it succeeded, else the error text and Wine's whole output.
  std::optional<std::pair<std::string, std::string>> RunOnce(const std::vector<std::string>& args,
                                                             const std::string& what);
  const std::string& Folder();
  // The Windows name of a host file of the work folder, through the prefix's drives.
  std::string WindowsPath(const std::string& host) const;

  std::string wine_, prefix_, workFolder_;
  std::string folder_;  // this instance's own folder, once made
  std::function<std::string(const std::string&, const std::string&)> onMismatch_;
};

}  // namespace winereg
