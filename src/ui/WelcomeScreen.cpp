/*
 * Builds the welcome dialog: the constructor lays out fifteen text lines and two buttons,
 * FormPaint fills every text from the message table, and FormClose asks for confirmation unless
 * the go-on button set ContinuePressed.
 */
#include "ui/WelcomeScreen.h"

Tbulwix_1::Tbulwix_1(Installer& ctx) : Window("Tbulwix_1"), ctx_(ctx) {
  Width = 560;
  Height = 440;
  Image1.Left = 8;
  Image1.Top = 8;
  Image1.Width = 164;
  Image1.Height = 330;
  Bevel1.Left = 8;
  Bevel1.Top = 350;
  Bevel1.Width = 544;
  Bevel1.Height = 2;
  BitBtn1.ModalResult = mrOk;
  BitBtn1.OnClick = [this] { BitBtn1Click(); };
  BitBtn2.ModalResult = mrCancel;
  Label16.Caption = "InstallBulwix Ver 2.0";
  // Listed in on-screen order, not the header's declaration order, so Label1 is topmost; each sits
  // 21 pixels below the previous from 16, putting Label15 at 16 + 14 × 21 = 310.
  TLabel* lines[] = {&Label1,  &Label2,  &Label3,  &Label4,  &Label5,  &Label6,  &Label7, &Label8,
                     &Label9,  &Label10, &Label11, &Label12, &Label13, &Label14, &Label15};
  int top = 16;
  for (TLabel* label : lines) {
    label->Left = 184;
    label->Top = top;
    label->Width = 360;
    label->Height = 18;
    top += 21;
  }
  Label16.Left = 8;
  Label16.Top = 372;
  BitBtn1.Left = 352;
  BitBtn2.Left = 456;
  BitBtn1.Top = BitBtn2.Top = 364;
  BitBtn1.Width = BitBtn2.Width = 92;
  BitBtn1.Height = BitBtn2.Height = 28;
  FormCreate();
}

void Tbulwix_1::FormCreate() { ContinuePressed = false; }

// Texts are reassigned on every paint, so a changed message table shows at the next repaint.
void Tbulwix_1::FormPaint() {
  Caption = ctx_.Msg(16);
  Label1.Caption = ctx_.Msg(17);
  Label2.Caption = ctx_.Msg(18);
  Label3.Caption = ctx_.Msg(19);
  Label4.Caption = ctx_.Msg(20);
  Label5.Caption = ctx_.Msg(21);
  Label6.Caption = ctx_.Msg(22);
  Label7.Caption = ctx_.Msg(23);
  Label8.Caption = ctx_.Msg(24);
  Label9.Caption = ctx_.Msg(25);
  Label10.Caption = ctx_.Msg(26);
  Label11.Caption = ctx_.Msg(27);
  Label12.Caption = ctx_.Msg(28);
  Label13.Caption = ctx_.Msg(29);
  Label14.Caption = ctx_.Msg(30);
  Label15.Caption = ctx_.Msg(31);
  BitBtn1.Caption = ctx_.Msg(32);
  BitBtn2.Caption = ctx_.Msg(33);
}

void Tbulwix_1::BitBtn1Click() { ContinuePressed = true; }

void Tbulwix_1::FormClose(CloseAction& action) {
  if (ContinuePressed) return;
  // Ok confirms the abandon and "!" on BitBtn2 tells the caller so; Cancel keeps the dialog open.
  if (ctx_.screen.MessageBox(ctx_.Msg(14), ctx_.Msg(15), MessageButtons::OkCancel) == MessageAnswer::Ok)
    BitBtn2.Caption = "!";
  else
    action = CloseAction::None;
}
