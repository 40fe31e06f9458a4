#pragma once
// Tlang: the interface-language dialog over "lang.txt".
#include <array>
#include <string>
#include <vector>

#include "app/Installer.h"
#include "platform/Window.h"

constexpr std::size_t MaxInterfaceLanguages = 21;

class Tlang : public Window {
 public:
  explicit Tlang(Installer& ctx);  // runs FormCreate: loads lang.txt from the current folder

  TRadioGroup RG1;
  TButton Button1;

  void FormCreate() override;
  void FormPaint() override;
  void FormClose(CloseAction& action) override;
  void Button1Click();

  std::vector<std::string> LangFile;
  std::array<int, MaxInterfaceLanguages> LanguageBlockStart{};

 private:
  Installer& ctx_;
};
