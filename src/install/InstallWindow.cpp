/*
 * Sets up the install window and answers its events. The constructor sizes the window, wires the
 * Beginer timer and Cancel button to their handlers, then runs FormCreate. While Running is set,
 * Cancel and closing the window both ask the user and request cancellation; the pipeline stops and
 * closes the window itself. Captions come from the message table on paint.
 */
#include "install/InstallWindow.h"

#include "platform/Cancellation.h"
#include "platform/InstallError.h"

TBulwixInstall::TBulwixInstall(Installer& context) : Window("TBulwixInstall"), ctx(context) {
  Width = 520;
  Height = 360;
  // Sorted, so equal names end up side by side, which AddtoViD relies on to drop duplicates.
  ListBox1.Items.Sorted = true;
  ListBox1.Visible = false;
  ListBox3.Visible = false;
  Label1.Left = 16;
  Label1.Top = 290;
  Label1.Width = 120;
  Beginer.Interval = 300;
  Beginer.OnTimer = [this] { BeginerTimer(); };
  CancelButton.Caption = "Cancel";
  CancelButton.OnClick = [this] { CancelButtonClick(); };
  FormCreate();
}

void TBulwixInstall::CancelButtonClick() {
  // Returns when idle or already cancelling, so a second click or a later close asks nothing
  // again.
  if (!Running || CancelRequested()) return;
  if (ctx.screen.MessageBox("Stop the installation? The component being installed is taken back out of the game.",
                            Caption, MessageButtons::OkCancel) != MessageAnswer::Ok)
    return;
  RequestCancel(0);
  // Disabled until the pipeline, stopping at its next safe point, closes the window.
  CancelButton.Enabled = false;
  ctx.screen.Repaint(*this, &CancelButton);
}

void TBulwixInstall::FormClose(CloseAction& action) {
  if (!Running) return;
  // The pipeline closes the window itself once it has stopped.
  action = CloseAction::None;
  CancelButtonClick();
}

void TBulwixInstall::FormCreate() {
  ctx.work.CurrentStep = "Create form";
  l2.Left = Label1.Left + Label1.Width + 20;
  ctx.work.PictureIndex = 1;
}

void TBulwixInstall::FormPaint() {
  l2.Caption = ctx.Msg(12);
  Caption = ctx.Msg(45);
  Label1.Caption = ctx.Msg(46);
}

void TBulwixInstall::FormActivate() {
  if (ctx.mainForm != nullptr) ctx.screen.Repaint(*ctx.mainForm);
  ctx.screen.Repaint(*this, &Image1);
  ctx.screen.Repaint(*this, &Gu);
  ctx.screen.Repaint(*this);
}

void TBulwixInstall::LoadPicture(const std::string& picturePath) {
  // A missing picture throws InstallError, which ends the pipeline and takes back the component
  // under way.
  if (!ctx.fs.FileExists(picturePath)) throw InstallError("Cannot open picture " + picturePath);
  Image1.PictureFile = picturePath;
  ctx.screen.Repaint(*this, &Image1);
}
