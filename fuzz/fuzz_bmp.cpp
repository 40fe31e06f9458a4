// BmpToPcx over a crafted BMP file in TempPath.
//
// Promises checked: a picture the converter does not take gets an InstallError and leaves the BMP
// file as it was and no PCX; a converted one leaves no BMP, and its PCX holds the header, the rows
// top row first without their padding and, for 8 bits, the palette as red, green, blue, all
// computed here from the input independently of the converter.
#include <cstring>

#include "FuzzSupport.h"
#include "install/InstallWindow.h"
#include "archives/LodFormat.h"

namespace {

FuzzWorld& World() {
  static FuzzWorld world;
  return world;
}

std::uint32_t Le32(const std::string& s, std::size_t at) {
  return at + 4 <= s.size() ? GetLE32(reinterpret_cast<const std::uint8_t*>(s.data()) + at) : 0;
}

// The PCX the input should give: the pixels follow the palette of the colours used (256 when that
// field is 0), none for 24 bits; colours past those used are black.
std::string Expected(const std::string& bmp) {
  const std::uint32_t bitsField = Le32(bmp, 28) & 0xFFFF;
  const std::uint32_t used = Le32(bmp, 46);
  const std::size_t colours = bitsField == 8 ? (used == 0 ? 256 : used) : 0;
  const std::size_t dataOffset = 54 + colours * 4;
  const std::uint32_t width = Le32(bmp, 18);
  const std::uint32_t height = Le32(bmp, 22);
  const std::uint32_t bits = Le32(bmp, 28) & 0xFFFF;
  const std::size_t bpp = bits / 8;
  const std::size_t rowBytes = (width * bpp + 3) / 4 * 4;
  std::string out(12, '\0');
  auto* h = reinterpret_cast<std::uint8_t*>(out.data());
  PutLE32(h, static_cast<std::uint32_t>(width * bpp * height));
  PutLE32(h + 4, width);
  PutLE32(h + 8, height);
  for (std::size_t r = 0; r < height; ++r)
    out += bmp.substr(dataOffset + (height - 1 - r) * rowBytes, width * bpp);
  if (bits == 8)
    for (std::size_t i = 0; i < 256; ++i) {
      out += i < colours ? bmp[54 + i * 4 + 2] : '\0';
      out += i < colours ? bmp[54 + i * 4 + 1] : '\0';
      out += i < colours ? bmp[54 + i * 4 + 0] : '\0';
    }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bmp = Bytes(data, size);
  FuzzWorld& world = World();
  Installer& ctx = world.Reset();
  EmptyFolder(world.temp);
  WriteHostFile(world.temp / "PIC.BMP", bmp);

  bool ok = true;
  try {
    BmpToPcx(ctx, "PIC.BMP");
  } catch (const InstallError&) {
    ok = false;
  }
  const bool pcx = std::filesystem::exists(world.temp / "PIC.PCX");
  if (!ok) {
    FUZZ_CHECK(ReadHostFile(world.temp / "PIC.BMP") == bmp, "a refused picture was changed");
    FUZZ_CHECK(!pcx, "a refused picture left a PCX");
    return 0;
  }
  FUZZ_CHECK(!std::filesystem::exists(world.temp / "PIC.BMP"), "a converted picture kept its BMP");
  FUZZ_CHECK(pcx, "a converted picture left no PCX");
  const std::uint32_t bits = Le32(bmp, 28) & 0xFFFF;
  FUZZ_CHECK(bits == 8 || bits == 24, "converted a picture of " + std::to_string(bits) + " bits");
  FUZZ_CHECK(Le32(bmp, 30) == 0, "converted a compressed picture");
  FUZZ_CHECK(Le32(bmp, 18) >= 1 && Le32(bmp, 18) <= 800 && Le32(bmp, 22) >= 1 && Le32(bmp, 22) < 0x80000000u,
             "converted a picture of a size it does not take");
  FUZZ_CHECK(ReadHostFile(world.temp / "PIC.PCX") == Expected(bmp), "the PCX differs from the picture");
  FUZZ_CHECK(std::distance(std::filesystem::directory_iterator(world.temp), std::filesystem::directory_iterator()) == 1,
             "the conversion left other files in TempPath");
  return 0;
}
