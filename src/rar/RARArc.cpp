#include "rar/RARArc.h"

// Placeholder until the component is written.
TRAR::TRAR(FileSystem& fs) : fs_(fs), commentBuffer_(new char[CommentBufferSize + 1]) {}
TRAR::~TRAR() { delete[] commentBuffer_; }
bool TRAR::ExtractArchive() { return false; }
void TRAR::ListArchive() {}
