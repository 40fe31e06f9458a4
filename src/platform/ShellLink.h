#pragma once
// Shell-link (.lnk) files in the published binary format: a header, link information locating
// the target on its drive, and the working folder. No arguments and no icon location, so the
// shell shows the target's own icon.
#include <cstdint>
#include <string>

struct ShellLinkData {
  std::string target;         // Windows path, ANSI (e.g. C:\Games\Valmora III\Game.exe)
  std::string workingFolder;  // Windows path, ANSI; empty for none
  // What is known of the target (zero when not known).
  std::uint32_t fileAttributes = 0;
  std::uint32_t fileSize = 0;
  std::uint64_t creationTime = 0, accessTime = 0, writeTime = 0;  // FILETIME ticks
};

// FILE_ATTRIBUTE_* bits used for the target.
constexpr std::uint32_t kLinkAttributeDirectory = 0x10;
constexpr std::uint32_t kLinkAttributeArchive = 0x20;

// The bytes of the link file. codePage: the ANSI code page of the paths. Throws InstallError
// for a path too long for the format.
std::string BuildShellLink(const ShellLinkData& link, int codePage);
