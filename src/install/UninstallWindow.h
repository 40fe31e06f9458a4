#pragma once
// TBulwixUninstall: the uninstall window. It lists the components installed in the game, each with a
// check box, and takes the ticked ones back out, newest first, with a gauge; a removal that later
// components stand in the way of is refused, and forced only when the user says so.
#include <set>
#include <string>
#include <vector>

#include "app/Installer.h"
#include "install/UninstallRun.h"
#include "platform/Window.h"

class TBulwixUninstall : public Window {
 public:
  // The game is ctx.state.GamePath().
  explicit TBulwixUninstall(Installer& ctx);

  TLabel Label1;        // what the list is
  TCheckListBox CLB1;   // one item per installed component, oldest first
  TGauge Gu;            // the run, in thousandths
  TLabel l2;            // the component under way, then how the run ended
  TButton RemoveButton;
  TButton CloseButton;

  void FormShow() override;
  void CLB1ClickCheck(int index);
  void RemoveButtonClick();

  // The components the list shows, in its order.
  const std::vector<InstalledComponent>& Installed() const { return installed_; }
  // What the last run did.
  const UninstallRunResult& LastRun() const { return lastRun_; }

 private:
  void FillList(const std::set<std::string>& tickedJournals);
  void UpdateControls();
  bool RemoveAnyway(const InstalledComponent& component, const std::vector<std::string>& conflicts);

  Installer& ctx;
  std::vector<InstalledComponent> installed_;
  UninstallRunResult lastRun_;
  bool running_ = false;
};

// installbulwix --uninstall: finds the game (gameArgument, a host path, else the registry as the
// installer's start does, else the folder the user picks), then shows the uninstall window.
// Returns the program's exit status.
int RunUninstallWindow(Installer& ctx, const std::string& gameArgument);
