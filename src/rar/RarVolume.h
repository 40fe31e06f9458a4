#pragma once
// Where an archive stands in a volume set, as the RAR library reads its main header: a package
// split with `rar a -v` is one package, found through its first volume.
#include <string>

class FileSystem;

enum class RarVolume {
  Whole,       // not a volume, or an archive the library cannot open (its errors come later)
  First,       // the first volume of a set: the library reads on into the others
  Later,       // a volume after the first: only part of a package
};

// archiveName is a Windows path, resolved by fs.
RarVolume VolumeOf(FileSystem& fs, const std::string& archiveName);
