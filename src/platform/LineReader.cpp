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
    size_ = ReadText();
    pos_ = 0;
    ended_ = size_ == 0;
    if (!started_) {
      started_ = true;
      // Unseen by the editor that wrote it, the mark would glue itself to the first line, which
      // then no longer names its section or label.
      utf8_ = size_ >= 3 && std::memcmp(buffer_.data(), "\xEF\xBB\xBF", 3) == 0;
      if (utf8_) pos_ = 3;
      // A UTF-16 text ("Unicode" to Windows editors) is read as UTF-8 from here on: a line then
      // ends at the same bytes as in any other text.
      const bool little = size_ >= 2 && std::memcmp(buffer_.data(), "\xFF\xFE", 2) == 0;
      const bool big = size_ >= 2 && std::memcmp(buffer_.data(), "\xFE\xFF", 2) == 0;
      if (little || big) {
        utf16_ = little ? Utf16::Little : Utf16::Big;
        utf8_ = true;
        raw_.assign(buffer_.data() + 2, buffer_.data() + size_);
        raw_.resize(buffer_.size());
        rawSize_ = size_ - 2;
        size_ = ReadText();
        ended_ = size_ == 0;
      }
    }
  }
  return true;
}

std::size_t LineReader::ReadText() {
  if (utf16_ == Utf16::None) return file_.Read(buffer_.data(), buffer_.size());
  const auto unitAt = [&](std::size_t at) {
    const auto first = static_cast<unsigned char>(raw_[at]);
    const auto second = static_cast<unsigned char>(raw_[at + 1]);
    return utf16_ == Utf16::Little ? char32_t(first | second << 8) : char32_t(first << 8 | second);
  };
  std::size_t out = 0;
  for (;;) {
    // A character takes at most 4 bytes in UTF-8.
    while (out + 4 <= buffer_.size() && rawSize_ - rawPos_ >= 2) {
      char32_t c = unitAt(rawPos_);
      std::size_t used = 2;
      if (c >= 0xD800 && c < 0xDC00) {
        // A pair cut between two reads waits for its second half.
        if (rawSize_ - rawPos_ < 4 && !rawEnded_) break;
        const char32_t low = rawSize_ - rawPos_ >= 4 ? unitAt(rawPos_ + 2) : 0;
        if (low >= 0xDC00 && low < 0xE000) {
          c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
          used = 4;
        } else {
          c = 0xFFFD;
        }
      } else if (c >= 0xDC00 && c < 0xE000) {
        c = 0xFFFD;
      }
      // Characters the code page lacks become what they become for a UTF-8 text.
      const std::string utf8 = EncodeUtf8(c);
      std::memcpy(buffer_.data() + out, utf8.data(), utf8.size());
      out += utf8.size();
      rawPos_ += used;
    }
    // An odd byte left at the end is half a character: it is dropped.
    if (out > 0 || rawEnded_) return out;
    const std::size_t kept = rawSize_ - rawPos_;
    std::memmove(raw_.data(), raw_.data() + rawPos_, kept);
    rawPos_ = 0;
    const std::size_t n = file_.Read(raw_.data() + kept, raw_.size() - kept);
    rawSize_ = kept + n;
    rawEnded_ = n == 0;
  }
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
