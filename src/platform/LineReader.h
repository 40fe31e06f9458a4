#pragma once
// Reads a text file a line at a time through a fixed buffer, so that a text of any length costs no
// more memory than its longest line. Lines end at CR, LF or CR LF, exactly as SplitLines splits a
// whole text: a last line without its end is a line, and nothing after the last end is not.
#include <array>
#include <memory>
#include <string>

#include "platform/FileSystem.h"

class LineReader {
 public:
  // Opens path for reading; throws InstallError when it cannot.
  LineReader(FileSystem& fs, const std::string& path);
  // Reads a file that is open already, from its position; the file must outlive the reader.
  explicit LineReader(File& file);

  // True when no line is left.
  bool Eof();
  // The next line without its end; empty when no line is left.
  std::string ReadLine();
  // The next line into line; false when no line is left.
  bool Next(std::string& line);
  // Passes over the next line without keeping it; false when no line is left.
  bool Skip();

 private:
  bool Fill();  // true while a byte is left to read
  bool Advance(std::string* line);

  std::unique_ptr<File> owned_;
  File& file_;
  std::array<char, 16 * 1024> buffer_{};
  std::size_t pos_ = 0, size_ = 0;
  bool ended_ = false;
};
