#pragma once
// Tbulwix_1: the welcome screen. Its texts come from MessageTable; leaving it without going on
// asks first, and an abandon leaves "!" on BitBtn2.
#include "app/Installer.h"
#include "platform/Window.h"

class Tbulwix_1 : public Window {
 public:
  explicit Tbulwix_1(Installer& ctx);  // runs FormCreate

  // Controls, in declaration order.
  TImage Image1;
  TBevel Bevel1;
  TButton BitBtn1;  // go on (closes the dialog after BitBtn1Click)
  TButton BitBtn2;  // cancel (closes the dialog; no click handler)
  TLabel Label1;
  TLabel Label2;
  TLabel Label3;
  TLabel Label4;
  TLabel Label5;
  TLabel Label8;
  TLabel Label9;
  TLabel Label6;
  TLabel Label7;
  TLabel Label10;
  TLabel Label11;
  TLabel Label12;
  TLabel Label13;
  TLabel Label14;
  TLabel Label15;
  TLabel Label16;

  bool ContinuePressed = false;

  void FormCreate() override;
  void FormPaint() override;
  void FormClose(CloseAction& action) override;
  void BitBtn1Click();

 private:
  Installer& ctx_;
};
