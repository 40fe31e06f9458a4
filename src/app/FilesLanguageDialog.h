#pragma once
// TYrnlang: the choice of the language of multi-language files, and MLangTest, which collects the
// languages that the information files list.
#include <string>

#include "app/Installer.h"
#include "platform/Window.h"

class TYrnlang : public Window {
 public:
  explicit TYrnlang(Installer& ctx);  // RG1 starts with the default language, "English"

  TPanel Panel1;
  TLabel Label1;
  TLabel Label2;
  TLabel Label3;
  TLabel Label4;
  TRadioGroup RG1;
  TButton Button1;

  void FormPaint() override;
  void Button1Click();

 private:
  Installer& ctx_;
};

// Collects the packages' languages into the dialog's RG1; always true.
bool MLangTest(Installer& ctx, TYrnlang& dialog);
