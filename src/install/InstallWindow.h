#pragma once
// TBulwixInstall: the install window. Its timer Beginer runs the install pipeline; its LOD and VID
// handlers drive the archive library and show the work on its gauge, pictures and work lists.
#include <cstdint>
#include <string>
#include <vector>

#include "app/Installer.h"
#include "archives/ArchiveWork.h"
#include "archives/LodArchive.h"
#include "platform/Window.h"

class TBulwixInstall : public Window {
 public:
  explicit TBulwixInstall(Installer& ctx);

  // Controls, in declaration order.
  TGauge Gu;
  TPanel Panel1;
  TImage Image1;
  TTimer Beginer;
  TListBox ListBox1;  // kept in ascending order: the order of a rewritten archive directory
  TListBox ListBox3;  // add list of the LOD writer
  TLabel Label1;
  TLabel l2;
  TButton CancelButton;  // stops the installation at its next safe point

  // True while the pipeline runs: closing the window then asks to cancel instead.
  bool Running = false;

  void FormCreate() override;
  void FormPaint() override;
  void FormActivate() override;
  void FormClose(CloseAction& action) override;
  bool TakesInputWhileBusy() const override { return true; }
  // Asks, then has the pipeline stop before its next change to the game, taking the component
  // under way back.
  void CancelButtonClick();
  std::vector<TTimer*> Timers() override { return {&Beginer}; }

  // The install pipeline.
  void BeginerTimer();
  void CountProgressItems();
  void ExtractPrefix(int k, std::string& prefix);
  void InstallMultimedia(int k);

  // LOD writer.
  void InstallLod(const std::string& listPath);
  void AddToLoD(const std::string& archivePath);
  void Arch(const std::string& filePath);

  // VID writer.
  void AddtoViD(const std::string& archivePath);
  void InstallVid(const std::string& listName);
  void Vid(const std::string& archivePath);

  // Shows the next slideshow picture: loads TempPath + name into Image1 and repaints it.
  void LoadPicture(const std::string& picturePath);

  Installer& ctx;

 private:
  // The LOD archive being added to, with its buffers, allocated once for the window.
  LodArchive lod_;
};

// The archive library's view of the installer: its file system, the work state's CurrentFile,
// CurrentStep and CopyBuffer, and the installation log.
ArchiveWork InstallerArchiveWork(Installer& ctx);

// Converts TempPath + name (FOO.BMP) into TempPath's FOO.PCX.
void BmpToPcx(Installer& ctx, const std::string& name);
