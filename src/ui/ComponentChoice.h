#pragma once
// Tbulwix_2: the component and folder choice. Ticks go to PackageSelected, the folder to GamePath
// and TempPath; an abandon leaves "!" on BitBtn2.
#include <cstdint>
#include <vector>

#include "app/Installer.h"
#include "platform/Window.h"

class Tbulwix_2 : public Window {
 public:
  explicit Tbulwix_2(Installer& ctx);

  // Controls, in declaration order.
  TImage Image1;
  TBevel Bevel1;
  TCheckListBox CLB1;  // one item per component title
  TMemo Memo1;         // description of the clicked component
  TLabel Label1;
  TLabel Label2;
  TButton BitBtn1;  // go on (closes the dialog after BitBtn1Click)
  TButton BitBtn2;  // cancel (closes the dialog; no click handler)
  TPanel Panel1;
  TLabel L4;        // the game folder
  TButton Button1;  // browse

  bool ComponentsChosen = false;

  // Packages (numbers from 1) that item k of CLB1 stands for: the packages sharing its title, in
  // table order. Without duplicate titles item k is package k + 1 alone.
  std::vector<std::vector<std::uint32_t>> ItemPackages;

  void FormShow() override;
  void FormClose(CloseAction& action) override;
  void BitBtn1Click();
  void CLB1Click(int k);       // item k was clicked
  void CLB1ClickCheck(int k);  // item k was ticked or unticked (CLB1.Checked[k] already set)
  void Button1Click();

 private:
  Installer& ctx_;
};
