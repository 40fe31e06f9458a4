#pragma once
// The adapters of this machine, as every program of the prefix sees it: the prefix from
// WINEPREFIX (or ~/.wine, or the installer's own), its drives and its code page.
#include <string>
#include <utility>

#include "platform/LinuxFileSystem.h"
#include "platform/LinuxShell.h"
#include "platform/WinePrefix.h"
#include "platform/WineRegistry.h"

struct HostPlatform {
  HostPlatform() : HostPlatform(FindWinePrefix()) {}
  explicit HostPlatform(std::string prefixDir)
      : prefix(std::move(prefixDir)), codePage(AnsiCodePageOfPrefix(prefix)), fs(prefix, codePage),
        registry(prefix, codePage), shell(fs, prefix) {
    shell.EnableMenuEntries(registry);
  }
  std::string prefix;
  int codePage;
  LinuxFileSystem fs;
  WineRegistry registry;
  LinuxShell shell;
};
