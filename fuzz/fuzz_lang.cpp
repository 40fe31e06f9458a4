// The interface-language file: Tlang over a crafted lang.txt in the current folder, choosing
// each language it offers in turn.
//
// Promises checked: no crash; at most MaxInterfaceLanguages are offered; choosing any of them
// leaves a full message table (a block cut short by the end of the file keeps the texts it lacks)
// and texts without the "@" and "#" escapes undone twice.
#include "FuzzSupport.h"
#include "app/InterfaceLanguageDialog.h"

namespace {

FuzzWorld& World() {
  static FuzzWorld world;
  return world;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzWorld& world = World();
  Installer& ctx = world.Reset();
  WriteHostFile(world.sandbox.path() / "lang.txt", Bytes(data, size));

  Tlang lang(ctx);
  FUZZ_CHECK(lang.RG1.Items.size() <= MaxInterfaceLanguages, "too many languages offered");
  lang.FormPaint();
  const std::vector<std::string> defaults = DefaultMessageTable();
  for (std::size_t i = 0; i < lang.RG1.Items.size(); ++i) {
    ctx.state.MessageTable = defaults;
    lang.RG1.ItemIndex = static_cast<int>(i);
    lang.Button1Click();
    FUZZ_CHECK(ctx.state.MessageTable.size() >= MessageCount, "the message table lost texts");
    const std::size_t block = static_cast<std::size_t>(lang.LanguageBlockStart[i]);
    for (std::size_t j = 0; j < MessageCount; ++j) {
      std::string expected = defaults[j];
      if (block + j < lang.LangFile.size()) {
        expected.clear();
        for (char c : lang.LangFile[block + j]) expected += c == '@' ? '\n' : c == '#' ? '@' : c;
      }
      FUZZ_CHECK(ctx.state.MessageTable[j] == expected, "message " + std::to_string(j) + " is wrong");
    }
  }
  CloseAction action = CloseAction::Free;
  lang.FormClose(action);
  return 0;
}
