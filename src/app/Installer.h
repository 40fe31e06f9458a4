#pragma once
// Everything one installation run works with: the platform ports, the shared state and the main
// form's RAR component. Created once per run and handed to every window and operation.
#include <memory>

#include "app/ActionState.h"
#include "app/InstallerState.h"
#include "install/WorkState.h"
#include "platform/FileSystem.h"
#include "platform/GameLock.h"
#include "platform/JournaledPorts.h"
#include "platform/Registry.h"
#include "platform/Screen.h"
#include "platform/Shell.h"
#include "rar/RarComponent.h"

struct Installer {
  // The ports given are the host's; the installer works through them with the undo journal of the
  // component being installed in front.
  Installer(FileSystem& fileSystem, Registry& reg, Shell& sh, Screen& scr)
      : journaled(fileSystem, reg, sh), fs(journaled.fs), registry(journaled.registry), shell(journaled.shell),
        screen(scr), RAR(fs) {
    // How registry values went in while Wine ran goes into the log, while this installer lives:
    // the registry may outlive it, or be replaced before it.
    registry.SetReport([this, alive = std::weak_ptr<int>(alive_)](const std::string& line) {
      if (!alive.expired()) Log(line);
    });
  }
  Installer(const Installer&) = delete;
  Installer& operator=(const Installer&) = delete;

  JournaledPorts journaled;
  FileSystem& fs;
  Registry& registry;
  Shell& shell;
  Screen& screen;

  InstallerState state;
  WorkState work;
  ActionState action;
  TRAR RAR;  // the main form's one RAR component
  GameLock gameLock;  // held from the first change to the game until the run ends

  // The main window, for repaints and for closing it from the action script; set by the main
  // form when it is created.
  Window* mainForm = nullptr;
  TPanel* Informer1 = nullptr;  // the main form's status panel

  void Log(const std::string& line) { state.InstallLog.Add(line); }
  const std::string& Msg(std::size_t index) const { return state.Message(index); }

 private:
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);  // expires with this installer
};
