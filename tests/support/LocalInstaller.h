#pragma once
// An installer context over the host's own files (no prefix: Z: is the root), with no registry or
// shell and a scripted screen: what suites need that drive the writers and readers directly.
#include "app/Installer.h"
#include "platform/LinuxFileSystem.h"
#include "support/NullPlatform.h"
#include "support/ScriptedScreen.h"

struct LocalInstaller {
  LinuxFileSystem lfs{""};
  ScriptedScreen screen;
  NullRegistry registry;
  NullShell shell;
  Installer ctx{lfs, registry, shell, screen};
};
