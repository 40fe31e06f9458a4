/*
 * Lets the user pick the language used by multi-language package files. MLangTest fills the radio
 * group from the package table's language names before the dialog is shown. FormPaint takes its
 * texts from the message table. Button1Click stores the picked item in MultiLanguageChoice.
 */
#include "app/FilesLanguageDialog.h"

#include "platform/Codepage.h"
#include "platform/Text.h"

TYrnlang::TYrnlang(Installer& ctx) : Window("TYrnlang"), ctx_(ctx) {
  Caption = "Yrn";
  Width = 400;
  Height = 360;
  RG1.Items.push_back("English");
  RG1.ItemIndex = 0;
  Button1.ModalResult = mrOk;
  Button1.OnClick = [this] { Button1Click(); };
}

void TYrnlang::FormPaint() {
  Button1.Caption = ctx_.Msg(32);
  RG1.Caption = ctx_.Msg(49);
  Label1.Caption = ctx_.Msg(50);
  Label2.Caption = ctx_.Msg(51);
  Label3.Caption = ctx_.Msg(52);
  Label4.Caption = ctx_.Msg(53);
}

void TYrnlang::Button1Click() {
  // An ItemIndex of -1 (nothing picked) or one past the list leaves the choice empty instead of
  // reading outside Items.
  const bool selected = RG1.ItemIndex >= 0 && static_cast<std::size_t>(RG1.ItemIndex) < RG1.Items.size();
  ctx_.state.MultiLanguageChoice = selected ? RG1.Items[static_cast<std::size_t>(RG1.ItemIndex)] : std::string();
}

bool MLangTest(Installer& ctx, TYrnlang& dialog) {
  InstallerState& st = ctx.state;
  st.MultiLanguageChoice.clear();
  const installType& table = st.PackageTable;
  const int codePage = AnsiCodePageOf(ctx.fs);
  // Packages are numbered from 1 like the table's arrays; the MaxPackages bound keeps k inside
  // them even when PackageCount is larger.
  for (std::uint32_t k = 1; k <= table.PackageCount && k <= MaxPackages; ++k) {
    // Only the first ten entries are looked at.
    for (std::size_t n = 0; n < 10 && !table.LanguageNames[k][n].empty(); ++n) {
      const std::string& name = table.LanguageNames[k][n];
      // Names are compared upper-cased under the file system's ANSI code page, so "english" is
      // skipped and "French" listed by two packages is added once.
      const std::string upper = UpperAnsi(name, codePage);
      // English files carry no prefix; the dialog offers English from the start.
      if (upper == "ENGLISH") continue;
      bool known = false;
      for (const std::string& entry : dialog.RG1.Items)
        if (UpperAnsi(entry, codePage) == upper) known = true;
      if (!known) dialog.RG1.Items.push_back(name);
    }
  }
  return true;
}
