#pragma once
// The registry port: keys below HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER, string and DWORD values.
// Key paths use backslashes and match without regard to case. Texts are ANSI bytes.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/InstallError.h"

enum class RootKey { LocalMachine, CurrentUser };

class RegistryKey {
 public:
  virtual ~RegistryKey() = default;
  virtual std::optional<std::string> ReadString(const std::string& name) = 0;
  virtual std::optional<std::uint32_t> ReadDword(const std::string& name) = 0;
  // Writes go to the store at once; a failing write throws InstallError.
  virtual void WriteString(const std::string& name, const std::string& value) = 0;
  virtual void WriteDword(const std::string& name, std::uint32_t value) = 0;
  // For taking a change back: a value of any kind as the store keeps it, written back as it was,
  // or deleted. nullopt when the value is missing.
  virtual std::optional<std::string> ReadRaw(const std::string& name) = 0;
  virtual void WriteRaw(const std::string& name, const std::string& raw) = 0;
  virtual void DeleteValue(const std::string& name) = 0;
};

// A value to write: a string or a DWORD.
struct RegistryValue {
  std::string name;
  std::variant<std::string, std::uint32_t> data;
};

class Registry {
 public:
  virtual ~Registry() = default;
  // nullptr when the key is missing and create is false; throws InstallError when it cannot be made.
  virtual std::unique_ptr<RegistryKey> OpenKey(RootKey root, const std::string& path, bool create) = 0;
  // Why a value could not be written into the root now (checked before the first change), or
  // nothing when it could.
  virtual std::optional<std::string> WhyNotWritable(RootKey /*root*/) { return std::nullopt; }
  // Deletes a key that holds no values and no subkeys; nothing happens otherwise.
  virtual void DeleteKey(RootKey root, const std::string& path) = 0;
  // Where the store tells, for the log, how a change reached the registry when that was not the
  // ordinary way (through Wine, after waiting for Wine). nullptr: nowhere.
  virtual void SetReport(std::function<void(const std::string&)> /*report*/) {}

  // Writes values into a key, made when missing, in order (a name given twice keeps the later
  // data). A store that can writes them as one change, all or none. A failure throws InstallError
  // naming the first value not written (the key, when there are no values).
  virtual void WriteValues(RootKey root, const std::string& path, const std::vector<RegistryValue>& values) {
    std::unique_ptr<RegistryKey> key;
    std::string openError = "Cannot open registry key " + path;
    try {
      key = OpenKey(root, path, true);
    } catch (const InstallError& e) {
      if (values.empty()) throw;
      openError = e.what();
    }
    for (const auto& v : values) {
      try {
        if (!key) throw InstallError(openError);
        if (const auto* text = std::get_if<std::string>(&v.data)) key->WriteString(v.name, *text);
        else key->WriteDword(v.name, std::get<std::uint32_t>(v.data));
      } catch (const InstallError& e) {
        throw InstallError("Cannot write the registry value \"" + v.name + "\" of " + path + ": " + e.what());
      }
    }
  }
};
