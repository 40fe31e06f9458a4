#include "rar/RarComponent.h"
#include "rar/MemberPlaces.h"

#include <locale.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <filesystem>
#include <iterator>
#include <map>
#include <memory>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/Codepage.h"
#include "platform/FileSystem.h"
#include "platform/InstallError.h"
#include "rar/LibraryCtype.h"

namespace {

// The instance whose operation is running: the library's callbacks carry no context.
TRAR* CurrentRAR = nullptr;

// The code page the installer's texts are in; only the Linux adapter knows it.
int CodePageOf(const FileSystem& fs) { return AnsiCodePageOf(fs); }

template <std::size_t N>
std::string FieldText(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}

template <std::size_t N>
std::wstring_view FieldText(const wchar_t (&field)[N]) {
  return std::wstring_view(field, wcsnlen(field, N));
}

// The library's wide texts are UTF-32; encoded here, so that no locale takes part.
std::string WideToUtf8(std::wstring_view wide) {
  std::string out;
  for (const wchar_t w : wide) {
    auto c = static_cast<std::uint32_t>(w);
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    out += EncodeUtf8(static_cast<char32_t>(c));
  }
  return out;
}

// Where the library keeps the bytes of an 8-bit name it could not decode: a mark before the first
// one, then each byte at this offset.
constexpr wchar_t kMappedNameMark = 0xFFFE;
constexpr std::uint32_t kMappedByteBase = 0xE000;

bool IsUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto lead = static_cast<unsigned char>(s[i]);
    const std::size_t len = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += len;
  }
  return true;
}

// The member name in UTF-8. A RAR 4 header without a Unicode name holds the archiver's 8-bit
// bytes, which the library hands over mapped: archivers for DOS and Windows wrote them in the
// OEM code page of their locale, those for Unix in the host's character set (taken as UTF-8
// when the bytes are valid UTF-8, else as the installer's code page).
std::string MemberNameUtf8(std::wstring_view wide, unsigned int hostOS, int codePage) {
  if (wide.find(kMappedNameMark) == std::wstring_view::npos) return WideToUtf8(wide);
  std::string bytes;
  for (const wchar_t w : wide) {
    const auto c = static_cast<std::uint32_t>(w);
    if (w == kMappedNameMark) continue;
    if (c >= kMappedByteBase + 0x80 && c <= kMappedByteBase + 0xFF)
      bytes += static_cast<char>(c - kMappedByteBase);
    else
      bytes += WideToUtf8(std::wstring_view(&w, 1));  // decoded by the library: its bytes again
  }
  constexpr unsigned int kHostUnix = 3;
  if (hostOS < kHostUnix) return AnsiToUtf8(bytes, OemCodePageFor(codePage));
  return IsUtf8(bytes) ? bytes : AnsiToUtf8(bytes, codePage);
}

// Stores a UTF-8 text in a wide field, cut to fit with its terminating zero; a byte that starts no
// valid sequence stands for itself.
template <std::size_t N>
void SetField(wchar_t (&field)[N], std::string_view utf8) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < utf8.size() && n + 1 < N;) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    const std::size_t len = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 0;
    bool valid = len != 0 && i + len <= utf8.size();
    std::uint32_t c = len <= 1 ? lead : lead & (0x7Fu >> len);
    for (std::size_t k = 1; valid && k < len; ++k) {
      const auto next = static_cast<unsigned char>(utf8[i + k]);
      valid = (next & 0xC0) == 0x80;
      c = (c << 6) | (next & 0x3Fu);
    }
    if (!valid) {
      c = lead;
      i += 1;
    } else {
      i += len;
    }
    field[n++] = static_cast<wchar_t>(c);
  }
  std::fill(field + n, field + N, L'\0');
}

// Stores a text in a fixed name field of the header, cut to fit with its terminating zero.
template <std::size_t N>
void SetField(char (&field)[N], const std::string& text) {
  const std::size_t n = std::min(text.size(), N - 1);
  std::memcpy(field, text.data(), n);
  std::memset(field + n, 0, N - n);
}

// A member name that stays inside the folder it is extracted into: relative, no drive, no "..".
bool StaysInside(const std::string& name) {
  if (name.empty() || name[0] == '\\') return false;
  const unsigned char first = static_cast<unsigned char>(name[0]);
  if (name.size() >= 2 && name[1] == ':' && ((first | 0x20) >= 'a' && (first | 0x20) <= 'z')) return false;
  bool anyElement = false;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find('\\', start);
    if (end == std::string::npos) end = name.size();
    const std::string_view element(name.data() + start, end - start);
    if (element == "..") return false;
    if (!element.empty() && element != ".") anyElement = true;
    start = end + 1;
  }
  return anyElement;
}

bool IsBelow(const std::string& path, const std::string& folder) {
  if (folder == "/") return path.size() > 1 && path[0] == '/';
  return path.size() > folder.size() + 1 && path.compare(0, folder.size(), folder) == 0 &&
         path[folder.size()] == '/';
}

// Where a file member is unpacked before it replaces its destination: a hidden name beside it, in
// the same folder so that the replacement is one rename. Empty when the name would grow too long.
std::string PartName(const std::string& destination) {
  const std::size_t slash = destination.rfind('/');
  const std::string name = destination.substr(slash + 1);
  if (slash == std::string::npos || name.size() > 200) return {};
  return destination.substr(0, slash + 1) + "." + name + ".part";
}

// A member stored as a hard link to, or a copy of, an earlier member: the library would make it
// from a file of that name below the process's current folder, wherever that is.
bool IsCopyOfMember(const RARHeaderDataEx& header) {
  constexpr unsigned int kHardLink = 4, kFileCopy = 5;
  return header.RedirType == kHardLink || header.RedirType == kFileCopy;
}

// A member stored as a symbolic link (or a Windows link or junction).
constexpr unsigned int kUnixLink = 1, kWindowsLink = 2, kJunction = 3;
bool IsLinkMember(const RARHeaderDataEx& header) {
  return header.RedirType == kUnixLink || header.RedirType == kWindowsLink || header.RedirType == kJunction;
}

// Unpacks the file member named target (the library's form of its name) into path, through a
// handle of its own, so that the member a link points to is read whether or not it was selected.
// Returns a library code: ERAR_EREFERENCE when the archive holds no such file member.
int ExtractMemberInto(const std::string& hostArchive, std::wstring_view target, const std::string& path,
                      const std::string& password) {
  auto header = std::make_unique<RARHeaderDataEx>();
  std::vector<wchar_t> redirName(1024);
  std::string arcName = hostArchive;
  RAROpenArchiveDataEx open{};
  open.ArcName = arcName.data();
  open.OpenMode = RAR_OM_EXTRACT;
  void* const h = RAROpenArchiveEx(&open);
  if (open.OpenResult != 0) {
    if (h != nullptr) RARCloseArchive(h);
    return static_cast<int>(open.OpenResult);
  }
  if (!password.empty()) {
    std::string text = password;
    RARSetPassword(h, text.data());
  }
  int code = ERAR_EREFERENCE;
  for (;;) {
    std::memset(header.get(), 0, sizeof *header);
    header->RedirName = redirName.data();
    header->RedirNameSize = static_cast<unsigned int>(redirName.size());
    const int read = RARReadHeaderEx(h, header.get());
    if (read != 0) {
      if (read != ERAR_END_ARCHIVE) code = read;
      break;
    }
    const bool found = FieldText(header->FileNameW) == target && header->RedirType == 0 &&
                       (header->Flags & RHDF_DIRECTORY) == 0;
    std::string destination = path;
    const int step = found ? RARProcessFile(h, RAR_EXTRACT, nullptr, destination.data())
                           : RARProcessFile(h, RAR_SKIP, nullptr, nullptr);
    if (found || step != 0) {
      code = step;
      break;
    }
  }
  RARCloseArchive(h);
  return code;
}

// What tells one state of a package file from another.
struct FileIdentity {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  std::int64_t mtimeNs = 0;
  std::int64_t ctimeNs = 0;
  bool operator==(const FileIdentity&) const = default;
};

std::optional<FileIdentity> IdentityOf(const std::string& host) {
  struct stat st {};
  if (host.empty() || ::stat(host.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const auto ns = [](const timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; };
  return FileIdentity{st.st_dev, st.st_ino, st.st_size, ns(st.st_mtim), ns(st.st_ctim)};
}

// The member names of an archive whose headers were all read without an error, upper-cased, in
// order (empty for a name the library cut). While the file is unchanged, a walk for a selection
// ends after the last selected member: the headers after it would only be stepped over. Kept for
// plain archives only (not solid, not a volume set, headers not encrypted), where stepping over a
// member reads no data and raises no handler.
struct HeaderIndex {
  FileIdentity identity;
  int codePage = 0;
  std::vector<std::string> upperNames;
};

// Shared: a walk keeps the index it follows even if another operation drops it meanwhile.
std::map<std::string, std::shared_ptr<const HeaderIndex>>& HeaderIndexes() {
  static std::map<std::string, std::shared_ptr<const HeaderIndex>> indexes;
  return indexes;
}

constexpr unsigned int kUnindexedArchive = ROADF_VOLUME | ROADF_SOLID | ROADF_ENCHEADERS;

// The index of the archive at host as it is now, or null.
std::shared_ptr<const HeaderIndex> FindHeaderIndex(const std::string& host, const std::optional<FileIdentity>& identity,
                                                   int codePage) {
  if (!identity) return nullptr;
  const auto it = HeaderIndexes().find(host);
  if (it == HeaderIndexes().end()) return nullptr;
  if (it->second->identity != *identity || it->second->codePage != codePage) {
    HeaderIndexes().erase(it);
    return nullptr;
  }
  return it->second;
}

// Kept only for a file last written a while ago: the file system's clock is coarse, and a file
// written again within the same tick would keep its identity.
void KeepHeaderIndex(const std::string& host, const FileIdentity& identity, int codePage, std::vector<std::string> names) {
  constexpr std::int64_t kSettledNs = 2'000'000'000;
  timespec now{};
  if (::clock_gettime(CLOCK_REALTIME, &now) != 0 ||
      identity.mtimeNs > static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec - kSettledNs)
    return;
  constexpr std::size_t kMaxIndexes = 64;
  auto& indexes = HeaderIndexes();
  if (indexes.size() >= kMaxIndexes && indexes.find(host) == indexes.end()) indexes.clear();
  indexes[host] = std::make_shared<const HeaderIndex>(HeaderIndex{identity, codePage, std::move(names)});
}

}  // namespace

// Callbacks handed to the library; they reach the running instance through CurrentRAR. A handler's
// exception must not unwind through the library: it is kept, the library is told to cancel, and
// the operation rethrows it once the library call has returned.
struct RarCallbacks {
  static int ProcessData(unsigned char* addr, int size) {
    TRAR* rar = CurrentRAR;
    if (rar == nullptr || !rar->OnProcessData) return 1;
    try {
      rar->BytesProcessed += static_cast<std::uint32_t>(size);
      return rar->OnProcessData(*rar, addr, size, static_cast<std::int32_t>(rar->BytesProcessed));
    } catch (...) {
      rar->callbackError_ = std::current_exception();
      return -1;
    }
  }

  static int ChangeVolume(char* arcName, int mode) {
    TRAR* rar = CurrentRAR;
    if (rar == nullptr || !rar->OnVolumeChange) return -1;
    try {
      std::string name = arcName != nullptr ? arcName : "";
      try {
        name = rar->fs_.FromHost(name);
      } catch (const InstallError&) {
        // keep the host name
      }
      return rar->OnVolumeChange(*rar, name.c_str(), mode);
    } catch (...) {
      rar->callbackError_ = std::current_exception();
      return -1;
    }
  }
};

// One running operation: the current instance, the library's character type and the archive
// handle, all given back when the operation ends, however it ends.
class TRAR::Operation {
 public:
  explicit Operation(TRAR& rar) : rar_(rar), previous_(CurrentRAR) {
    CurrentRAR = &rar;
    rar.callbackError_ = nullptr;
    rar.volumeHost_.reset();  // the code page or the links may have changed since the last one
    if (const locale_t loc = Utf8Ctype(); loc != static_cast<locale_t>(0)) oldLocale_ = uselocale(loc);
  }
  ~Operation() {
    Close();
    if (oldLocale_ != static_cast<locale_t>(0)) uselocale(oldLocale_);
    CurrentRAR = previous_;
  }
  Operation(const Operation&) = delete;
  Operation& operator=(const Operation&) = delete;

  // Opens the archive; the open record keeps the result and the archive comment's state.
  void Open(std::string hostName, unsigned int mode, RAROpenArchiveDataEx& data) {
    hostName_ = std::move(hostName);
    data = {};
    data.ArcName = hostName_.data();
    data.OpenMode = mode;
    data.CmtBuf = rar_.commentBuffer_;
    data.CmtBufSize = CommentBufferSize;
    handle_ = RAROpenArchiveEx(&data);
    // Read with a character type that decodes no 8-bit byte, the library maps every byte of an
    // 8-bit name and none can pass for UTF-8. Not for a volume set at a non-ASCII path: the next
    // volume is opened while a header is read, and its name must cross in UTF-8.
    const bool asciiPath = std::all_of(hostName_.begin(), hostName_.end(),
                                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    byteCtype_ = (data.Flags & ROADF_VOLUME) == 0 || asciiPath;
  }

  // Reads the next member header into header, whose name fields the library fills whole (up to
  // 1,023 characters).
  int ReadHeader(RARHeaderDataEx& header) {
    char* const comment = header.CmtBuf;
    const unsigned int commentSize = header.CmtBufSize;
    std::memset(&header, 0, sizeof header);
    header.CmtBuf = comment;
    header.CmtBufSize = commentSize;
    header.RedirName = redirName_;
    header.RedirNameSize = static_cast<unsigned int>(std::size(redirName_));
    const ScopedCtype ctype(byteCtype_ ? PlainCtype() : static_cast<locale_t>(0));
    return RARReadHeaderEx(handle_, &header);
  }

  void Close() {
    if (handle_ != nullptr) RARCloseArchive(handle_);
    handle_ = nullptr;
  }

  void* Handle() const { return handle_; }
  // The member a link of the last header read points to, in the library's form.
  std::wstring_view RedirName() const { return FieldText(redirName_); }

  // After each library call that may have run a handler.
  void RethrowHandlerError() {
    if (rar_.callbackError_) std::rethrow_exception(std::exchange(rar_.callbackError_, nullptr));
  }

 private:
  TRAR& rar_;
  TRAR* previous_;
  locale_t oldLocale_ = static_cast<locale_t>(0);
  void* handle_ = nullptr;
  std::string hostName_;
  bool byteCtype_ = false;
  wchar_t redirName_[1024] = {};
};

TRAR::TRAR(FileSystem& fs) : fs_(fs), commentBuffer_(new char[CommentBufferSize + 1]()) {}

TRAR::~TRAR() {
  if (CurrentRAR == this) CurrentRAR = nullptr;
  delete[] commentBuffer_;
}

bool TRAR::ToInstallerHeader(RARHeaderDataEx& header) {
  const std::wstring_view wide = FieldText(header.FileNameW);
  // A name that fills the wide field was cut by the library: installed under that part, it could
  // land on another member's file.
  if (wide.size() + 1 >= std::size(header.FileNameW)) return false;
  const int codePage = CodePageOf(fs_);
  std::string utf8 = MemberNameUtf8(wide, header.HostOS, codePage);
  std::replace(utf8.begin(), utf8.end(), '/', '\\');
  SetField(header.FileNameW, utf8);
  SetField(header.FileName, Utf8ToAnsi(utf8, codePage));
  // The volume's name changes only from one volume to the next: resolved once for each (it reads
  // every link along the path).
  const std::string arcName = WideToUtf8(FieldText(header.ArcNameW));
  if (volumeHost_ != arcName) {
    try {
      volumeName_ = fs_.FromHost(arcName);
    } catch (const InstallError&) {
      volumeName_ = arcName;
    }
    volumeHost_ = arcName;
  }
  SetField(header.ArcName, volumeName_);
  return true;
}

void TRAR::RefuseCutName(const RARHeaderDataEx& header) const {
  std::string start = Utf8ToAnsi(WideToUtf8(FieldText(header.FileNameW).substr(0, 80)), CodePageOf(fs_));
  std::replace(start.begin(), start.end(), '/', '\\');
  throw InstallError("The archive " + ArchiveName + " holds a member whose name is too long to be read whole: " +
                     start + "...");
}

void TRAR::RaiseComment(unsigned int size) {
  const std::size_t length = std::min<std::size_t>(size, CommentBufferSize);
  commentBuffer_[length] = '\0';
  const std::string text = Utf8ToAnsi(std::string(commentBuffer_, strnlen(commentBuffer_, length)), CodePageOf(fs_));
  const std::size_t n = std::min(text.size(), CommentBufferSize - 1);
  std::memcpy(commentBuffer_, text.data(), n);
  commentBuffer_[n] = '\0';
  OnComment(*this, TComment{static_cast<std::int32_t>(n + 1), commentBuffer_});
}

namespace {

// Makes the missing folders of a path, outermost first, telling the file system of each.
void MakeFolders(FileSystem& fs, const std::filesystem::path& folder, std::error_code& ec) {
  std::vector<std::filesystem::path> missing;
  for (std::filesystem::path p = folder; !p.empty() && p != p.root_path() && !std::filesystem::exists(p, ec);
       p = p.parent_path())
    missing.push_back(p);
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    fs.BeforeHostMkdir(it->string());
    std::filesystem::create_directory(*it, ec);
  }
}

}  // namespace

bool TRAR::ExtractArchive() {
  bool result = true;
  if (ArchiveName.empty()) {
    if (OnError) OnError(*this, ERAR_BAD_ARCHIVE);
    return false;
  }

  Operation op(*this);
  std::string hostArchive;
  try {
    hostArchive = fs_.ToHost(ArchiveName);
  } catch (const InstallError&) {
    if (OnError) OnError(*this, ERAR_EOPEN);
    return false;
  }
  const std::optional<FileIdentity> identity = IdentityOf(hostArchive);
  RAROpenArchiveDataEx open;
  op.Open(hostArchive, RAR_OM_EXTRACT, open);
  if (open.OpenResult != 0) {
    op.Close();
    if (OnError) OnError(*this, static_cast<std::int32_t>(open.OpenResult));
    return false;
  }
  if (open.CmtState == 1 && OnComment) RaiseComment(open.CmtSize);

  void* const h = op.Handle();
  if (OnVolumeChange) RARSetChangeVolProc(h, &RarCallbacks::ChangeVolume);
  RARHeaderDataEx header{};
  header.CmtBuf = commentBuffer_;
  header.CmtBufSize = CommentBufferSize;
  if (OnProcessData) RARSetProcessDataProc(h, &RarCallbacks::ProcessData);

  // Members go below the target folder as the file system resolves it: existing files and folders
  // of any letter case are reused, missing folders are made with the names the archive gives.
  std::string folder = TargetDir.empty() ? fs_.CurrentFolder() : TargetDir;
  if (folder.back() != '\\') folder += '\\';
  std::string hostFolder;
  try {
    hostFolder = fs_.ToHost(folder);
  } catch (const InstallError&) {
    hostFolder.clear();  // every member then fails as one that cannot be created
  }
  MemberPlaces places(hostFolder);
  std::string password;
  std::string libraryPassword;  // the last one handed to the library, in UTF-8
  const int codePage = CodePageOf(fs_);
  // Names are compared without case as the user's locale does: one lookup per header.
  std::unordered_set<std::string> selection;
  for (const std::string& item : FilesToExtract.Items()) selection.insert(UpperAnsi(item, codePage));

  // With the archive's names known, the walk ends after the last selected member; the names read
  // on the way must be those known, else the whole archive is walked.
  const bool indexable = identity && (open.Flags & kUnindexedArchive) == 0;
  const std::shared_ptr<const HeaderIndex> index = indexable ? FindHeaderIndex(hostArchive, identity, codePage) : nullptr;
  const bool indexing = indexable && index == nullptr;
  const HeaderIndex* known = selection.empty() ? nullptr : index.get();
  std::size_t stopAt = std::string::npos;
  if (known != nullptr) {
    stopAt = 0;
    for (std::size_t i = 0; i < known->upperNames.size(); ++i)
      if (!known->upperNames[i].empty() && selection.count(known->upperNames[i]) > 0) stopAt = i + 1;
  }
  std::vector<std::string> names;  // of this walk, when no index is kept yet
  bool ended = false;

  for (std::size_t at = 0;; ++at) {
    if (known != nullptr && at == stopAt && at < known->upperNames.size()) {
      Stop = false;  // the next header would have ended the walk there
      break;
    }
    const int read = op.ReadHeader(header);
    op.RethrowHandlerError();
    if (read != 0) {
      // A damaged header ends the walk without failing it. Any other code but the archive's end
      // (encrypted headers without a password, a missing volume) means nothing more could be
      // read: that is a failure, not a finished walk.
      if (read != ERAR_END_ARCHIVE) {
        if (read != ERAR_BAD_DATA) result = false;
        if (OnError) OnError(*this, read);
      } else {
        ended = true;
      }
      break;
    }
    const bool whole = ToInstallerHeader(header);
    const std::string name = FieldText(header.FileName);
    std::string upper;
    if (whole && (!selection.empty() || indexing || known != nullptr)) upper = UpperAnsi(name, codePage);
    if (indexing) names.push_back(upper);
    if (known != nullptr && (at >= known->upperNames.size() || known->upperNames[at] != upper)) {
      known = nullptr;  // not the archive indexed: walked whole
      HeaderIndexes().erase(hostArchive);
    }

    if (Stop) {
      Stop = false;
      break;
    }

    if (!FilesToExtract.Empty() && (!whole || selection.count(upper) == 0)) {
      const int code = RARProcessFile(h, RAR_SKIP, hostFolder.empty() ? nullptr : hostFolder.data(), nullptr);
      op.RethrowHandlerError();
      if (code != 0) {
        result = false;
        if (OnError) OnError(*this, code);
        break;
      }
      continue;
    }
    if (!whole) RefuseCutName(header);

    if (OnExtracting) OnExtracting(*this, header);
    BytesProcessed = 0;
    if ((header.Flags & RHDF_ENCRYPTED) != 0 && OnReqPassword) {
      OnReqPassword(*this, header, password);
      if (!password.empty()) {
        libraryPassword = AnsiToUtf8(password, CodePageOf(fs_));
        RARSetPassword(h, libraryPassword.data());
      }
    }

    std::string destination;
    std::optional<std::string> into;  // destination's folder as the user's links lead
    if (!hostFolder.empty() && StaysInside(name)) {
      try {
        destination = fs_.ToHost(folder + name);
      } catch (const InstallError&) {
        destination.clear();
      }
      if (!IsBelow(destination, hostFolder)) destination.clear();
    }
    const std::size_t nameAt = destination.rfind('/');  // the slash before the member's own name
    if (!destination.empty()) {
      // Through a link this archive made, or as a link that would lead out: refused.
      const std::string parent = nameAt == 0 ? std::string("/") : destination.substr(0, nameAt);
      into = places.Resolve(parent);
      if (into && IsLinkMember(header) &&
          !places.LinkTargetStaysInside(parent, WideToUtf8(op.RedirName()), header.RedirType != kUnixLink))
        into.reset();
      if (into && *into == "/") into->clear();
    }
    int code;
    if (!into) {
      // Refused: the library still has to step over the member.
      code = RARProcessFile(h, RAR_SKIP, nullptr, nullptr);
      if (code == 0) code = ERAR_ECREATE;
    } else {
      std::error_code ec;
      MakeFolders(fs_, std::filesystem::path(destination).parent_path(), ec);
      // A file is unpacked beside its destination and replaces it only when whole: a member that
      // fails (damaged data, a full disk) or a stop half-way leaves a file already there as it
      // was, where the library would have emptied it first.
      const std::string part = (header.Flags & RHDF_DIRECTORY) != 0 ? std::string() : PartName(destination);
      const std::string& written = part.empty() ? destination : part;
      const std::string resolved = *into + destination.substr(nameAt);
      std::string libraryPath = *into + written.substr(nameAt);
      if (part.empty()) {
        fs_.BeforeHostMkdir(destination);
      } else {
        fs_.BeforeHostWrite(part);
        fs_.BeforeHostWrite(destination);
      }
      if (IsCopyOfMember(header)) {
        // Installed as a copy of the member it names, read from the archive itself.
        code = RARProcessFile(h, RAR_SKIP, nullptr, nullptr);
        if (code == 0) code = ExtractMemberInto(hostArchive, op.RedirName(), libraryPath, libraryPassword);
      } else {
        code = RARProcessFile(h, RAR_EXTRACT, nullptr, libraryPath.data());
      }
      if (!part.empty()) {
        if (code == 0 && ::rename(part.c_str(), destination.c_str()) != 0) code = ERAR_ECREATE;
        if (code != 0) std::filesystem::remove(part, ec);
      }
      if (code == 0) places.Made(destination, resolved, IsLinkMember(header));
      if (code == ERAR_EREFERENCE && IsCopyOfMember(header))
        throw InstallError("The archive " + ArchiveName + " holds " + name + " as a copy of " +
                           Utf8ToAnsi(WideToUtf8(op.RedirName()), CodePageOf(fs_)) + ", which it does not hold");
    }
    op.RethrowHandlerError();
    if (OnExtract) OnExtract(*this, header, code == 0);
    if (code != 0) {
      result = false;
      if (OnError) OnError(*this, code);
      if (code != ERAR_ECREATE && code != ERAR_BAD_DATA) break;
    }
  }
  op.Close();
  if (ended && result && indexing) KeepHeaderIndex(hostArchive, *identity, codePage, std::move(names));
  return result;
}

void TRAR::ListArchive() {
  Operation op(*this);
  std::string hostArchive;
  if (!ArchiveName.empty()) {
    try {
      hostArchive = fs_.ToHost(ArchiveName);
    } catch (const InstallError&) {
      if (OnError) OnError(*this, ERAR_EOPEN);
      return;
    }
  }
  const std::optional<FileIdentity> identity = IdentityOf(hostArchive);
  RAROpenArchiveDataEx open;
  op.Open(hostArchive, RAR_OM_LIST, open);
  if (open.OpenResult != 0) {
    if (OnError) OnError(*this, static_cast<std::int32_t>(open.OpenResult));
    op.Close();
    return;
  }
  if (open.CmtState == 1 && OnComment) RaiseComment(open.CmtSize);

  void* const h = op.Handle();
  if (OnVolumeChange) RARSetChangeVolProc(h, &RarCallbacks::ChangeVolume);
  RARHeaderDataEx header{};
  header.CmtBuf = commentBuffer_;
  header.CmtBufSize = CommentBufferSize;

  // A whole walk without an error tells the names for the walks that follow.
  const int codePage = CodePageOf(fs_);
  const bool indexing = identity && (open.Flags & kUnindexedArchive) == 0 &&
                        FindHeaderIndex(hostArchive, identity, codePage) == nullptr;
  std::vector<std::string> names;
  int read;
  while ((read = op.ReadHeader(header)) == 0) {
    op.RethrowHandlerError();
    if (!ToInstallerHeader(header)) RefuseCutName(header);
    if (indexing) names.push_back(UpperAnsi(FieldText(header.FileName), codePage));
    if (OnListFile) OnListFile(*this, header);
    if (Stop) {
      Stop = false;
      op.Close();
      return;
    }
    if (header.CmtState == 1 && OnComment) RaiseComment(header.CmtSize);
    const int code = RARProcessFile(h, RAR_SKIP, nullptr, nullptr);
    op.RethrowHandlerError();
    if (code != 0) {
      if (OnError) OnError(*this, code);
      op.Close();
      return;
    }
  }
  op.RethrowHandlerError();
  if (read != ERAR_END_ARCHIVE && OnError) OnError(*this, read);
  op.Close();
  if (read == ERAR_END_ARCHIVE && indexing) KeepHeaderIndex(hostArchive, *identity, codePage, std::move(names));
}

bool MemberNameStaysInside(const std::string& name) { return StaysInside(name); }
