#pragma once
// TRAR: the non-visual component that lists and extracts the members of one RAR archive through
// the RAR authors' unpacking library. One operation runs at a time in the process.
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <unordered_set>

#include <unrar/dll.hpp>
// The library's header defines Windows-style type macros; keep them out of the rest of the program.
#undef CALLBACK
#undef PASCAL
#undef LONG
#undef HANDLE
#undef LPARAM
#undef UINT

#include "platform/StringList.h"

class FileSystem;
class TRAR;

constexpr std::size_t CommentBufferSize = 65535;

// An archive or member comment: its length (the text's bytes and the terminating zero, as the
// library counts it) and its zero-terminated text in the installer's code page.
struct TComment {
  std::int32_t Length = 0;
  const char* Text = nullptr;
};

// Event types. The first parameter is always the component. The headers handed to the events are
// the library's extended ones, so that a name longer than the old 260-byte field reaches them
// whole: FileName is the member's Windows path (backslashes) in the installer's code page,
// FileNameW the same path in Unicode, ArcName the Windows path of the volume being read. The
// volume name handed to OnVolumeChange is a Windows path too.
using TProcessDataProcN = std::function<std::int32_t(TRAR& Sender, const std::uint8_t* Addr,
                                                     std::int32_t BlockSize, std::int32_t Position)>;
using TChangeVolProcN = std::function<std::int32_t(TRAR& Sender, const char* ArcName, std::int32_t Mode)>;
using TErrorProc = std::function<void(TRAR& Sender, std::int32_t Error)>;
using TCommentProc = std::function<void(TRAR& Sender, const TComment& Comment)>;
using TListFileProc = std::function<void(TRAR& Sender, const RARHeaderDataEx& ListedFile)>;
using TFileBeingExtracted = std::function<void(TRAR& Sender, const RARHeaderDataEx& eFile)>;
using TFileExtracted = std::function<void(TRAR& Sender, const RARHeaderDataEx& eFile, bool Result)>;
using TFileBeingTested = std::function<void(TRAR& Sender, const RARHeaderDataEx& eFile)>;
using TFileTested = std::function<void(TRAR& Sender, const RARHeaderDataEx& eFile, bool Result)>;
using TReqPassword = std::function<void(TRAR& Sender, const RARHeaderDataEx& eFile, std::string& Password)>;

class TRAR {
 public:
  // The owner's file system resolves TargetDir and the archive name (Windows paths).
  explicit TRAR(FileSystem& fs);
  ~TRAR();
  TRAR(const TRAR&) = delete;
  TRAR& operator=(const TRAR&) = delete;

  // Published properties.
  std::string ArchiveName;
  TStringList FilesToExtract{true, TStringList::Duplicates::Ignore};
  TStringList FilesToTest{true, TStringList::Duplicates::Ignore};
  std::string TargetDir;
  bool Stop = false;
  TProcessDataProcN OnProcessData;
  TChangeVolProcN OnVolumeChange;
  TErrorProc OnError;
  TCommentProc OnComment;
  TListFileProc OnListFile;
  TFileBeingExtracted OnExtracting;
  TFileExtracted OnExtract;
  TFileBeingTested OnTesting;  // declared; never raised
  TFileTested OnTested;        // declared; never raised
  TReqPassword OnReqPassword;

  // Extracts the selected members (all when FilesToExtract is empty) into TargetDir.
  // True when the archive opened and no member operation failed. A member whose name would leave
  // TargetDir (a ".." element, a leading backslash, a drive letter) is not written: it fails with
  // code 16 and the walk goes on. A selection's walk of a plain archive walked whole before, and
  // unchanged since, ends after the last selected member.
  bool ExtractArchive();
  // Walks the archive raising OnListFile for every member.
  void ListArchive();

 private:
  friend struct RarCallbacks;
  class Operation;

  // Turns the header's member name into the installer's form (code page, backslashes) in place.
  // False when the library had to cut the name: such a member is never written or listed.
  bool ToInstallerHeader(RARHeaderDataEx& header);
  [[noreturn]] void RefuseCutName(const RARHeaderDataEx& header) const;
  // Raises OnComment for a comment the library left in the comment buffer.
  void RaiseComment(unsigned int size);

  FileSystem& fs_;
  std::uint32_t BytesProcessed = 0;
  char* commentBuffer_;
  // An exception thrown by a handler inside a library callback, rethrown once the library returns.
  std::exception_ptr callbackError_;
  // The host name of the volume last read and its Windows path.
  std::optional<std::string> volumeHost_;
  std::string volumeName_;
};

// Whether a member name stays inside the folder it is unpacked into (no "..", no root, no drive).
bool MemberNameStaysInside(const std::string& name);
