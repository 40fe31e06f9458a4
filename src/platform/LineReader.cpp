#include "platform/LineReader.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "platform/Codepage.h"
#include "platform/InstallError.h"

LineReader::LineReader(FileSystem& fs, const std::string& path)
    : owned_(fs.Open(path, OpenMode::Read)), file_(*owned_), name_(path), codePage_(fs.CodePage()) {}

LineReader::LineReader(File& file, std::string name, int codePage)
    : file_(file), name_(std::move(name)), codePage_(codePage) {}

bool LineReader::Fill() {
  while (pos_ >= size_) {
    if (ended_) return false;
    size_ = file_.Read(buffer_.data(), buffer_.size());
    pos_ = 0;
    ended_ = size_ == 0;
    if (!started_) {
      started_ = true;
      // Unseen by the editor that wrote it, the mark would glue itself to the first line, which
      // then no longer names its section or label.
      utf8_ = size_ >= 3 && std::memcmp(buffer_.data(), "\xEF\xBB\xBF", 3) == 0;
      if (utf8_) pos_ = 3;
    }
  }
  return true;
}

bool LineReader::Eof() {
  PassRefusedLine();
  return !Fill();
}

void LineReader::PassRefusedLine() {
  if (!overlong_) return;
  overlong_ = false;
  while (Fill()) {
    const char* begin = buffer_.data() + pos_;
    const char* end = buffer_.data() + size_;
    const char* stop = std::find_if(begin, end, [](char c) { return c == '\r' || c == '\n'; });
    pos_ += static_cast<std::size_t>(stop - begin);
    if (stop != end) {
      EndLine();
      return;
    }
  }
}

void LineReader::EndLine() {
  const char c = buffer_[pos_++];
  // A CR LF may be cut between two reads.
  if (c == '\r' && Fill() && buffer_[pos_] == '\n') ++pos_;
}

bool LineReader::Advance(std::string* line) {
  if (line != nullptr) line->clear();
  PassRefusedLine();
  if (!Fill()) return false;
  ++lineNumber_;
  std::size_t length = 0;
  while (Fill()) {
    const char* begin = buffer_.data() + pos_;
    const char* end = buffer_.data() + size_;
    const char* stop = std::find_if(begin, end, [](char c) { return c == '\r' || c == '\n'; });
    const auto piece = static_cast<std::size_t>(stop - begin);
    length += piece;
    pos_ += piece;
    if (length > MaxLineLength) {
      overlong_ = true;
      if (line != nullptr) line->clear();
      throw InstallError("Line " + std::to_string(lineNumber_) + " of " + name_ + " is longer than " +
                         std::to_string(MaxLineLength) + " characters");
    }
    if (line != nullptr) line->append(begin, stop);
    if (stop == end) continue;
    EndLine();
    break;
  }
  if (utf8_ && line != nullptr) *line = Utf8ToAnsi(*line, codePage_);
  return true;
}

bool LineReader::Next(std::string& line) { return Advance(&line); }

bool LineReader::Skip() { return Advance(nullptr); }

std::string LineReader::ReadLine() {
  std::string line;
  Next(line);
  return line;
}
