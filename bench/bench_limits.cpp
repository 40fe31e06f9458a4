// Resource limits: inputs that claim huge sizes or hold thousands of entries, each run in a forked
// child through the installer's own operations. Prints, for each case, how it ended (the result or
// the error text), the child's peak resident memory and its wall time. A case is run at two sizes
// where memory could follow the input: the peak should stay where it is.
//
//     build/bench/bench_limits
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/ActionScript.h"
#include "app/Installer.h"
#include "app/Packages.h"
#include "archives/LodFormat.h"
#include "archives/VidFormat.h"
#include "install/InstallWindow.h"
#include "platform/LinuxFileSystem.h"
#include "platform/WineRegistry.h"
#include "support/LodBuilder.h"
#include "support/NullPlatform.h"
#include "support/Rar4Writer.h"
#include "support/RarPackage.h"
#include "support/ScriptedScreen.h"
#include "support/TempDir.h"
#include "support/VidBuilder.h"

namespace fs = std::filesystem;

namespace {

// Runs body in a child; prints its outcome, peak RSS and time.
void RunCase(const std::string& name, const std::function<std::string()>& body) {
  // Flushed before the fork so that text still buffered in stdout is not copied into the child and
  // printed a second time.
  std::fflush(stdout);
  int out[2];
  // The pipe carries the case's outcome text from the child back to the parent.
  if (::pipe(out) != 0) throw std::runtime_error("pipe failed");
  // The clock starts before the fork, so the time covers the fork, the child's work and the
  // reading of its result.
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(out[0]);
    std::string text;
    try {
      // A thrown std::exception becomes "error: ..." text, so a refused input reads as an outcome.
      // Anything else thrown ends the child through std::terminate and shows as a signal.
      text = body();
    } catch (const std::exception& e) {
      text = std::string("error: ") + e.what();
    }
    (void)!::write(out[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(out[1]);
  // The parent reads until end of file before it waits for the child. A child whose text is larger
  // than the pipe's buffer would otherwise block in write while the parent blocks in wait4. End of
  // file comes when the child exits, because the parent has already closed its own write end.
  std::string text;
  char buf[4096];
  for (ssize_t r; (r = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(r));
  ::close(out[0]);
  int status = 0;
  // wait4 fills this with the usage of the reaped child only. On Linux ru_maxrss is in KiB, hence
  // the division by 1024 when printing.
  rusage ru{};
  ::wait4(pid, &status, 0, &ru);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // A child killed by a signal, for example by the kernel's out-of-memory killer, is reported as
  // crashed. Any text it wrote is kept after the signal number.
  if (WIFSIGNALED(status)) text = "CRASHED with signal " + std::to_string(WTERMSIG(status)) + (text.empty() ? "" : ": " + text);
  // Long outcomes are cut to 160 characters: 157 kept plus "...".
  if (text.size() > 160) text = text.substr(0, 157) + "...";
  std::printf("%-58s peak RSS %7.1f MiB  %7.2f s  %s\n", name.c_str(), static_cast<double>(ru.ru_maxrss) / 1024.0,
              seconds, text.c_str());
}

// A zlib stream of `size` zero bytes, made in pieces.
std::string DeflateZeros(std::uint64_t size) {
  // Level 9 deflate fed 1 MiB of zeros at a time, so making a 256 MiB stream never holds 256 MiB
  // of input.
  z_stream zs{};
  deflateInit(&zs, 9);
  std::vector<unsigned char> in(1 << 20, 0), out(1 << 20);
  std::string stream;
  std::uint64_t left = size;
  do {
    // The last piece may be short. For size 10 the only piece is 10 bytes and it is sent with
    // Z_FINISH. For size 0 the loop still runs once and finishes an empty stream.
    const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(left, in.size()));
    left -= piece;
    zs.next_in = in.data();
    zs.avail_in = static_cast<uInt>(piece);
    const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    // A full output buffer (avail_out == 0) means deflate may hold more, so it is called again
    // until it leaves room over.
    do {
      zs.next_out = out.data();
      zs.avail_out = static_cast<uInt>(out.size());
      deflate(&zs, flush);
      stream.append(reinterpret_cast<char*>(out.data()), out.size() - zs.avail_out);
    } while (zs.avail_out == 0);
  } while (left > 0);
  deflateEnd(&zs);
  return stream;
}

// Writes v little-endian at byte offset at; the string must already hold at + 4 bytes, since
// operator[] does not grow it. Example: 0xFFFFFFF0 becomes F0 FF FF FF.
void Put32(std::string& s, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i));
}

// A game below a temporary folder, and one installer run over it.
struct Game {
  // dir is declared first because members are built in declaration order, and every path below is
  // derived from dir.path().
  TempDir dir;
  fs::path game = dir.path() / "game";
  fs::path data = game / "Data";
  fs::path temp = dir.path() / "temp";
  fs::path prefix = dir.path() / "prefix";

  Game() {
    fs::create_directories(data);
    fs::create_directories(temp);
    fs::create_directories(prefix);
  }

  // One installer run over a Game. The members are built in the order shown, so ctx gets the file
  // system, registry, shell and screen already built, and win gets ctx.
  struct Run {
    LinuxFileSystem lfs{""};
    WineRegistry registry;
    NullShell shell;
    ScriptedScreen screen;
    Installer ctx{lfs, registry, shell, screen};
    TBulwixInstall win{ctx};
    // The Wine registry is rooted in the game's prefix folder.
    explicit Run(const Game& g) : registry(g.prefix.string()) {
      // The paths are turned into the installer's form with a trailing backslash because callers
      // join file names straight onto them, as in TempPath + "V3bitmap.txt".
      ctx.state.TempPath = lfs.FromHost(g.temp.string()) + "\\";
      ctx.state.GamePath() = lfs.FromHost(g.game.string()) + "\\";
      // Extracted members land in the temp folder, where InstallLod reads its list afterwards.
      ctx.RAR.TargetDir = ctx.state.TempPath;
    }
  };
};

// ---- Packages whose members claim huge sizes ----------------------------------------------------

// A RAR 4 package holding V3bitmap.txt and one stored member whose header claims other sizes than
// its data has; the header CRC is made right, so only the sizes lie.
std::string LyingPackage(std::uint32_t packedClaim, std::uint32_t unpackedClaim) {
  // Sixteen bytes, so that a claim of 16 in LyingPackage(16, 16) is the truth.
  const std::string content = "sixteen bytes!!!";
  std::string rar = Rar4Archive({{"V3bitmap.txt", "HUGE.TXT\r\n"}, {"HUGE.TXT", content}});
  // Marker (7), archive header (13), the list's header (7 + 25 + 12 name bytes) and data (10).
  const std::size_t header = 7 + 13 + (7 + 25 + 12) + 10;
  // In a RAR 4 file header, the packed size is at offset 7 and the unpacked size at offset 11. The
  // file header starts at 7 + 13 + 44 + 10 = 74.
  Put32(rar, header + 7, packedClaim);
  Put32(rar, header + 11, unpackedClaim);
  // The header's own size, little-endian at offsets 5 and 6, bounds the bytes its CRC covers.
  const std::size_t headSize = static_cast<unsigned char>(rar[header + 5]) | static_cast<unsigned char>(rar[header + 6]) << 8;
  // The RAR 4 header CRC is the low 16 bits of a CRC-32 taken over the header from its type byte
  // on. It is stored little-endian in the first two bytes.
  const auto crc = static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(rar.data() + header + 2), static_cast<uInt>(headSize - 2)));
  rar[header] = static_cast<char>(crc & 0xFF);
  rar[header + 1] = static_cast<char>((crc >> 8) & 0xFF);
  return rar;
}

// RAR 5 variable-length integers.
std::uint64_t GetVint(const std::string& s, std::size_t& at) {
  // Seven bits per byte, lowest group first; a clear high bit ends the number. Bytes 0x90 0x03
  // give 0x10 | 3 << 7 = 400. `at` is left after the last byte read, and the loop stops at the end
  // of the string.
  std::uint64_t v = 0;
  for (int shift = 0; at < s.size(); shift += 7) {
    const auto b = static_cast<unsigned char>(s[at++]);
    v |= static_cast<std::uint64_t>(b & 0x7F) << shift;
    if ((b & 0x80) == 0) break;
  }
  return v;
}

// The inverse of GetVint: 400 gives 0x90 then 0x03, and 0 gives a single zero byte.
std::string PutVint(std::uint64_t v) {
  std::string out;
  for (;; v >>= 7) {
    out += static_cast<char>((v & 0x7F) | (v >= 0x80 ? 0x80 : 0));
    if (v < 0x80) return out;
  }
}

// A RAR 5 package made by rar, whose header for the compressed member `name` then claims a
// dictionary of 128 KiB << log2Size (15: 4 GiB) and an unpacked size of `unpacked`; the header is
// rebuilt with its size and CRC made right.
std::string Rar5Claiming(const fs::path& folder, const std::string& name, int log2Size, std::uint64_t unpacked) {
  const fs::path archive = folder / "claims.rar";
  // -m5 and a 4 MB dictionary (-md4m) make rar compress the run of letters, so the header holds a
  // real dictionary size to replace.
  MakeRar(archive, {{"V3bitmap.txt", name + "\r\n"}, {name, std::string(100'000, 'a')}}, {"-m5", "-md4m"});
  const std::string rar = ReadHostFile(archive);
  std::size_t at = 8;  // after the signature
  // Each RAR 5 header starts with a 4-byte CRC-32 and a vint size that counts the bytes from the
  // type field on. A data area of dataSize bytes follows it when flag 2 is set.
  while (at + 4 < rar.size()) {
    const std::size_t start = at;
    std::size_t p = at + 4;
    const std::uint64_t headerSize = GetVint(rar, p);
    const std::size_t body = p;
    const std::uint64_t type = GetVint(rar, p);
    const std::uint64_t flags = GetVint(rar, p);
    // Flag 1 means an extra-area size is present; it is read only to step over it.
    if (flags & 1) GetVint(rar, p);
    const std::uint64_t dataSize = (flags & 2) ? GetVint(rar, p) : 0;
    // Type 2 is a file header: file flags, then the unpacked size, attributes, an optional 4-byte
    // time (file flag 2), an optional 4-byte CRC (file flag 4), the compression info, the host OS
    // and the name.
    if (type == 2) {
      const std::uint64_t fileFlags = GetVint(rar, p);
      const std::size_t sizeAt = p;
      GetVint(rar, p);
      const std::size_t sizeEnd = p;
      GetVint(rar, p);  // attributes
      if (fileFlags & 2) p += 4;
      if (fileFlags & 4) p += 4;
      const std::size_t infoAt = p;
      std::uint64_t info = GetVint(rar, p);
      const std::size_t infoEnd = p;
      GetVint(rar, p);  // host OS
      const std::uint64_t nameLength = GetVint(rar, p);
      // Only the named member, and only when bits 7 to 9 of the compression info (the method) are
      // not zero, that is, when it is compressed.
      if (rar.compare(p, nameLength, name) == 0 && ((info >> 7) & 7) != 0) {
        // Bits 10 to 13 (mask 0x3C00) hold N in a dictionary of 128 KiB << N; N = 15 gives 4 GiB.
        info = (info & ~std::uint64_t{0x3C00}) | static_cast<std::uint64_t>(log2Size) << 10;
        const std::size_t bodyEnd = body + headerSize;
        // New vints may be longer or shorter than the old ones, so the body is spliced together
        // again and its size encoded afresh.
        const std::string newBody = rar.substr(body, sizeAt - body) + PutVint(unpacked) +
                                    rar.substr(sizeEnd, infoAt - sizeEnd) + PutVint(info) +
                                    rar.substr(infoEnd, bodyEnd - infoEnd);
        const std::string header = PutVint(newBody.size()) + newBody;
        // The CRC covers the size vint and the body. Everything after the header, the member's
        // data included, is copied unchanged.
        const auto crc = static_cast<std::uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(header.data()), static_cast<uInt>(header.size())));
        std::string crcBytes(4, '\0');
        for (int i = 0; i < 4; ++i) crcBytes[static_cast<std::size_t>(i)] = static_cast<char>(crc >> (8 * i));
        return rar.substr(0, start) + crcBytes + header + rar.substr(bodyEnd);
      }
    }
    at = body + headerSize + dataSize;
  }
  // Reached when no compressed file header has that name.
  throw std::runtime_error("rar stored the member instead of compressing it");
}

std::string InstallFromPackage(const std::string& packageBytes) {
  Game g;
  // The game's archive starts with one member, so reading it back shows what the package added.
  WriteHostFile(g.data / "V3Bitmap.lod", BuildLod({{"GAME.TXT", "game"}}));
  const fs::path package = g.dir.path() / "huge.Yrn";
  WriteHostFile(package, packageBytes);
  Game::Run run(g);
  run.ctx.RAR.ArchiveName = run.lfs.FromHost(package.string());
  // Only the list file is extracted here; InstallLod then reads the names in it, HUGE.TXT.
  run.ctx.RAR.FilesToExtract.Add("V3bitmap.txt");
  run.ctx.RAR.ExtractArchive();
  // Emptied after the first extraction, so later steps start with no names left in it.
  run.ctx.RAR.FilesToExtract.Clear();
  run.win.InstallLod(run.ctx.state.TempPath + "V3bitmap.txt");
  run.win.AddToLoD(run.ctx.state.GamePath() + "Data\\V3Bitmap.lod");
  const std::string lod = ReadHostFile(g.data / "V3Bitmap.lod");
  std::string members;
  // Each record's name and the size of its content as read back; this reveals whether the claimed
  // sizes were written.
  for (const auto& r : ReadLod(lod).records)
    members += " " + r.name + "(" + std::to_string(LodMemberContent(lod, r).size()) + " bytes)";
  return "no error; archive members:" + members;
}

// ---- EXTR from a LOD whose directory claims huge sizes -------------------------------------------

// Runs one EXTR line on a V3Bitmap.lod holding a single record; reports the extracted file's size.
std::string Extract(const std::string& lodBytes) {
  Game g;
  WriteHostFile(g.data / "V3Bitmap.lod", lodBytes);
  // A one-line script: the [INSTALL] section holds a single EXTR of BIG.DEF from the game's
  // V3Bitmap.lod, and a blank line ends the section.
  WriteHostFile(g.temp / "action.txt", "[INSTALL]\r\nEXTR \"V3Bitmap.lod\" \"BIG.DEF\"\r\n\r\n");
  Game::Run run(g);
  ActionList(run.ctx);
  const fs::path out = g.temp / "BIG.DEF";
  // The outcome is judged by what appears in the temp folder.
  if (!fs::exists(out)) return "no error; nothing extracted";
  return "extracted " + std::to_string(fs::file_size(out)) + " bytes";
}

// One record BIG.DEF at the data start with the given fields and data.
std::string OneRecordLod(std::uint32_t size, std::uint32_t storedSize, const std::string& dataBytes) {
  // Built with empty content, so the record's data starts at the end of the built archive and
  // dataBytes can be appended there.
  std::string lod = BuildLod({{"BIG.DEF", "", false}});
  Put32(lod, LodHeaderSize + LodSizeOffset, size);
  // The case "stored record" passes 0 here, and the compressed cases pass the stream's length.
  Put32(lod, LodHeaderSize + LodStoredSizeOffset, storedSize);
  return lod + dataBytes;
}

// ---- Thousands of entries -------------------------------------------------------------------------

std::string AddManyToLod(int members) {
  Game g;
  WriteHostFile(g.data / "V3Bitmap.lod", BuildLod({{"GAME.TXT", "game"}}));
  Game::Run run(g);
  for (int i = 0; i < members; ++i) {
    char name[16];
    // Names M00000.TXT to M29999.TXT fit the 16-byte buffer (10 characters and the terminator).
    std::snprintf(name, sizeof name, "M%05d.TXT", i);
    WriteHostFile(g.temp / name, "member " + std::to_string(i));
    run.win.ListBox3.Items.Add(name);
  }
  run.win.AddToLoD(run.ctx.state.GamePath() + "Data\\V3Bitmap.lod");
  const std::string lod = ReadHostFile(g.data / "V3Bitmap.lod");
  std::size_t ok = 0;
  // Counts the records whose content starts with "member ". GAME.TXT holds "game" and is not
  // counted, so a full add gives members here and members + 1 records.
  for (const auto& r : ReadLod(lod).records) ok += LodMemberContent(lod, r).rfind("member ", 0) == 0 ? 1 : 0;
  return "archive holds " + std::to_string(ReadLod(lod).entryCount) + " records, " + std::to_string(ok) + " added ones read back";
}

std::string MergeIntoLargeVid(int entries) {
  Game g;
  std::vector<VidMember> old;
  // Seven-digit names from V100000.BIK, each with 200 bytes of data.
  for (int i = 0; i < entries; ++i) old.push_back({"V" + std::to_string(100000 + i) + ".BIK", std::string(200, 'v')});
  WriteHostFile(g.data / "Video.vid", BuildVid(old));
  // Drops the member strings before the installer runs.
  old.clear();
  const fs::path package = g.dir.path() / "videos.Yrn";
  WriteRar4(package, {{"new.bik", std::string(5000, 'n')}});
  WriteHostFile(g.temp / "video.txt", "new.bik\r\n");
  Game::Run run(g);
  run.ctx.RAR.ArchiveName = run.lfs.FromHost(package.string());
  run.win.AddtoViD(run.ctx.state.GamePath() + "Data\\video.vid");
  return "archive holds " + std::to_string(ReadVid(ReadHostFile(g.data / "Video.vid")).size()) + " entries";
}

// ---- Long action scripts --------------------------------------------------------------------------

std::string RunScript(const std::string& script, int registryValues) {
  Game g;
  // A minimal Wine registry file in the prefix, so the [REGEDIT] values have a file to go into.
  WriteHostFile(g.prefix / "system.reg", "WINE REGISTRY Version 2\n;; All keys relative to REGISTRY\\\\Machine\n\n#arch=win32\n");
  WriteHostFile(g.temp / "action.txt", script);
  Game::Run run(g);
  ActionList(run.ctx);
  std::size_t folders = 0;
  // Counts folders directly under the game folder, Data among them.
  for (const auto& e : fs::directory_iterator(g.game)) folders += e.is_directory() ? 1 : 0;
  std::string result = std::to_string(run.ctx.state.InstallLog.Count()) + " log lines, " + std::to_string(folders) +
                       " folders in the game";
  if (registryValues > 0) {
    auto key = run.registry.OpenKey(RootKey::LocalMachine, "Software\\Bench", false);
    // Only the last value written is read back; if the key is absent this is empty too and the
    // result says MISSING.
    const auto last = key ? key->ReadString("V" + std::to_string(registryValues - 1)) : std::nullopt;
    result += last ? ", last registry value read back" : ", LAST REGISTRY VALUE MISSING";
  }
  return result;
}

// [INSTALL] lines making and removing folders and deleting missing files; then registry values.
std::string Script(int lines, int registryValues) {
  std::string s = "[INSTALL]\r\n";
  for (int i = 0; i < lines; ++i) {
    // Groups of three lines share a number: i = 0, 1, 2 make, delete in and remove D0. With 1,000
    // lines the last one (i = 999) is a lone MDIR of D333, which stays.
    const std::string n = std::to_string(i / 3);
    switch (i % 3) {
      case 0: s += "MDIR \"D" + n + "\" W \"\"\r\n"; break;
      case 1: s += "DELL \"none" + n + ".txt\" W \"\"\r\n"; break;
      default: s += "RDIR \"D" + n + "\" W \"\"\r\n"; break;
    }
  }
  // A blank line closes the [INSTALL] section.
  s += "\r\n";
  if (registryValues > 0) {
    s += "[REGEDIT]\r\nSoftware\\Bench\r\n";
    for (int i = 0; i < registryValues; ++i) s += "\"V" + std::to_string(i) + "\"=\"value " + std::to_string(i) + "\"\r\n";
    s += "\r\n";
  }
  return s;
}

void WriteBlankLines(const fs::path& file, int mib) {
  std::ofstream out(file, std::ios::binary);
  // The block only supplies the size: crlf becomes 524,288 CR LF pairs, which is 1 MiB. So 4 MiB
  // is 2,097,152 empty lines.
  const std::string block(1 << 20, '\n');
  std::string crlf;
  for (std::size_t i = 0; i < block.size() / 2; ++i) crlf += "\r\n";
  for (int i = 0; i < mib; ++i) out << crlf;
}

// Writes before, one line of `bytes` letters, then after; a piece at a time, so that making it costs
// the process nothing.
void WriteLongLine(const fs::path& file, const std::string& before, std::uint64_t bytes, const std::string& after) {
  std::ofstream out(file, std::ios::binary);
  out << before;
  // Written 1 MiB at a time. For 30,000,000 bytes that is 28 full pieces and one of 639,872 bytes.
  const std::string piece(1 << 20, 'x');
  for (std::uint64_t left = bytes; left > 0;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, piece.size()));
    out.write(piece.data(), static_cast<std::streamsize>(n));
    left -= n;
  }
  out << after;
}

}  // namespace

int main() {
  std::printf("Each case in a forked child; peak RSS is the child's (getrusage of the reaped child).\n\n");
  // A child doing nothing: its peak is the floor to subtract from every other case.
  RunCase("baseline: a child that only returns", [] { return std::string("ok"); });

  std::printf("\nPackages whose members claim huge sizes (RAR 4, stored, 16 bytes of data):\n");
  // Packed size told truly (16), unpacked claimed near 4 GiB; the next two cases lie about the
  // packed size alone and then both.
  RunCase("member claims 4 GiB unpacked", [] { return InstallFromPackage(LyingPackage(16, 0xFFFFFFFFu)); });
  RunCase("member claims 4 GiB packed", [] { return InstallFromPackage(LyingPackage(0xFFFFFFF0u, 16)); });
  RunCase("member claims 4 GiB packed and unpacked",
          [] { return InstallFromPackage(LyingPackage(0xFFFFFFF0u, 0xFFFFFFFFu)); });
  std::printf("\nA compressed RAR 5 member of 100,000 bytes whose header claims a dictionary and a size:\n");
  struct Claim {
    int log2;
    std::uint64_t size;
  };
  // Log2 5 is the real 4 MiB dictionary at the true size. 13 gives 1 GiB, at the true size and
  // then at 1 GiB claimed. 15 gives 4 GiB with a 4 GiB size.
  for (const Claim c : {Claim{5, 100'000}, Claim{13, 100'000}, Claim{13, 1ull << 30}, Claim{15, 0xFFFFFFFFull}}) {
    // 128 << log2 is the size in KiB, so the shift by 10 gives MiB: 5 gives 4, 13 gives 1,024 and
    // 15 gives 4,096.
    RunCase("dictionary " + std::to_string(128u << c.log2 >> 10) + " MiB, size " + std::to_string(c.size), [c] {
      TempDir folder;
      return InstallFromPackage(Rar5Claiming(folder.path(), "HUGE.TXT", c.log2, c.size));
    });
  }
  RunCase("member whose data fails its CRC", [] {
    std::string rar = LyingPackage(16, 16);
    // Flipping one bit leaves every size and header CRC right; only the data check can catch it.
    rar[rar.size() - 7 - 1] ^= 1;  // the member's last data byte, before the end block
    return InstallFromPackage(rar);
  });

  std::printf("\nEXTR from a LOD whose directory claims huge sizes:\n");
  // A stored size of 0 marks the record as stored, with its 10 bytes read as they are.
  RunCase("stored record claims 4 GiB, has 10 bytes", [] { return Extract(OneRecordLod(0xFFFFFFF0u, 0, "ten bytes!")); });
  RunCase("compressed record claims 4 GiB, stream of 10 bytes", [] {
    const std::string stream = DeflateZeros(10);
    return Extract(OneRecordLod(0xFFFFFFF0u, static_cast<std::uint32_t>(stream.size()), stream));
  });
  RunCase("compressed record claims 10 bytes, stream of 64 MiB", [] {
    // 64 MiB of zeros deflates to a stream of tens of KiB, while the record claims a content of 10
    // bytes.
    const std::string stream = DeflateZeros(64u << 20);
    return Extract(OneRecordLod(10, static_cast<std::uint32_t>(stream.size()), stream));
  });
  for (std::uint64_t mib : {64u, 256u}) {
    RunCase("compressed record of " + std::to_string(mib) + " MiB of zeros, true sizes", [mib] {
      std::string stream = DeflateZeros(mib << 20);
      // 256 << 20 is 268,435,456, which still fits the 32-bit size field.
      std::string lod = OneRecordLod(static_cast<std::uint32_t>(mib << 20), static_cast<std::uint32_t>(stream.size()), stream);
      // The stream is released, so during extraction only the copy inside lod remains in the
      // child.
      stream.clear();
      stream.shrink_to_fit();
      return Extract(lod);
    });
  }

  std::printf("\nArchives with thousands of tiny entries:\n");
  // Sizes ten times apart: a peak that grows with them follows the entry count.
  for (int n : {500, 5'000}) RunCase("LOD: " + std::to_string(n) + " members added at once", [n] { return AddManyToLod(n); });
  for (int n : {300, 3'000, 30'000}) RunCase("VID: " + std::to_string(n) + " entries and one new", [n] { return MergeIntoLargeVid(n); });

  // The count and a directory of that many empty records fit in the file (a sparse one): every
  // record is refused, the first one already.
  for (std::uint32_t n : {200'000u, 20'000'000u}) {
    RunCase("VID whose count claims " + std::to_string(n) + " entries", [n] {
      Game g;
      {
        std::ofstream vid(g.data / "Video.vid", std::ios::binary);
        // The count is stored little-endian in the first four bytes.
        const char count[4] = {static_cast<char>(n), static_cast<char>(n >> 8), static_cast<char>(n >> 16),
                               static_cast<char>(n >> 24)};
        vid.write(count, 4);
      }
      // Extending the file fills it with zeros, so the directory's records are all empty.
      fs::resize_file(g.data / "Video.vid", VidDataStart(n) + 16);
      WriteHostFile(g.temp / "video.txt", "new.bik\r\n");
      Game::Run run(g);
      run.win.AddtoViD(run.ctx.state.GamePath() + "Data\\video.vid");
      return std::string("no error");
    });
  }

  std::printf("\nLong action scripts:\n");
  for (int n : {1'000, 10'000})
    RunCase("script of " + std::to_string(n) + " [INSTALL] lines", [n] { return RunScript(Script(n, 0), 0); });
  for (int n : {100, 1'000})
    RunCase("script with " + std::to_string(n) + " [REGEDIT] values", [n] { return RunScript(Script(3, n), n); });
  // Lines of 1 KiB that name no command: each leaves one short log line and nothing else.
  for (int mib : {16, 128}) {
    RunCase("script of " + std::to_string(mib) + " MiB in 1 KiB comment lines", [mib] {
      Game g;
      {
        std::ofstream script(g.temp / "action.txt", std::ios::binary);
        script << "[INSTALL]\r\n";
        // "REM " (4 bytes), 1,018 dashes and CR LF make 1,024 bytes; mib * 1,024 lines give mib
        // MiB, so 16,384 lines for 16.
        const std::string line = "REM " + std::string(1020 - 2, '-') + "\r\n";
        for (int i = 0; i < mib * 1024; ++i) script << line;
        script << "\r\n";
      }
      Game::Run run(g);
      ActionList(run.ctx);
      return std::to_string(run.ctx.state.InstallLog.Count()) + " log lines";
    });
  }

  // Lines of 3 bytes naming no command: each still leaves its line in the install log, which the
  // run keeps whole until it is saved.
  for (int mib : {1, 4}) {
    RunCase("script of " + std::to_string(mib) + " MiB in 3-byte comment lines", [mib] {
      Game g;
      {
        std::ofstream script(g.temp / "action.txt", std::ios::binary);
        script << "[INSTALL]\r\n";
        // 1 MiB / 3 gives 349,525 lines and 4 MiB gives 1,398,101, each "R" followed by CR LF.
        for (int i = 0; i < mib * (1 << 20) / 3; ++i) script << "R\r\n";
        script << "\r\n";
      }
      Game::Run run(g);
      ActionList(run.ctx);
      return std::to_string(run.ctx.state.InstallLog.Count()) + " log lines";
    });
  }

  std::printf("\nControl files of blank lines (CR LF only):\n");
  for (int mib : {4, 32}) {
    RunCase("LOD add list of " + std::to_string(mib) + " MiB", [mib] {
      Game g;
      WriteHostFile(g.data / "V3Bitmap.lod", BuildLod({{"GAME.TXT", "game"}}));
      WriteBlankLines(g.temp / "V3bitmap.txt", mib);
      const fs::path package = g.dir.path() / "p.Yrn";
      WriteRar4(package, {{"A.TXT", "a"}});
      Game::Run run(g);
      run.ctx.RAR.ArchiveName = run.lfs.FromHost(package.string());
      run.win.InstallLod(run.ctx.state.TempPath + "V3bitmap.txt");
      return std::to_string(run.win.ListBox3.Items.Count()) + " names listed";
    });
  }
  for (int mib : {4, 32}) {
    RunCase("video list of " + std::to_string(mib) + " MiB", [mib] {
      Game g;
      WriteHostFile(g.data / "Video.vid", BuildVid({{"A.BIK", "a"}}));
      WriteBlankLines(g.temp / "video.txt", mib);
      const fs::path package = g.dir.path() / "p.Yrn";
      WriteRar4(package, {{"B.BIK", "b"}});
      Game::Run run(g);
      run.ctx.RAR.ArchiveName = run.lfs.FromHost(package.string());
      run.win.AddtoViD(run.ctx.state.GamePath() + "Data\\video.vid");
      return "archive holds " + std::to_string(ReadVid(ReadHostFile(g.data / "Video.vid")).size()) + " entries";
    });
  }
  for (int mib : {4, 32}) {
    // The package is made here, so that only the installer's reading counts in the child's peak.
    Game g;
    const fs::path package = g.dir.path() / "p.Yrn";
    {
      const fs::path blank = g.dir.path() / "blank.txt";
      WriteBlankLines(blank, mib);
      // The information file is a [GeneralName] and a [WhatAboutVrotAbout] section with the blank
      // lines between them.
      WriteRar4(package, {{"inform.txt", "[GeneralName]\r\nBig\r\n" + ReadHostFile(blank) + "[WhatAboutVrotAbout]\r\nAbout\r\n"}});
      fs::remove(blank);
    }
    RunCase("information file of " + std::to_string(mib) + " MiB", [&g, &package] {
      Game::Run run(g);
      // The package table is filled from index 1, with the count set to 1 to match.
      run.ctx.state.PackageTable.PackageCount = 1;
      run.ctx.state.PackageTable.PackageFile[1] = run.lfs.FromHost(package.string());
      const bool ok = ExtractInfoResFile(run.ctx);
      return std::string(ok ? "read: " : "refused: ") + run.ctx.state.PackageTable.PackageTitle[1].str() + ", " +
             run.ctx.state.PackageTable.PackageAbout[1].str();
    });
  }

  // One line far longer than any text has (a line past 64 KiB is refused): the peak should stay
  // the same at both lengths.
  std::printf("\nOne long line in a text the installer reads:\n");
  for (const std::uint64_t line : {30'000'000ull, 300'000'000ull}) {
    // Decimal megabytes: 30,000,000 gives "30 MB".
    const std::string size = std::to_string(line / 1'000'000) + " MB";
    {
      // The package is made here, with rar, so that only the installer's reading counts in the child.
      Game g;
      const fs::path source = g.dir.path() / "source";
      fs::create_directories(source);
      WriteLongLine(source / "inform.txt", "[GeneralName]\r\n", line, "\r\n[WhatAboutVrotAbout]\r\nAbout\r\n");
      const fs::path package = g.dir.path() / "p.Yrn";
      std::string out;
      // -ma5 makes a RAR 5 archive and -m5 compresses hardest, so a line of one repeated letter
      // makes a package far smaller than the file it unpacks to. The run is in the source folder,
      // so the member's stored name is plain inform.txt. A failure here ends the whole bench.
      if (RunProgram({"rar", "a", "-idq", "-y", "-ma5", "-m5", package.string(), "inform.txt"}, source, &out) != 0)
        throw std::runtime_error("rar failed: " + out);
      // Removed at once, so the source file does not stay on the disk while the case runs.
      fs::remove_all(source);
      RunCase("information file, " + size + ", in a package of " + std::to_string(fs::file_size(package) / 1024) +
                  " KiB",
              [&g, &package] {
                Game::Run run(g);
                run.ctx.state.MessageTable = DefaultMessageTable();
                run.ctx.state.PackageTable.PackageCount = 1;
                run.ctx.state.PackageTable.PackageFile[1] = run.lfs.FromHost(package.string());
                const bool ok = ExtractInfoResFile(run.ctx);
                const auto log = run.ctx.state.InstallLog.Lines();
                // The last install log line carries the installer's own account of the refusal or
                // success.
                return std::string(ok ? "read: " : "refused: ") + (log.empty() ? "" : log.back());
              });
    }
    RunCase("action script, " + size, [line] {
      Game g;
      // The [INSTALL] section holds one line of letters and then the blank line that ends it.
      WriteLongLine(g.temp / "action.txt", "[INSTALL]\r\n", line, "\r\n\r\n");
      Game::Run run(g);
      ActionList(run.ctx);
      return std::to_string(run.ctx.state.InstallLog.Count()) + " log lines";
    });
    RunCase("LOD add list, " + size, [line] {
      Game g;
      WriteHostFile(g.data / "V3Bitmap.lod", BuildLod({{"GAME.TXT", "game"}}));
      // The add list is a single line of letters.
      WriteLongLine(g.temp / "V3bitmap.txt", "", line, "\r\n");
      const fs::path package = g.dir.path() / "p.Yrn";
      WriteRar4(package, {{"A.TXT", "a"}});
      Game::Run run(g);
      run.ctx.RAR.ArchiveName = run.lfs.FromHost(package.string());
      run.win.InstallLod(run.ctx.state.TempPath + "V3bitmap.txt");
      return std::to_string(run.win.ListBox3.Items.Count()) + " names listed";
    });
  }
  return 0;
}
