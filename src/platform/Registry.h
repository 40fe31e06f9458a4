#pragma once
// The registry port: keys below HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER, string and DWORD values.
// Key paths use backslashes and match without regard to case. Texts are ANSI bytes.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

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

class Registry {
 public:
  virtual ~Registry() = default;
  // nullptr when the key is missing and create is false; throws InstallError when it cannot be made.
  virtual std::unique_ptr<RegistryKey> OpenKey(RootKey root, const std::string& path, bool create) = 0;
  // Deletes a key that holds no values and no subkeys; nothing happens otherwise.
  virtual void DeleteKey(RootKey root, const std::string& path) = 0;
};
