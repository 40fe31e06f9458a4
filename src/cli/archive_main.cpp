/*
 * Runs the archive tool on the arguments after the program name and returns its exit status.
 */
#include <iostream>

#include "cli/ArchiveTool.h"

int main(int argc, char** argv) {
  return RunArchiveTool(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
}
