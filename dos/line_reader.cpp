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

std::string LineReader::read_line() {
  if (at_end()) throw RunTimeError(err::kInputPastEnd);
  std::string line;
  bool after_kept_lf = false;
  for (int byte = peek(); byte != kNoByte; byte = peek()) {
    advance();
    if (byte == kCr && !after_kept_lf) {
      if (peek() == kLf) advance();
      break;
    }
    after_kept_lf = byte == kLf;
    if (byte == kNul) continue;
    if (line.size() == kMaxLine) throw RunTimeError(err::kOutOfStringSpace);
    line += static_cast<char>(byte);
  }
  return line;
}

}  // namespace bootduet::dos
