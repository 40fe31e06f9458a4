#pragma once
// Do-nothing registry and shell for suites that need an Installer but never touch either.
#include <memory>
#include <string>

#include "platform/Registry.h"
#include "platform/Shell.h"

class NullRegistry : public Registry {
 public:
  std::unique_ptr<RegistryKey> OpenKey(RootKey, const std::string&, bool) override { return nullptr; }
  void DeleteKey(RootKey, const std::string&) override {}
};

class NullShell : public Shell {
 public:
  bool CreateShortcut(const std::string&, const std::string&, const std::string&) override { return false; }
  bool Execute(const std::string&, const std::string&) override { return false; }
};
