#include "platform/LineReader.h"

#include <algorithm>

LineReader::LineReader(FileSystem& fs, const std::string& path)
    : owned_(fs.Open(path, OpenMode::Read)), file_(*owned_) {}

LineReader::LineReader(File& file) : file_(file) {}

bool LineReader::Fill() {
  if (pos_ < size_) return true;
  if (ended_) return false;
  size_ = file_.Read(buffer_.data(), buffer_.size());
  pos_ = 0;
  ended_ = size_ == 0;
  return !ended_;
}

bool LineReader::Eof() { return !Fill(); }

bool LineReader::Advance(std::string* line) {
  if (line != nullptr) line->clear();
  if (!Fill()) return false;
  while (Fill()) {
    const char* begin = buffer_.data() + pos_;
    const char* end = buffer_.data() + size_;
    const char* stop = std::find_if(begin, end, [](char c) { return c == '\r' || c == '\n'; });
    if (line != nullptr) line->append(begin, stop);
    pos_ += static_cast<std::size_t>(stop - begin);
    if (stop == end) continue;
    const char c = buffer_[pos_++];
    // A CR LF may be cut between two reads.
    if (c == '\r' && Fill() && buffer_[pos_] == '\n') ++pos_;
    break;
  }
  return true;
}

bool LineReader::Next(std::string& line) { return Advance(&line); }

bool LineReader::Skip() { return Advance(nullptr); }

std::string LineReader::ReadLine() {
  std::string line;
  Next(line);
  return line;
}
