#include "rar/RarVolume.h"

#include <locale.h>

#include <unrar/dll.hpp>

#include "platform/FileSystem.h"
#include "platform/InstallError.h"

RarVolume VolumeOf(FileSystem& fs, const std::string& archiveName) {
  std::string host;
  try {
    host = fs.ToHost(archiveName);
  } catch (const InstallError&) {
    return RarVolume::Whole;
  }
  // The library turns the name into its wide form with the thread's character type: a host name
  // is UTF-8.
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  const locale_t previous = utf8 != static_cast<locale_t>(0) ? uselocale(utf8) : static_cast<locale_t>(0);
  RAROpenArchiveDataEx data{};
  data.ArcName = host.data();
  data.OpenMode = RAR_OM_LIST;
  void* const handle = RAROpenArchiveEx(&data);
  if (handle != nullptr) RARCloseArchive(handle);
  if (previous != static_cast<locale_t>(0)) uselocale(previous);
  if (handle == nullptr || data.OpenResult != 0 || (data.Flags & ROADF_VOLUME) == 0) return RarVolume::Whole;
  return (data.Flags & ROADF_FIRSTVOLUME) != 0 ? RarVolume::First : RarVolume::Later;
}
