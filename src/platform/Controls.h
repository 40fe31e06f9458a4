#pragma once
// Controls of the window models: plain values that the screens show. Texts are ANSI bytes; the
// views decode them for display.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "platform/StringList.h"

struct TControl {
  std::string Caption;
  bool Enabled = true;
  bool Visible = true;
  int Left = 0;
  int Top = 0;
  int Width = 0;
  int Height = 0;
};

struct TLabel : TControl {};
struct TPanel : TControl {};
struct TBevel : TControl {};

// A button whose ModalResult is not 0 closes its window after the click handler has run.
struct TButton : TControl {
  int ModalResult = 0;
  std::function<void()> OnClick;
};

struct TGauge : TControl {
  int MinValue = 0;
  int MaxValue = 100;
  int Progress = 0;
  void AddProgress(int step) { Progress = std::min(MaxValue, Progress + step); }
};

// A picture control; PictureFile is the Windows path of the picture on show (empty: form data).
struct TImage : TControl {
  std::string PictureFile;
};

struct TListBox : TControl {
  TStringList Items;
};

struct TMemo : TControl {
  std::vector<std::string> Lines;
};

struct TCheckListBox : TControl {
  std::vector<std::string> Items;
  std::vector<bool> Checked;
  int ItemIndex = -1;
  void AddItem(const std::string& s) { Items.push_back(s); Checked.push_back(false); }
};

struct TRadioGroup : TControl {
  std::vector<std::string> Items;
  int ItemIndex = -1;
};

// A timer fires its handler once per interval while enabled; the installer's timers disable
// themselves first thing, so they fire once.
struct TTimer {
  bool Enabled = false;
  int Interval = 100;  // milliseconds
  std::function<void()> OnTimer;
};

constexpr int mrNone = 0;
constexpr int mrOk = 1;
constexpr int mrCancel = 2;
