#include "app/InterfaceLanguageDialog.h"

#include "platform/InstallError.h"
#include "platform/LineReader.h"

namespace {

// "@" is a line break and "#" a literal "@"; each character is looked at once.
std::string DecodeMessageLine(const std::string& line) {
  std::string out;
  out.reserve(line.size());
  for (char c : line) {
    if (c == '@')
      out += '\n';
    else if (c == '#')
      out += '@';
    else
      out += c;
  }
  return out;
}

}  // namespace

Tlang::Tlang(Installer& ctx) : Window("Tlang"), ctx_(ctx) {
  Caption = "Language";
  Width = 320;
  Height = 360;
  Button1.Caption = "OK";
  Button1.ModalResult = mrOk;
  Button1.OnClick = [this] { Button1Click(); };
  FormCreate();
}

void Tlang::FormCreate() {
  const std::string name = "lang.txt";
  if (!ctx_.fs.FileExists(name)) return;
  try {
    // Through the line reader: a line past its cap is refused unread rather than held.
    LineReader lines(ctx_.fs, name);
    for (std::string line; lines.Next(line);) LangFile.push_back(line);
  } catch (const InstallError& e) {
    ctx_.Log(std::string("Language file cannot be read: ") + e.what());
    LangFile.clear();
    return;
  }
  for (std::size_t i = 0; i < LangFile.size(); ++i) {
    const std::string& line = LangFile[i];
    if (line.compare(0, 2, "%[") != 0) continue;
    const std::string language = line.size() >= 4 ? line.substr(2, line.size() - 4) : std::string();
    if (RG1.Items.size() >= MaxInterfaceLanguages) {
      ctx_.Log("Too many languages in the language file, ignored: " + language);
      continue;
    }
    LanguageBlockStart[RG1.Items.size()] = static_cast<int>(i + 2);
    RG1.Items.push_back(language);
  }
}

void Tlang::FormPaint() {
  // Every paint offers the first language again; the focus belongs to the view.
  RG1.ItemIndex = RG1.Items.empty() ? -1 : 0;
}

void Tlang::Button1Click() {
  if (RG1.ItemIndex < 0 || static_cast<std::size_t>(RG1.ItemIndex) >= RG1.Items.size()) return;
  InstallerState& st = ctx_.state;
  const bool defaultVersion = st.InstalledVersion == ctx_.Msg(0);
  if (st.MessageTable.size() < MessageCount) st.MessageTable.resize(MessageCount);
  const std::size_t block = static_cast<std::size_t>(LanguageBlockStart[RG1.ItemIndex]);
  // A block cut short by the end of the file keeps the texts it lacks.
  for (std::size_t j = 0; j < MessageCount && block + j < LangFile.size(); ++j)
    st.MessageTable[j] = DecodeMessageLine(LangFile[block + j]);

  if (ctx_.Informer1 != nullptr) {
    ctx_.Informer1->Caption = ctx_.Msg(12);
    if (ctx_.mainForm != nullptr) ctx_.screen.Repaint(*ctx_.mainForm, ctx_.Informer1);
  }
  if (ctx_.mainForm != nullptr)
    ctx_.mainForm->Caption = defaultVersion ? ctx_.Msg(1) + ctx_.Msg(0) : ctx_.Msg(55);
}

void Tlang::FormClose(CloseAction& action) {
  (void)action;
  LangFile.clear();
  LangFile.shrink_to_fit();
}
