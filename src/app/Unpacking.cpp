/*
 * Unpacks the RAR component's current selection and turns the library's failures into an
 * InstallError that names the first failed member and the reason. The OnExtract and OnError
 * handlers are borrowed for the call and then given back.
 */
#include "app/Unpacking.h"

#include <cstring>
#include <string>
#include <vector>

#include "platform/InstallError.h"

std::string WhyUnpackingFailed(int code) {
  switch (code) {
    case ERAR_BAD_DATA: return "its data is damaged";
    case ERAR_BAD_ARCHIVE: return "the package is damaged";
    case ERAR_UNKNOWN_FORMAT: return "the package is of an unknown format";
    case ERAR_EOPEN: return "the package cannot be opened";
    case ERAR_ECREATE: return "the file cannot be created";
    case ERAR_ECLOSE: return "the file cannot be closed";
    case ERAR_EREAD: return "the package cannot be read (it ends too early)";
    case ERAR_EWRITE: return "the file cannot be written (the disk may be full)";
    case ERAR_NO_MEMORY: return "there is not enough memory";
    case ERAR_MISSING_PASSWORD: return "it is encrypted";
    case ERAR_BAD_PASSWORD: return "it is encrypted and the password is wrong";
    // Codes without a wording are shown by number, so 99 becomes "error 99".
    default: return "error " + std::to_string(code);
  }
}

void ExtractMembers(Installer& ctx, const std::function<void(const std::string& name)>& unpacked) {
  TRAR& rar = ctx.RAR;
  std::vector<std::string> failed;
  int lastError = 0;
  const auto savedExtract = rar.OnExtract;
  const auto savedError = rar.OnError;
  // The caller's handlers are restored on every exit, including the throws at the end.
  struct Restore {
    TRAR& rar;
    decltype(TRAR::OnExtract) extract;
    decltype(TRAR::OnError) error;
    ~Restore() {
      rar.OnExtract = extract;
      rar.OnError = error;
    }
  } restore{rar, savedExtract, savedError};
  rar.OnExtract = [&](TRAR& sender, const RARHeaderDataEx& header, bool result) {
    const std::string name(header.FileName, ::strnlen(header.FileName, sizeof header.FileName));
    if (!result) {
      if (MemberNameStaysInside(name)) failed.push_back(name);
      else ctx.Log("Refused " + name + ": its name leads out of the folder it is unpacked into");
    } else if (unpacked) {
      unpacked(name);
    }
    // The caller's own handlers still hear every event after this one has seen it.
    if (savedExtract) savedExtract(sender, header, result);
  };
  rar.OnError = [&](TRAR& sender, std::int32_t code) {
    lastError = code;
    if (savedError) savedError(sender, code);
  };
  // Refused names never enter failed, so an ECREATE result with failed still empty does not fail
  // the call, and the rest stays unpacked.
  if (rar.ExtractArchive() || (failed.empty() && lastError == ERAR_ECREATE)) return;
  const std::string why = WhyUnpackingFailed(lastError);
  // A named member is preferred in the message; otherwise only the package is named.
  if (!failed.empty())
    throw InstallError("Cannot unpack " + failed.front() + " from " + rar.ArchiveName + ": " + why);
  throw InstallError("Cannot unpack " + rar.ArchiveName + ": " + why);
}
