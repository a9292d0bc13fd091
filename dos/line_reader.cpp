#include "dos/line_reader.h"

#include <utility>

#include "errors/run_time_error.h"

namespace bootduet::dos {

namespace {
constexpr int kCr = 0x0D;
constexpr int kLf = 0x0A;
constexpr int kNul = 0x00;
constexpr int kCtrlZ = 0x1A;
}  // namespace

LineReader::LineReader(Source source, std::size_t chunk)
    : source_(std::move(source)), buffer_(chunk == 0 ? 1 : chunk) {}

int LineReader::peek() {
  if (ended_) return kNoByte;
  if (pos_ == size_) {
    pos_ = 0;
    size_ = source_(std::span<char>(buffer_));
    if (size_ == 0) {
      ended_ = true;
      return kNoByte;
    }
  }
  const int byte = static_cast<unsigned char>(buffer_[pos_]);
  if (byte == kCtrlZ) {
    ended_ = true;
    return kNoByte;
  }
  return byte;
}

bool LineReader::at_end() {
  return peek() == kNoByte;
}

bool LineReader::is_plain(int byte) {
  return byte != kCr && byte != kLf && byte != kCtrlZ;
}

void LineReader::take_plain_run(std::string& line) {
  const char* p = buffer_.data() + pos_;
  const char* const end = buffer_.data() + size_;
  while (p != end) {
    const int byte = static_cast<unsigned char>(*p);
    if (byte == kNul) {
      ++p;
      continue;
    }
    if (!is_plain(byte)) break;
    const char* const run = p;
    while (p != end && *p != kNul && is_plain(static_cast<unsigned char>(*p))) ++p;
    if (line.size() + static_cast<std::size_t>(p - run) > kMaxLine) {
      throw RunTimeError(err::kOutOfStringSpace);
    }
    line.append(run, p);
  }
  pos_ = static_cast<std::size_t>(p - buffer_.data());
}

std::string LineReader::read_line() {
  if (at_end()) throw RunTimeError(err::kInputPastEnd);
  std::string line;
  bool after_kept_lf = false;
  for (int byte = peek(); byte != kNoByte; byte = peek()) {
    if (is_plain(byte)) {
      // Ordinary bytes and dropped NULs are taken a buffer's run at a time, so a long line or
      // a file of a million NULs costs a scan, not a call per byte.
      take_plain_run(line);
      after_kept_lf = false;
      continue;
    }
    advance();
    if (byte == kCr && !after_kept_lf) {
      if (peek() == kLf) advance();
      break;
    }
    after_kept_lf = byte == kLf;
    if (line.size() == kMaxLine) throw RunTimeError(err::kOutOfStringSpace);
    line += static_cast<char>(byte);
  }
  return line;
}

}  // namespace bootduet::dos
