#pragma once
// The journal of a LOD directory write: the header and directory go to `<archive>.dir`, flushed,
// before they are written into the archive in place, and the journal is deleted once that write
// has been flushed too. A journal left behind means the write in place may have been cut short.
#include <cstdint>
#include <string>

#include "archives/ArchiveWork.h"

std::string LodJournalPath(const std::string& archive);

// Writes the journal for headerAndDirectory (LodDataStart bytes) going into archive, whose length
// is archiveLength.
void WriteLodJournal(ArchiveWork& work, File& archive, const std::string& archivePath,
                     const std::uint8_t* headerAndDirectory, std::uint64_t archiveLength);

// Finishes a directory write that a journal beside the archive shows was cut short: writes the
// journal's directory again when the archive is still the one it was written for, then deletes
// the journal. scratch holds LodDataStart bytes. Nothing happens without a journal.
void CompleteLodDirectoryWrite(ArchiveWork& work, const std::string& archivePath, std::uint8_t* scratch);
