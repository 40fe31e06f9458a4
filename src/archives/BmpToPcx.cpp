/*
 * Converts an uncompressed 8- or 24-bit BMP into the game's picture layout and replaces the BMP
 * with it. The headers are checked first. Then the palette and pixels are read into buffers shared
 * by every call, and the rows are written top row first, without their padding, to a .TMP file.
 * The BMP is deleted before the .TMP is renamed to .PCX, so a failure up to that point leaves the
 * BMP in place.
 */
#include "archives/BmpToPcx.h"

#include <array>
#include <memory>

#include "archives/LodFormat.h"
#include "platform/InstallError.h"

namespace {

constexpr std::size_t HeaderRestSize = 52;  // the headers after the two signature bytes
constexpr std::size_t InfoHeaderSize = 40;
constexpr std::size_t PaletteInSize = 1024;
constexpr std::size_t PaletteOutSize = 768;
constexpr std::uint32_t MaxWidth = 800;
constexpr std::size_t Pixels8Size = 800'000;
constexpr std::size_t Pixels24Size = 2'400'000;

// Working storage, allocated once for the program.
struct BmpBuffers {
  std::array<std::uint8_t, HeaderRestSize> header{};
  std::array<std::uint8_t, PaletteInSize> paletteIn{};
  std::array<std::uint8_t, PaletteOutSize> paletteOut{};
  std::unique_ptr<std::uint8_t[]> pixels8{new std::uint8_t[Pixels8Size]};
  std::unique_ptr<std::uint8_t[]> pixels24{new std::uint8_t[Pixels24Size]};
};

// There is one set of buffers: it is made on the first call and reused by every later one, so the
// 3,200,000 bytes of pixel space are allocated once.
BmpBuffers& Buffers() {
  static BmpBuffers buffers;
  return buffers;
}

std::uint16_t GetLE16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

void WriteAll(File& file, const void* data, std::size_t count, const std::string& name) {
  if (file.Write(data, count) != count) throw InstallError("Cannot write file " + name + ": disk full");
}

}  // namespace

void BmpToPcx(ArchiveWork& work, const std::string& folder, const std::string& name) {
  work.CurrentFile = name;
  if (name.size() < 4) throw InstallError("Cannot convert picture " + name + ": not a BMP file name");
  // The last four characters of name are dropped whatever they are and .BMP is put back, so
  // FOO.BMP gives the base FOO.
  const std::string base = name.substr(0, name.size() - 4);
  const std::string& temp = folder;
  const std::string bmpPath = temp + base + ".BMP";
  BmpBuffers& b = Buffers();

  auto fail = [&](const std::string& why) -> void {
    throw InstallError("Cannot convert picture " + bmpPath + ": " + why);
  };

  auto bmp = work.fs.Open(bmpPath, OpenMode::Read);
  const std::uint64_t fileLength = bmp->Size();
  bmp->Seek(2);
  if (bmp->Read(b.header.data(), HeaderRestSize) != HeaderRestSize) fail("the file is shorter than its headers");

  // Offsets in the header block are the file offsets less the two signature bytes.
  const std::uint8_t* h = b.header.data();
  const std::uint32_t infoSize = GetLE32(h + 12);
  const auto width = static_cast<std::int32_t>(GetLE32(h + 16));
  const auto height = static_cast<std::int32_t>(GetLE32(h + 20));
  const std::uint16_t bits = GetLE16(h + 26);
  const std::uint32_t compression = GetLE32(h + 28);
  const std::uint32_t imageSize = GetLE32(h + 32);
  const std::uint32_t coloursUsed = GetLE32(h + 44);

  if (bits != 8 && bits != 24)
    fail("it has " + std::to_string(bits) + " bits per pixel; only 8 and 24 are converted");
  if (compression != 0) fail("it is compressed; only uncompressed pictures are converted");
  if (height < 0) fail("its rows are stored top-down; only bottom-up pictures are converted");
  if (width <= 0 || height == 0) fail("it has no pixels");
  if (infoSize != InfoHeaderSize) fail("its pixels do not follow a plain 40-byte header");
  // The pixels follow the palette: the colours used (all 256 when the field is 0), none for 24 bits.
  // The data-offset field is not trusted; writers leave it 0 or wrong.
  if (bits == 8 && coloursUsed > 256)
    fail("its palette has " + std::to_string(coloursUsed) + " colours, more than 256");
  // Each BMP palette entry is 4 bytes. An 8-bit picture with coloursUsed 0 has 1024 bytes of
  // palette, and its pixels start at 14 + 40 + 1024 = 1078.
  const std::size_t paletteSize = bits == 8 ? (coloursUsed == 0 ? 256 : coloursUsed) * 4 : 0;
  const std::uint64_t dataOffset = 14 + InfoHeaderSize + paletteSize;
  if (static_cast<std::uint32_t>(width) > MaxWidth)
    fail("it is " + std::to_string(width) + " pixels wide; at most " + std::to_string(MaxWidth) + " are converted");

  const std::uint64_t W = static_cast<std::uint32_t>(width);
  const std::uint64_t H = static_cast<std::uint32_t>(height);
  const std::uint64_t bytesPerPixel = bits / 8;
  const std::uint64_t rowBytes = (W * bytesPerPixel + 3) & ~std::uint64_t{3};  // BMP rows are padded to 4 bytes
  // A 3-pixel 24-bit row holds 9 bytes padded to 12, so 100 such rows need 1200 bytes.
  const std::uint64_t needed = rowBytes * H;
  // A size field of 0 is allowed for uncompressed pictures: the rows tell the size.
  const std::uint64_t S = imageSize == 0 ? needed : imageSize;
  const std::size_t capacity = bits == 8 ? Pixels8Size : Pixels24Size;
  if (S < needed)
    fail("it announces " + std::to_string(S) + " bytes of pixel data, fewer than its " + std::to_string(W) + " x " +
         std::to_string(H) + " pixels need");
  // A size field larger than the rows need is accepted and read whole, as long as it fits the
  // buffer. Only outRow * H bytes of it are written.
  if (S > capacity)
    fail("it has " + std::to_string(S) + " bytes of pixel data; at most " + std::to_string(capacity) + " are converted");
  // dataOffset serves only this check. The reads go on from where the header read stopped, at byte
  // 54, through the palette and into the pixels.
  if (dataOffset + S > fileLength)
    fail("the file is shorter than the " + std::to_string(S) + " bytes of pixel data it announces");

  std::uint8_t* pixels = bits == 8 ? b.pixels8.get() : b.pixels24.get();
  b.paletteIn.fill(0);  // colours past those used stay black
  if (bmp->Read(b.paletteIn.data(), paletteSize) != paletteSize) fail("the file is shorter than its palette");
  if (bmp->Read(pixels, static_cast<std::size_t>(S)) != S) fail("the file is shorter than its pixel data");
  // BMP palette entries are blue, green, red and a spare byte, and the output keeps red, green,
  // blue. All 256 entries are converted even for 24 bits, where the palette is not written.
  for (std::size_t i = 0; i < 256; ++i) {
    b.paletteOut[i * 3 + 0] = b.paletteIn[i * 4 + 2];
    b.paletteOut[i * 3 + 1] = b.paletteIn[i * 4 + 1];
    b.paletteOut[i * 3 + 2] = b.paletteIn[i * 4 + 0];
  }

  const std::string tmpPath = temp + base + ".TMP";
  auto out = work.fs.Open(tmpPath, OpenMode::Write);
  const std::uint64_t outRow = W * bytesPerPixel;  // padding dropped
  std::uint8_t pictureHeader[12];
  // The header's data size counts the rows without padding: 3 x 2 pixels at 24 bits give 18.
  PutLE32(pictureHeader + 0, static_cast<std::uint32_t>(outRow * H));
  PutLE32(pictureHeader + 4, static_cast<std::uint32_t>(W));
  PutLE32(pictureHeader + 8, static_cast<std::uint32_t>(H));
  WriteAll(*out, pictureHeader, sizeof pictureHeader, tmpPath);
  // Top row first: the BMP keeps its rows bottom-up.
  for (std::uint64_t r = 0; r < H; ++r)
    WriteAll(*out, pixels + (H - 1 - r) * rowBytes, static_cast<std::size_t>(outRow), tmpPath);
  if (bits == 8) WriteAll(*out, b.paletteOut.data(), PaletteOutSize, tmpPath);
  out->Close();
  bmp->Close();

  // The BMP is deleted before the rename, so a failure in between leaves only the .TMP.
  work.fs.DeleteFile(bmpPath);
  work.fs.RenameFile(tmpPath, temp + base + ".PCX");
}
