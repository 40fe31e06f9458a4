// Writes the seed corpora of the fuzz targets: make_corpus <folder> makes <folder>/<target>/ for
// each target (fuzz_lod -> lod, ...) and fills it with inputs built by the tests' fixture builders.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "FuzzInputs.h"
#include "support/BmpBuilder.h"
#include "support/GameFixture.h"
#include "support/LodBuilder.h"
#include "support/Rar4Writer.h"
#include "support/TempDir.h"
#include "support/VidBuilder.h"

namespace {

namespace fs = std::filesystem;

class Corpus {
 public:
  // Creating the folder on construction means a target with no seeds still gets its empty folder;
  // `create_directories` does not fail when the folder already exists.
  Corpus(const fs::path& root, const std::string& target) : folder_(root / target) { fs::create_directories(folder_); }
  void Add(const std::string& input) {
    char name[32];
    // The count goes up before the name is formatted, so the first seed is `seed-001`. `%03d` only
    // pads to three digits, so the thousandth seed becomes `seed-1000`, still distinct and well
    // inside the 32-byte buffer.
    std::snprintf(name, sizeof name, "seed-%03d", ++count_);
    WriteHostFile(folder_ / name, input);
  }
  int count() const { return count_; }

 private:
  fs::path folder_;
  int count_ = 0;
};

// Turns a flag value into the leading byte that the fuzz targets read with `Byte()`. Only the low
// eight bits survive the cast to `char`.
std::string Flag(int flags) { return std::string(1, static_cast<char>(flags)); }

void Lod(Corpus& c) {
  const std::vector<std::vector<LodMember>> archives = {
      {},
      {{"game.txt", "bitmaps"}},
      {{"a.pcx", std::string(400, 'a')}, {"B.MSK", "stored mask", false}, {"c.txt", "third"}},
      {{"new.txt", "old content"}, {"new.txt", "a second record of the same name"}},
      {{"longer-than-12.txt", "a long name"}, {"x.v3c", "stored", false}},
  };
  // Each of the five archives is compacted once and paired with the six flag bytes, giving 30
  // seeds.
  for (const auto& members : archives) {
    const std::string compact = LodInput::Compact(BuildLod(members));
    for (int flags : {0x01, 0x02 | 0x08, 0x05, 0x10 | 0x01, 0x21, 0x0F}) c.Add(Flag(flags) + compact);
  }
}

void Vid(Corpus& c) {
  const std::vector<std::vector<VidMember>> archives = {
      {},
      {{"intro.smk", "old intro"}},
      {{"a.smk", "first"}, {"B.BIK", "second"}, {"a.smk", "a later entry of the same name"}},
      {{"new.smk", "replaced by the package"}, {"keep.smk", std::string(20000, 'k')}},
  };
  const std::vector<std::pair<int, std::string>> lists = {
      {0, ""}, {0, "new.smk\r\n"}, {1, "GERintro.smk\r\nnew.smk\r\n"}, {0, "sub\\deep.bik\r\nintro.smk"}, {1, "GERnew.smk\n"}};
  // Four archives times five (flag, list) pairs give 20 seeds. Flag 1 is fuzz_vid's "GER" prefix,
  // so the lists that name "GER…" members pair with it.
  for (const auto& members : archives)
    for (const auto& [flags, list] : lists) c.Add(Flag(flags) + Field(list) + BuildVid(members));
  // These two archives are built with `BuildVidRaw` from numbers given directly, rather than from
  // members as `BuildVid` does.
  c.Add(Flag(0) + Field("") + BuildVidRaw(3, {{"a.smk", 136}, {"b.smk", 100}}, "tail"));
  c.Add(Flag(0) + Field("") + BuildVidRaw(1000, {{"a.smk", 48}}, ""));
}

// Two pictures come from the builder as they are. Three more each have one little-endian 32-bit
// header field patched: image size zero, compression 1, and a negative height.
void Bmp(Corpus& c) {
  BmpPicture p8;
  p8.width = 3;
  p8.height = 2;
  p8.rows = {"abc", "def"};
  c.Add(MakeBmp(p8));
  BmpPicture p24;
  p24.width = 2;
  p24.height = 2;
  p24.bits = 24;
  p24.rows = {"rgbRGB", "xyzXYZ"};
  c.Add(MakeBmp(p24));
  std::string sized = MakeBmp(p8);
  PatchLE32(sized, BmpImageSizeField, 0);
  c.Add(sized);
  std::string compressed = MakeBmp(p24);
  PatchLE32(compressed, BmpCompressionField, 1);
  c.Add(compressed);
  std::string topDown = MakeBmp(p8);
  // -2 cast to `uint32_t` stores 0xFFFFFFFE, the two's-complement pattern a signed reader takes as
  // -2.
  PatchLE32(topDown, BmpHeightField, static_cast<std::uint32_t>(-2));
  c.Add(topDown);
}

void Inform(Corpus& c) {
  ComponentPackage plain;
  plain.title = "Castle walls";
  plain.about = "New walls for every castle";
  ComponentPackage multi = plain;
  multi.languages = {"English(@@@)", "Deutsch(GER)", "Polski(POL)"};
  // Both packages with flags 0, 1 and 3 give six seeds, before the hand-written and
  // byte-order-marked ones.
  for (int flags : {0, 1, 3}) {
    c.Add(Flag(flags) + plain.Inform());
    c.Add(Flag(flags) + multi.Inform());
  }
  c.Add(Flag(0) + CrLf({"[GeneralName]", "no about label"}));
  c.Add(Flag(0) + CrLf({"[WhatAboutVrotAbout]", "about", "[GeneralName]", "title"}));
  // Saved with a mark: UTF-8, and UTF-16 in both byte orders.
  const std::string text = plain.Inform();
  c.Add(Flag(0) + "\xEF\xBB\xBF" + text);
  std::string little = "\xFF\xFE", big = "\xFE\xFF";
  // Each byte of the text becomes one 16-bit unit: low byte first after FF FE, zero byte first
  // after FE FF.
  for (const char ch : text) {
    little += {ch, '\0'};
    big += {'\0', ch};
  }
  c.Add(Flag(0) + little);
  c.Add(Flag(1) + big);
}

void Lang(Corpus& c) {
  std::vector<std::string> lines = {"%[English]%"};
  for (int i = 0; i < 58; ++i) lines.push_back("Message " + std::to_string(i) + "@second line #at");
  lines.push_back("%[Deutsch]%");
  for (int i = 0; i < 58; ++i) lines.push_back("Meldung " + std::to_string(i));
  c.Add(CrLf(lines));
  c.Add(CrLf({"%[Short]%", "", "only one text"}));
  // A lone header opener with no close and no following lines.
  c.Add("%[");
}

void Lists(Corpus& c) {
  const std::vector<std::string> lists = {
      CrLf({"a.txt", "pic.bmp"}),
      CrLf({"GERa.txt", "GERb.txt", "a.txt"}),
      CrLf({"sub\\c.txt", "..\\evil.txt"}),
      CrLf({"video.smk", "GERvideo.smk", "GER..\\evil2.txt"}),
      "a.txt\x1a" "after the end",
      CrLf({"", " ", "\\rooted.txt", "C:\\drive.txt"}),
  };
  // Six lists times four flag bytes give 24 seeds.
  for (const auto& list : lists)
    for (int flags : {0, 1, 2, 3}) c.Add(Flag(flags) + list);
  // Picture lists (InstMult.txt): the names after [PICS], up to a blank line.
  ComponentPackage package;
  package.pictures = std::vector<std::string>{"pic.bmp", "a.txt", "..\\evil.txt", "", "after the blank line"};
  // Only the package's `InstMult.txt` member is taken; its content is sent with flags 4 and 6.
  for (const auto& m : package.Members())
    if (m.name == "InstMult.txt")
      for (int flags : {4, 6}) c.Add(Flag(flags) + m.content);
  c.Add(Flag(4) + "no section\r\n[PICS]");
}

void Action(Corpus& c) {
  const std::vector<std::string> scripts = {
      CrLf({"[INSTALL]", "EXTR \"V3Bitmap.lod\" \"a.txt\"", "EXTR \"V3Bitmap.lod\" \"B.MSK\"",
            "COPY \"readme.txt\" W \"copy.txt\"", "CMPC \"readme.txt\" I \"copy.txt\"", "MDIR \"Maps\" W",
            "MDIR \"Group\" P", "ICON \"Game\" P \"game.exe\"", "UNRA \"maps\" W \"\"", "UNRA \"one.txt\" W \"Maps\\\"",
            "DELL \"copy.txt\" W \"\"", "RDIR \"Maps\" W \"\"", "SRCH \"missing.txt\" V \"Carry on?\"",
            "EXEC \"game.exe\" W \"\"", "VERS \"B\"", ""}),
      CrLf({"[REGEDIT]", "Software\\Tarnwell\\Valmora III\\3.5", "\"Path\"=\"YRNPATH\"", "\"Count\"=dword:$0000001F",
            "\"Other\"=dword:-12", ""}),
      CrLf({"[INSTALL]", "COPY \"..\\..\\outside.txt\" W \"..\\x.txt\"", "DELL \"x\" I \"..\\..\\\"", "MDIR \"Z:\\tmp\\x\"",
            ""}),
      CrLf({"[INSTALL]", "EXEC \"a@@b\" W \"c@@d\"", "SRCH \"x\" W \"line@@line\""}),
  };
  // Each script goes in twice, with flag 0 and flag 1.
  for (const auto& script : scripts)
    for (int flags : {0, 1}) c.Add(Flag(flags) + script);
}

void RegistryFiles(Corpus& c) {
  const std::string machine = std::string(GameFixture::ModKey);
  std::string system = "WINE REGISTRY Version 2\n;; All keys relative to REGISTRY\\\\Machine\n\n#arch=win64\n";
  // The key path is "Software\Wow6432Node\" followed by `ModKey` without its first nine
  // characters. `WineRegEscape` writes it in the file's own escaping.
  system += "\n[" + WineRegEscape("Software\\Wow6432Node\\" + machine.substr(9)) + "] 1797120840\n#time=1dd8a96da8ee01a\n";
  system += GameFixture::StringValueLine("AppPath", "C:\\Games\\Valmora III\\") + "\n";
  system += GameFixture::DwordValueLine("Installed", 1) + "\n";
  system += "\"Bin\"=hex:00,01,02,\\\n  03,04\n\"Expand\"=str(2):\"%SystemRoot%\"\n@=\"default\"\n";
  std::string user = "WINE REGISTRY Version 2\n;; All keys relative to REGISTRY\\\\User\\\\S-1-5-21-0-0-0-1000\n\n#arch=win64\n";
  user += "\n[Control Panel\\\\International] 1797120699\n#time=1dd8a96868433ee\n\"Locale\"=\"00000409\"\n";
  // Following fuzz_registry's flags: 0x04 writes a string, 0x08 a DWORD, and 0x02 opens with
  // create. Each seed names `AppPath` to write and `Installed` as the value that must keep its
  // data.
  for (int flags : {0x00, 0x04, 0x08, 0x02 | 0x04, 0x06})
    c.Add(Flag(flags) + Field(machine) + Field("AppPath") + Field("D:\\Elsewhere\\") + Field("Installed") + system);
  c.Add(Flag(0x04) + Field(machine) + Field("New \"quoted\" \\ value") + Field("text\nwith\tcontrols") + Field("AppPath") +
        system);
  c.Add(Flag(0x01 | 0x04) + Field("Control Panel\\International") + Field("Locale") + Field("00000419") +
        Field("sLanguage") + user);
  // An empty registry file with a new key opened with create (0x06), so the key must be made from
  // nothing.
  c.Add(Flag(0x06) + Field("Software\\New\\Key") + Field("Name") + Field("value") + Field("") + "");
  c.Add(Flag(0x04) + Field(machine) + Field("AppPath") + Field("x") + Field("") + "not a registry file\n");
}

void RarName(Corpus& c) {
  const std::vector<std::string> names = {
      "a.txt\nsub\\b.txt\nsub/c.txt",
      "..\\evil.txt\n\\rooted.txt\nC:\\drive.txt\nsub\\..\\..\\up.txt",
      "./dot.txt\n.\\.\\x\n..\nsub\\\\double.txt",
      "sub\nsub\\inside.txt",
      "keep.txt\nKEEP.TXT\nSub\\x.txt",
  };
  // Five name lists times five flag bytes give 25 seeds. Flag 7 sets all three of fuzz_rarname's
  // bits at once.
  for (const auto& list : names)
    for (int flags : {0, 1, 2, 4, 7}) c.Add(Flag(flags) + list);
}

}  // namespace

int main(int argc, char** argv) {
  // Exactly one argument is accepted; anything else prints the usage and returns 2.
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_corpus <folder>\n");
    return 2;
  }
  const fs::path root = argv[1];
  const std::vector<std::pair<const char*, void (*)(Corpus&)>> targets = {
      {"lod", Lod},       {"vid", Vid},           {"bmp", Bmp},           {"inform", Inform}, {"lang", Lang},
      {"lists", Lists},   {"action", Action},     {"registry", RegistryFiles}, {"rarname", RarName}};
  // Each target gets its own `Corpus`, filled by its function, and its seed count is printed once
  // it is filled.
  for (const auto& [name, make] : targets) {
    Corpus corpus(root, name);
    make(corpus);
    std::printf("%s: %d seeds\n", name, corpus.count());
  }
  return 0;
}
