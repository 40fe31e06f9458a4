/*
 * Runs the component and folder dialog. FormShow checks the remembered game folder, makes one
 * check-list item per package title and selects every package; a tick then copies to every package
 * behind its item. Button1Click browses until a folder holding the game's data files is picked,
 * then moves TempPath and the unpack target with it. BitBtn1Click and FormClose together refuse to
 * go on with nothing ticked and confirm an abandon.
 */
#include "ui/ComponentChoice.h"

#include <filesystem>

#include "app/FolderBrowser.h"
#include "app/MainForm.h"
#include "app/Packages.h"
#include "platform/InstallError.h"
#include "platform/Text.h"

namespace {

// Whether this run holds the lock of the game whose unpack folder temp is.
bool HoldsLockOf(Installer& ctx, const std::string& temp) {
  // The lock's folder is a host path, so temp is resolved through the file system before
  // comparing; with no lock held the answer is false.
  const std::string& locked = ctx.gameLock.Folder();
  if (locked.empty() || temp.size() < 2) return false;
  try {
    std::error_code ec;
    // temp ends in a backslash: dropping it lets ExtractFilePath yield the folder that holds the
    // unpack folder. The error_code overload reports a failed comparison as false instead of
    // throwing.
    return std::filesystem::equivalent(ctx.fs.ToHost(ExtractFilePath(temp.substr(0, temp.size() - 1))), locked, ec);
  } catch (const InstallError&) {
    return false;
  }
}

}  // namespace

Tbulwix_2::Tbulwix_2(Installer& ctx) : Window("Tbulwix_2"), ctx_(ctx) {
  Width = 600;
  Height = 460;
  Image1.Left = 8;
  Image1.Top = 8;
  Image1.Width = 164;
  Image1.Height = 330;
  Bevel1.Left = 8;
  Bevel1.Top = 400;
  Bevel1.Width = 584;
  Bevel1.Height = 2;
  Label1.Left = 184;
  Label1.Top = 8;
  CLB1.Left = 184;
  CLB1.Top = 28;
  CLB1.Width = 404;
  CLB1.Height = 160;
  Label2.Left = 184;
  Label2.Top = 196;
  Memo1.Left = 184;
  Memo1.Top = 216;
  Memo1.Width = 404;
  Memo1.Height = 110;
  Panel1.Left = 184;
  Panel1.Top = 336;
  Panel1.Width = 404;
  Panel1.Height = 56;
  L4.Left = 192;
  L4.Top = 356;
  L4.Width = 290;
  Button1.Left = 496;
  Button1.Top = 350;
  Button1.Width = 84;
  Button1.Height = 28;
  Button1.OnClick = [this] { Button1Click(); };
  BitBtn1.ModalResult = mrOk;
  BitBtn1.OnClick = [this] { BitBtn1Click(); };
  BitBtn2.ModalResult = mrCancel;
  BitBtn1.Left = 392;
  BitBtn2.Left = 496;
  BitBtn1.Top = BitBtn2.Top = 416;
  BitBtn1.Width = BitBtn2.Width = 92;
  BitBtn1.Height = BitBtn2.Height = 28;
}

void Tbulwix_2::FormShow() {
  InstallerState& st = ctx_.state;
  installType& table = st.PackageTable;
  ComponentsChosen = false;
  // An empty GamePath would test the current folder: it is no game folder.
  if (!st.GamePath().empty() && ctx_.fs.FileExists(st.GamePath() + "DATA\\v3bitmap.lod")) {
    L4.Caption = st.GamePath();
  } else {
    L4.Caption = ctx_.Msg(36);
    st.GamePath().clear();
    BitBtn1.Enabled = false;
  }

  // One item per title; a package whose title is listed already joins that item, so ticking the
  // item selects every package of that title.
  CLB1.Items.clear();
  CLB1.Checked.clear();
  ItemPackages.clear();
  const std::uint32_t count = std::min<std::uint32_t>(table.PackageCount, MaxPackages);
  // Packages are numbered from 1, and count is capped at MaxPackages so the loop stays inside the
  // table.
  for (std::uint32_t i = 1; i <= count; ++i) {
    const std::string& title = table.PackageTitle[i];
    std::size_t item = 0;
    while (item < CLB1.Items.size() && CLB1.Items[item] != title) ++item;
    if (item == CLB1.Items.size()) {
      CLB1.AddItem(title);
      CLB1.Checked[item] = true;
      ItemPackages.emplace_back();
    }
    ItemPackages[item].push_back(i);
    table.PackageSelected[i] = 1;
  }

  Memo1.Lines = {table.PackageAbout[1]};
  BitBtn2.Caption = ctx_.Msg(33);
  BitBtn1.Caption = ctx_.Msg(39);
  Button1.Caption = ctx_.Msg(40);
  Label1.Caption = ctx_.Msg(41);
  Label2.Caption = ctx_.Msg(42);
  Caption = ctx_.Msg(43);
}

void Tbulwix_2::CLB1Click(int k) {
  if (k < 0 || static_cast<std::size_t>(k) >= ItemPackages.size()) return;
  CLB1.ItemIndex = k;
  Memo1.Lines = {ctx_.state.PackageTable.PackageAbout[ItemPackages[k].front()]};
}

void Tbulwix_2::CLB1ClickCheck(int k) {
  if (k < 0 || static_cast<std::size_t>(k) >= ItemPackages.size()) return;
  const std::uint8_t selected = CLB1.Checked[k] ? 1 : 0;
  for (std::uint32_t package : ItemPackages[k]) ctx_.state.PackageTable.PackageSelected[package] = selected;
}

void Tbulwix_2::BitBtn1Click() {
  const installType& table = ctx_.state.PackageTable;
  // "!" marks that no ticked item was found; any ticked item restores the caption, so FormClose
  // sees "!" only when nothing is ticked.
  BitBtn1.Caption = "!";
  for (std::size_t k = 0; k < CLB1.Items.size() && k < ItemPackages.size(); ++k) {
    if (!CLB1.Checked[k]) continue;
    ComponentsChosen = true;
    for (std::uint32_t package : ItemPackages[k])
      ctx_.Log(table.PackageFile[package].str() + " is checking");
    BitBtn1.Caption = ctx_.Msg(39);
  }
}

void Tbulwix_2::FormClose(CloseAction& action) {
  // Closing right after BitBtn1 with nothing ticked: warn and keep the dialog open.
  if (BitBtn1.Caption == "!") {
    ctx_.screen.MessageBox(ctx_.Msg(35), ctx_.Msg(3), MessageButtons::Ok);
    BitBtn1.Caption = ctx_.Msg(39);
    action = CloseAction::None;
  } else if (!ComponentsChosen) {
    // Leaving without a component: Ok confirms the abandon and leaves "!" on BitBtn2 for the
    // caller; Cancel keeps the dialog open.
    if (ctx_.screen.MessageBox(ctx_.Msg(14), ctx_.Msg(15), MessageButtons::OkCancel) == MessageAnswer::Ok)
      BitBtn2.Caption = "!";
    else
      action = CloseAction::None;
  }
}

void Tbulwix_2::Button1Click() {
  InstallerState& st = ctx_.state;
  // Repeats the browser until a cancel or a folder with Data\V3Bitmap.lod and Data\V3sprite.lod;
  // each rejected folder shows message 38 first.
  for (;;) {
    auto chosen = BrowseForFolder(ctx_, ctx_.Msg(37) + st.GamePath());
    if (!chosen) break;
    std::string folder = *chosen;
    // A drive root comes back as "D:\"; trimming gives "D:", so the joined path is "D:\Data" and
    // GamePath becomes "D:\".
    if (!folder.empty() && folder.back() == '\\') folder.pop_back();  // a drive root
    if (ctx_.fs.DirectoryExists(folder + "\\Data") && ctx_.fs.FileExists(folder + "\\Data\\V3Bitmap.lod") &&
        ctx_.fs.FileExists(folder + "\\Data\\V3sprite.lod")) {
      st.GamePath() = folder + "\\";
      BitBtn1.Enabled = true;
      break;
    }
    ctx_.screen.MessageBox(ctx_.Msg(38), ctx_.Msg(3), MessageButtons::Ok);
  }
  L4.Caption = st.GamePath();
  const std::string oldTemp = st.TempPath;
  st.TempPath = st.GamePath() + "InstallYrn.temp\\";
  // The information files went into the unpack folder of the game first found; with another game
  // chosen, nothing would remove them there. Only while that game is ours: another run may use it.
  if (UpperAscii(oldTemp) != UpperAscii(st.TempPath) && HoldsLockOf(ctx_, oldTemp)) CleanUpUnpackFolder(ctx_, oldTemp);
  // Later extractions unpack into the chosen game's unpack folder.
  ctx_.RAR.TargetDir = st.TempPath;
  // A failed CheckPath only warns; the chosen folder stays.
  if (!CheckPath(ctx_, st.GamePath())) ctx_.screen.MessageBox(ctx_.Msg(57), ctx_.Msg(47), MessageButtons::Ok);
}
