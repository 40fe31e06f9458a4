/*
 * Opens the archive in list mode only to read its main header's flags; a name that fails to
 * resolve or to open counts as Whole.
 */
#include "rar/RarVolume.h"

#include <unrar/dll.hpp>

#include "platform/FileSystem.h"
#include "platform/InstallError.h"
#include "rar/LibraryCtype.h"

RarVolume VolumeOf(FileSystem& fs, const std::string& archiveName) {
  std::string host;
  try {
    host = fs.ToHost(archiveName);
  } catch (const InstallError&) {
    return RarVolume::Whole;
  }
  const ScopedCtype ctype(Utf8Ctype());  // a host name is UTF-8
  RAROpenArchiveDataEx data{};
  data.ArcName = host.data();
  data.OpenMode = RAR_OM_LIST;
  void* const handle = RAROpenArchiveEx(&data);
  // The flags are already in data, so the handle is closed at once.
  if (handle != nullptr) RARCloseArchive(handle);
  if (handle == nullptr || data.OpenResult != 0 || (data.Flags & ROADF_VOLUME) == 0) return RarVolume::Whole;
  return (data.Flags & ROADF_FIRSTVOLUME) != 0 ? RarVolume::First : RarVolume::Later;
}
