#include "rar/RarComponent.h"

#include <locale.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

#include "platform/Codepage.h"
#include "platform/FileSystem.h"
#include "platform/InstallError.h"
#include "platform/LinuxFileSystem.h"

namespace {

// The instance whose operation is running: the library's callbacks carry no context.
TRAR* CurrentRAR = nullptr;

// The code page the installer's texts are in; only the Linux adapter knows it.
int CodePageOf(FileSystem& fs) {
  if (const auto* host = dynamic_cast<const LinuxFileSystem*>(&fs)) return host->CodePage();
  return 1252;
}

// The library turns names to and from its wide form with the thread's character type. Running
// it with UTF-8 makes host names (archive, destination, members) cross unchanged.
locale_t Utf8Ctype() {
  static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return loc;
}

template <std::size_t N>
std::string FieldText(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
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
  void Open(std::string hostName, unsigned int mode, RAROpenArchiveData& data) {
    hostName_ = std::move(hostName);
    data = {};
    data.ArcName = hostName_.data();
    data.OpenMode = mode;
    data.CmtBuf = rar_.commentBuffer_;
    data.CmtBufSize = CommentBufferSize;
    handle_ = RAROpenArchive(&data);
  }

  void Close() {
    if (handle_ != nullptr) RARCloseArchive(handle_);
    handle_ = nullptr;
  }

  void* Handle() const { return handle_; }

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
};

TRAR::TRAR(FileSystem& fs) : fs_(fs), commentBuffer_(new char[CommentBufferSize + 1]()) {}

TRAR::~TRAR() {
  if (CurrentRAR == this) CurrentRAR = nullptr;
  delete[] commentBuffer_;
}

void TRAR::ToInstallerHeader(RARHeaderData& header) {
  std::string name = Utf8ToAnsi(FieldText(header.FileName), CodePageOf(fs_));
  std::replace(name.begin(), name.end(), '/', '\\');
  SetField(header.FileName, name);
  try {
    SetField(header.ArcName, fs_.FromHost(FieldText(header.ArcName)));
  } catch (const InstallError&) {
    // keep the host name
  }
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
  RAROpenArchiveData open;
  op.Open(hostArchive, RAR_OM_EXTRACT, open);
  if (open.OpenResult != 0) {
    op.Close();
    if (OnError) OnError(*this, static_cast<std::int32_t>(open.OpenResult));
    return false;
  }
  if (open.CmtState == 1 && OnComment) RaiseComment(open.CmtSize);

  void* const h = op.Handle();
  if (OnVolumeChange) RARSetChangeVolProc(h, &RarCallbacks::ChangeVolume);
  RARHeaderData header{};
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
  std::string password;

  for (;;) {
    const int read = RARReadHeader(h, &header);
    op.RethrowHandlerError();
    if (read != 0) {
      // A damaged header ends the walk without failing it. Any other code but the archive's end
      // (encrypted headers without a password, a missing volume) means nothing more could be
      // read: that is a failure, not a finished walk.
      if (read != ERAR_END_ARCHIVE) {
        if (read != ERAR_BAD_DATA) result = false;
        if (OnError) OnError(*this, read);
      }
      break;
    }
    ToInstallerHeader(header);
    const std::string name = FieldText(header.FileName);

    if (Stop) {
      Stop = false;
      break;
    }

    if (!FilesToExtract.Empty() && FilesToExtract.IndexOf(name) < 0) {
      const int code = RARProcessFile(h, RAR_SKIP, hostFolder.empty() ? nullptr : hostFolder.data(), nullptr);
      op.RethrowHandlerError();
      if (code != 0) {
        result = false;
        if (OnError) OnError(*this, code);
        break;
      }
      continue;
    }

    if (OnExtracting) OnExtracting(*this, header);
    BytesProcessed = 0;
    if ((header.Flags & RHDF_ENCRYPTED) != 0 && OnReqPassword) {
      OnReqPassword(*this, header, password);
      if (!password.empty()) {
        std::string utf8 = AnsiToUtf8(password, CodePageOf(fs_));
        RARSetPassword(h, utf8.data());
      }
    }

    std::string destination;
    if (!hostFolder.empty() && StaysInside(name)) {
      try {
        destination = fs_.ToHost(folder + name);
      } catch (const InstallError&) {
        destination.clear();
      }
      if (!IsBelow(destination, hostFolder)) destination.clear();
    }
    int code;
    if (destination.empty()) {
      // Refused: the library still has to step over the member.
      code = RARProcessFile(h, RAR_SKIP, nullptr, nullptr);
      if (code == 0) code = ERAR_ECREATE;
    } else {
      std::error_code ec;
      const bool directory = (header.Flags & RHDF_DIRECTORY) != 0;
      MakeFolders(fs_, std::filesystem::path(destination).parent_path(), ec);
      std::string part = directory ? std::string() : PartName(destination);
      if (part.empty()) {
        fs_.BeforeHostMkdir(destination);
        code = RARProcessFile(h, RAR_EXTRACT, nullptr, destination.data());
      } else {
        fs_.BeforeHostWrite(part);
        fs_.BeforeHostWrite(destination);
        // A file is unpacked beside its destination and replaces it only when whole: a member that
        // fails (damaged data, a full disk) or a stop half-way leaves a file already there as it
        // was, where the library would have emptied it first.
        code = RARProcessFile(h, RAR_EXTRACT, nullptr, part.data());
        if (code == 0 && ::rename(part.c_str(), destination.c_str()) != 0) code = ERAR_ECREATE;
        if (code != 0) std::filesystem::remove(part, ec);
      }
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
  RAROpenArchiveData open;
  op.Open(hostArchive, RAR_OM_LIST, open);
  if (open.OpenResult != 0) {
    if (OnError) OnError(*this, static_cast<std::int32_t>(open.OpenResult));
    op.Close();
    return;
  }
  if (open.CmtState == 1 && OnComment) RaiseComment(open.CmtSize);

  void* const h = op.Handle();
  if (OnVolumeChange) RARSetChangeVolProc(h, &RarCallbacks::ChangeVolume);
  RARHeaderData header{};
  header.CmtBuf = commentBuffer_;
  header.CmtBufSize = CommentBufferSize;

  int read;
  while ((read = RARReadHeader(h, &header)) == 0) {
    op.RethrowHandlerError();
    ToInstallerHeader(header);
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
}
