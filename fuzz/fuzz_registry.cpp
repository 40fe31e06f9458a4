// The Wine registry files: WineRegistry over a crafted system.reg or user.reg in a prefix folder.
// Input: a flag byte, then fields (see FieldReader): the key path, a value name, the text to
// write, a second value name; the rest is the file. Flags: 0x01 user.reg (else system.reg);
// 0x02 the key is opened with create; 0x04 a string is written; 0x08 a DWORD is written; 0x10 the
// string and, under the second name, the DWORD are written as one group.
//
// Promises checked: reading any file gives values or nothing, never a crash; a write that fails
// throws InstallError and leaves the file byte for byte; a write that succeeds is read back by a
// fresh registry object as written, and another value of the key keeps its data; a group is
// read back whole.
#include "FuzzInputs.h"
#include "FuzzSupport.h"
#include "platform/WineRegistry.h"

namespace {

FuzzWorld& World() {
  static FuzzWorld world;
  return world;
}

// Texts the code page 1252 carries both ways: no NUL, none of the five unassigned bytes.
bool RoundTrips(const std::string& s) {
  for (unsigned char c : s)
    if (c == 0 || c == 0x81 || c == 0x8D || c == 0x8F || c == 0x90 || c == 0x9D) return false;
  return true;
}

bool Ascii(const std::string& s) {
  for (unsigned char c : s)
    if (c == 0 || c >= 0x80) return false;
  return true;
}

struct Read {
  std::optional<std::string> text;
  std::optional<std::uint32_t> dword;
  bool operator==(const Read&) const = default;
};

Read ReadValue(const std::string& prefix, RootKey root, const std::string& path, const std::string& name) {
  WineRegistry reg(prefix);
  auto key = reg.OpenKey(root, path, false);
  if (!key) return {};
  return {key->ReadString(name), key->ReadDword(name)};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FieldReader in(Bytes(data, size));
  const std::uint8_t flags = in.Byte();
  const std::string path = in.Field();
  const std::string name = in.Field();
  const std::string text = in.Field();
  const std::string other = in.Field();
  const std::string file = in.Rest();

  FuzzWorld& world = World();
  const std::filesystem::path prefix = world.sandbox.path() / "prefix";
  std::filesystem::remove_all(prefix);
  std::filesystem::create_directories(prefix);
  const RootKey root = (flags & 0x01) ? RootKey::CurrentUser : RootKey::LocalMachine;
  const std::filesystem::path host = prefix / ((flags & 0x01) ? "user.reg" : "system.reg");
  WriteHostFile(host, file);

  const std::uint32_t dword = static_cast<std::uint32_t>(std::hash<std::string>{}(text));
  if (flags & 0x10) {
    try {
      WineRegistry(prefix.string()).WriteValues(root, path, {{name, text}, {other, dword}});
    } catch (const InstallError&) {
      FUZZ_CHECK(ReadHostFile(host) == file, "a group that failed changed the file");
      return 0;
    }
    if (Ascii(name) && Ascii(other) && !SameTextAscii(name, other)) {
      if (RoundTrips(text))
        FUZZ_CHECK(ReadValue(prefix.string(), root, path, name).text == text,
                   "a string of a group reads back as something else");
      FUZZ_CHECK(ReadValue(prefix.string(), root, path, other).dword == dword,
                 "a DWORD of a group reads back as something else");
    }
    return 0;
  }

  const Read otherBefore = ReadValue(prefix.string(), root, path, other);
  WineRegistry reg(prefix.string());
  std::unique_ptr<RegistryKey> key;
  try {
    key = reg.OpenKey(root, path, (flags & 0x02) != 0);
  } catch (const InstallError&) {
    FUZZ_CHECK(ReadHostFile(host) == file, "a key that could not be made changed the file");
    return 0;
  }
  if (!key) return 0;
  (void)key->ReadString(name);
  (void)key->ReadDword(name);

  const bool writeString = (flags & 0x04) != 0;
  const bool writeDword = !writeString && (flags & 0x08) != 0;
  if (!writeString && !writeDword) return 0;
  const std::string before = ReadHostFile(host);
  try {
    if (writeString)
      key->WriteString(name, text);
    else
      key->WriteDword(name, dword);
  } catch (const InstallError&) {
    FUZZ_CHECK(ReadHostFile(host) == before, "a failed write changed the file");
    return 0;
  }
  const Read after = ReadValue(prefix.string(), root, path, name);
  if (writeString && RoundTrips(name) && RoundTrips(text))
    FUZZ_CHECK(after.text == text, "a written string reads back as something else");
  if (writeDword && RoundTrips(name)) FUZZ_CHECK(after.dword == dword, "a written DWORD reads back as something else");
  // Names match without regard to case, beyond ASCII too: only plain ASCII names are surely others.
  if (!SameTextAscii(other, name) && Ascii(other) && Ascii(name))
    FUZZ_CHECK(ReadValue(prefix.string(), root, path, other) == otherBefore, "a write changed another value");
  return 0;
}
