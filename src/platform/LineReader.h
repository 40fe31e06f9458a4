#pragma once
// Reads a text file a line at a time through a fixed buffer, so that a text of any length costs no
// more memory than its longest line. Lines end at CR, LF or CR LF, exactly as SplitLines splits a
// whole text: a last line without its end is a line, and nothing after the last end is not.
// A text saved as UTF-8 with its byte-order mark (as Windows editors save it) is read without the
// mark, its lines turned into the installer's code page like every other text; so is a text saved
// as UTF-16, little- or big-endian, with its mark. Without a mark, the bytes are taken as they are.
#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "platform/FileSystem.h"

// No text the installer reads has a meaningful line anywhere near this long: a longer one is a
// damaged or hostile file, and holding it would make memory follow the input.
inline constexpr std::size_t MaxLineLength = 64 * 1024;

class LineReader {
 public:
  // Opens path for reading; throws InstallError when it cannot.
  LineReader(FileSystem& fs, const std::string& path);
  // Reads a file that is open already, from its position; the file must outlive the reader. name
  // is the file's name for the error a too long line gets.
  LineReader(File& file, std::string name, int codePage);

  // True when no line is left.
  bool Eof();
  // The next line without its end; empty when no line is left.
  std::string ReadLine();
  // The next line into line; false when no line is left.
  bool Next(std::string& line);
  // Passes over the next line without keeping it; false when no line is left.
  bool Skip();
  // Each of them throws InstallError naming the file for a line longer than MaxLineLength, as
  // soon as the line passes that length: no more of it is ever held. A read after that error goes
  // on after the refused line.

 private:
  bool Fill();  // true while a byte is left to read; passes over a UTF-8 mark at the start
  bool Advance(std::string* line);
  std::size_t ReadText();  // the next piece of the text into buffer_, in UTF-8 for UTF-16
  void PassRefusedLine();
  void EndLine();  // passes the CR, LF or CR LF at pos_

  std::unique_ptr<File> owned_;
  File& file_;
  std::string name_;
  int codePage_;
  bool started_ = false;
  bool utf8_ = false;  // the text began with a UTF-8 mark, or is UTF-16 read as UTF-8
  enum class Utf16 { None, Little, Big } utf16_ = Utf16::None;
  std::vector<char> raw_;  // the UTF-16 bytes still to turn into UTF-8
  std::size_t rawPos_ = 0, rawSize_ = 0;
  bool rawEnded_ = false;
  std::array<char, 16 * 1024> buffer_{};
  std::size_t pos_ = 0, size_ = 0;
  std::size_t lineNumber_ = 0;
  bool ended_ = false;
  bool overlong_ = false;  // the line under way was refused; its rest is still to pass over
};
