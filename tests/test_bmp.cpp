/*
 * Tests BmpToPcx, which reads a BMP from the installer's TempPath, writes FOO.PCX beside it and
 * removes the BMP. The PCX expected here is a 12-byte header (data size, width, height as
 * little-endian 32-bit values), then the pixel rows top row first without padding, then for 8-bit
 * pictures 256 red-green-blue palette entries. The fixture inherits LocalInstaller for ctx and
 * lfs, and SetUp must point TempPath at the test's folder before any conversion. A picture that
 * cannot be read raises InstallError naming its full path, leaves the BMP as it was and makes no
 * PCX. CurrentFile is set to the BMP's name in every case.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "app/Installer.h"
#include "install/InstallWindow.h"
#include "platform/InstallError.h"
#include "platform/LinuxFileSystem.h"
#include "support/BmpBuilder.h"
#include "support/LocalInstaller.h"
#include "support/ScriptedScreen.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

// Inherits LocalInstaller so ctx and lfs are members of the fixture itself.
struct BmpFixture : ::testing::Test, LocalInstaller {
  TempDir dir;

  void SetUp() override { ctx.state.TempPath = lfs.FromHost(dir.str()) + "\\"; }

  // Always reads FOO.PCX, whatever name is given; every caller here uses the default name.
  std::string Convert(const std::string& bmpBytes, const std::string& name = "FOO.BMP") {
    WriteHostFile(dir.path() / name, bmpBytes);
    BmpToPcx(ctx, name);
    return ReadHostFile(dir.path() / "FOO.PCX");
  }
};

// 8-bit, 5 x 2: rows are padded to 8 bytes in the BMP and come out unpadded, top row first.
BmpPicture Eight5x2() {
  BmpPicture p;
  p.width = 5;
  p.height = 2;
  p.bits = 8;
  p.rows = {std::string("\x01\x02\x03\x04\x05", 5), std::string("\x06\x07\x08\x09\x0a", 5)};
  // Entry i is i, i+1, i+2 (blue, green, red) plus a reserved 0x7f, so it must come out as i+2,
  // i+1, i. The char casts wrap for i of 254 and 255.
  for (int i = 0; i < 256; ++i)
    p.palette += std::string{static_cast<char>(i), static_cast<char>(i + 1), static_cast<char>(i + 2), '\x7f'};
  // The entry with blue 0x10, green 0x20, red 0x30.
  p.palette.replace(7 * 4, 4, std::string("\x10\x20\x30\x00", 4));
  return p;
}

// Three little-endian 32-bit fields: pixel data size, width, height.
std::string Header(std::uint32_t dataSize, std::uint32_t width, std::uint32_t height) {
  std::string h(12, '\0');
  PatchLE32(h, 0, dataSize);
  PatchLE32(h, 4, width);
  PatchLE32(h, 8, height);
  return h;
}

}  // namespace

TEST_F(BmpFixture, EightBitPictureGetsHeaderRowsTopFirstAndRgbPalette) {
  const BmpPicture p = Eight5x2();
  const std::string pcx = Convert(MakeBmp(p));
  // 12 header bytes + 10 pixel bytes (5 x 2) + 768 palette bytes (256 x 3) = 790.
  ASSERT_EQ(pcx.size(), 790u);
  EXPECT_EQ(pcx.substr(0, 12), Header(10, 5, 2));
  EXPECT_EQ(pcx.substr(12, 10), p.rows[0] + p.rows[1]);
  // Entry 7, stored blue 0x10, green 0x20, red 0x30, comes out as 30 20 10.
  EXPECT_EQ(pcx.substr(22 + 7 * 3, 3), "\x30\x20\x10");
  // Every entry: red, green, blue; the reserved byte is dropped.
  for (int i = 0; i < 256; ++i) {
    if (i == 7) continue;
    const std::string expected{static_cast<char>(i + 2), static_cast<char>(i + 1), static_cast<char>(i)};
    ASSERT_EQ(pcx.substr(22 + static_cast<std::size_t>(i) * 3, 3), expected) << "entry " << i;
  }
  // Afterwards the BMP and any FOO.TMP are gone, and CurrentFile still names the BMP.
  EXPECT_FALSE(fs::exists(dir.path() / "FOO.BMP"));
  EXPECT_FALSE(fs::exists(dir.path() / "FOO.TMP"));
  EXPECT_EQ(ctx.work.CurrentFile, "FOO.BMP");
}

TEST_F(BmpFixture, TwentyFourBitPictureKeepsBlueGreenRedAndHasNoPalette) {
  BmpPicture p;
  p.width = 4;
  p.height = 2;
  p.bits = 24;
  p.rows = {"ABCDEFGHIJKL", "mnopqrstuvwx"};
  const std::string pcx = Convert(MakeBmp(p));
  // 4 x 2 pixels of 3 bytes each give 24 data bytes; the bytes are copied in their order and no
  // palette follows.
  EXPECT_EQ(pcx, Header(24, 4, 2) + "ABCDEFGHIJKL" + "mnopqrstuvwx");
}

TEST_F(BmpFixture, TwentyFourBitRowsWithPaddingLoseThePadding) {
  BmpPicture p;
  p.width = 3;  // 9 bytes a row, padded to 12 in the BMP
  p.height = 3;
  p.bits = 24;
  p.rows = {"abcdefghi", "jklmnopqr", "stuvwxyz0"};
  const std::string pcx = Convert(MakeBmp(p));
  // 3 rows of 9 bytes give 27; the 3 padding bytes of each BMP row are dropped.
  EXPECT_EQ(pcx, Header(27, 3, 3) + "abcdefghi" + "jklmnopqr" + "stuvwxyz0");
}

TEST_F(BmpFixture, ImageSizeFieldOfZeroOrWithTrailingBytesReadsTheSameRows) {
  const std::string plain = MakeBmp(Eight5x2());
  const std::string expected = Convert(plain);
  std::string zero = plain;
  PatchLE32(zero, BmpImageSizeField, 0);
  EXPECT_EQ(Convert(zero), expected);
  std::string trailing = plain + std::string("\xEE\xEE", 2);
  // The size field is raised by 2 to cover the two extra bytes; rows are still taken from width
  // and height.
  PatchLE32(trailing, BmpImageSizeField, ReadLE32(plain, BmpImageSizeField) + 2);
  EXPECT_EQ(Convert(trailing), expected);
}

// Behind a 40-byte header the pixels follow the palette (the colours used, or 256 when that field is
// 0; none for 24 bits): that is where they are, whatever the data-offset field says.
TEST_F(BmpFixture, PixelsFollowThePaletteWhateverTheDataOffsetField) {
  BmpPicture eight = Eight5x2();
  BmpPicture sixteen = eight;  // only the first 16 colours set, the rest black
  sixteen.palette = eight.palette.substr(0, 64) + std::string(1024 - 64, '\0');
  BmpPicture twentyFour;
  twentyFour.width = 2;
  twentyFour.height = 2;
  twentyFour.bits = 24;
  twentyFour.rows = {"ABCDEF", "GHIJKL"};
  // The same picture with only the 16 colours it uses stored.
  auto shortPalette = [](const std::string& bmp) {
    // Keeps the 54 header bytes and the first 64 palette bytes (16 entries), drops the other 960,
    // and sets colours used and the data offset to match.
    std::string b = bmp.substr(0, 54 + 64) + bmp.substr(54 + 1024);
    PatchLE32(b, BmpColoursUsedField, 16);
    PatchLE32(b, BmpDataOffsetField, 54 + 64);
    return b;
  };
  struct Case {
    const char* what;
    std::string plain;  // converts as it is
    std::string other;  // the same picture, stored otherwise
  };
  auto zeroOffset = [](std::string b) {
    PatchLE32(b, BmpDataOffsetField, 0);
    return b;
  };
  const std::vector<Case> cases = {
      {"8 bits, offset 0", MakeBmp(eight), zeroOffset(MakeBmp(eight))},
      {"24 bits, offset 0", MakeBmp(twentyFour), zeroOffset(MakeBmp(twentyFour))},
      {"16 colours stored", MakeBmp(sixteen), shortPalette(MakeBmp(sixteen))},
      {"16 colours stored, offset 0", MakeBmp(sixteen), zeroOffset(shortPalette(MakeBmp(sixteen)))},
      {"offset past the palette", MakeBmp(eight), [&] { auto b = MakeBmp(eight); PatchLE32(b, BmpDataOffsetField, 2000); return b; }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The plain form converted as it is serves as the reference for the other form.
    const std::string expected = Convert(c.plain);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(Convert(c.other), expected);
  }
}

TEST_F(BmpFixture, LargestPictureOfTheWorkingStorageConverts) {
  BmpPicture p;
  p.width = 800;
  p.height = 1000;
  p.bits = 24;
  // Each row is filled with its own index, so the output's first pixel byte is 0 (top row) and its
  // last is 999 cast to char.
  for (std::uint32_t r = 0; r < p.height; ++r) p.rows.push_back(std::string(2400, static_cast<char>(r)));
  const std::string pcx = Convert(MakeBmp(p));
  // 800 x 1000 pixels x 3 bytes = 2,400,000 data bytes after the 12-byte header.
  ASSERT_EQ(pcx.size(), 12u + 2'400'000u);
  EXPECT_EQ(pcx.substr(0, 12), Header(2'400'000, 800, 1000));
  EXPECT_EQ(pcx[12], '\0');
  EXPECT_EQ(pcx.back(), static_cast<char>(999));
}

// Pictures the converter cannot read: a clear error naming the file, the BMP left in place and
// no picture made.
TEST_F(BmpFixture, UnconvertiblePicturesAreRefusedByName) {
  const std::string good = MakeBmp(Eight5x2());
  // 801 is one pixel wider than the largest picture converted above.
  auto wide = [] {
    BmpPicture p;
    p.width = 801;
    p.height = 1;
    p.bits = 8;
    p.rows = {std::string(801, 'x')};
    return MakeBmp(p);
  };
  auto tall = [] {
    BmpPicture p;
    p.width = 800;
    p.height = 1001;  // 800,800 bytes of 8-bit pixels
    p.bits = 8;
    p.rows.assign(1001, std::string(800, 'y'));
    return MakeBmp(p);
  };
  struct Case {
    const char* what;
    std::function<std::string()> bytes;
    const char* message;
  };
  // Each case patches one header field or cuts the file. A height of -2 marks a top-down picture.
  // A size field of 10 is below the 16 bytes that two padded 8-byte rows need, and 0xFFFFFFF0 is
  // rejected by its size alone.
  const std::vector<Case> cases = {
      {"16 bits", [&] { auto b = good; PatchLE16(b, BmpBitsField, 16); return b; }, "16 bits per pixel"},
      {"4 bits", [&] { auto b = good; PatchLE16(b, BmpBitsField, 4); return b; }, "4 bits per pixel"},
      {"RLE", [&] { auto b = good; PatchLE32(b, BmpCompressionField, 1); return b; }, "compressed"},
      {"top-down", [&] { auto b = good; PatchLE32(b, BmpHeightField, static_cast<std::uint32_t>(-2)); return b; }, "top-down"},
      {"more colours than a palette holds", [&] { auto b = good; PatchLE32(b, BmpColoursUsedField, 257); return b; }, "palette"},
      {"other header", [&] { auto b = good; PatchLE32(b, BmpInfoSizeField, 108); return b; }, "header"},
      {"size past the file", [&] { auto b = good; PatchLE32(b, BmpImageSizeField, 4000); return b; }, "shorter"},
      {"cut file", [&] { return good.substr(0, good.size() - 1); }, "shorter"},
      {"headers only", [&] { return good.substr(0, 30); }, "shorter than its headers"},
      {"size below the rows", [&] { auto b = good; PatchLE32(b, BmpImageSizeField, 10); return b; }, "fewer"},
      {"huge size field", [&] { auto b = good; PatchLE32(b, BmpImageSizeField, 0xFFFFFFF0u); return b; }, "at most"},
      {"too wide", wide, "801 pixels wide"},
      {"too much data", tall, "at most 800000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string bytes = c.bytes();
    WriteHostFile(dir.path() / "FOO.BMP", bytes);
    try {
      BmpToPcx(ctx, "FOO.BMP");
      ADD_FAILURE() << "converted";
    } catch (const InstallError& e) {
      const std::string text = e.what();
      // The message must contain the full path, TempPath followed by the name.
      EXPECT_NE(text.find(ctx.state.TempPath + "FOO.BMP"), std::string::npos) << text;
      EXPECT_NE(text.find(c.message), std::string::npos) << text;
    }
    // On failure the BMP is unchanged, no PCX exists, and CurrentFile still names the BMP.
    EXPECT_EQ(ReadHostFile(dir.path() / "FOO.BMP"), bytes);
    EXPECT_FALSE(fs::exists(dir.path() / "FOO.PCX"));
    EXPECT_EQ(ctx.work.CurrentFile, "FOO.BMP");
  }
}

TEST_F(BmpFixture, MissingPictureFailsNamingIt) {
  // CurrentStep is preset to show that a failed conversion records the file name but leaves the
  // caller's step unchanged.
  ctx.work.CurrentStep = "Delete File";
  EXPECT_THROW(BmpToPcx(ctx, "GONE.BMP"), InstallError);
  EXPECT_EQ(ctx.work.CurrentFile, "GONE.BMP");
  EXPECT_EQ(ctx.work.CurrentStep, "Delete File");  // the caller's step stays
}
