#pragma once
// installbulwix-archive: list, extract, add, verify and compact the game's LOD and VID archives.
#include <ostream>
#include <string>
#include <vector>

// Runs one command line (without the program name); returns the exit status: 0 done, 1 a problem
// found or an error, 2 a usage error.
int RunArchiveTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
