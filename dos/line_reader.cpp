#include "dos/line_reader.h"

#include <cstring>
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
    : source_(std::move(source)),
      capacity_(chunk == 0 ? 1 : chunk),
      // Not zeroed: every byte read is one the source wrote.
      buffer_(new char[capacity_]) {}

int LineReader::peek() {
  if (ended_) return kNoByte;
  if (pos_ == size_) {
    pos_ = 0;
    size_ = source_(std::span<char>(buffer_.get(), capacity_));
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

namespace {

// The first byte in [p, end) that is not plain: a CR, an LF, a NUL or a Ctrl-Z; `end` when
// there is none. Each byte kind is found by memchr, which scans many bytes a step.
const char* next_special(const char* p, const char* end) {
  for (const int byte : {kCr, kLf, kNul, kCtrlZ}) {
    if (const void* at = std::memchr(p, byte, static_cast<std::size_t>(end - p))) {
      end = static_cast<const char*>(at);
    }
  }
  return end;
}

}  // namespace

void LineReader::take_plain_run(std::string& line, std::size_t start) {
  const char* p = buffer_.get() + pos_;
  const char* const end = buffer_.get() + size_;
  while (p != end) {
    if (*p == kNul) {
      ++p;
      continue;
    }
    if (!is_plain(static_cast<unsigned char>(*p))) break;
    const char* const run = p;
    p = next_special(p, end);
    if (line.size() - start + static_cast<std::size_t>(p - run) > kMaxLine) {
      throw RunTimeError(err::kOutOfStringSpace);
    }
    line.append(run, p);
  }
  pos_ = static_cast<std::size_t>(p - buffer_.get());
}

std::string LineReader::read_line() {
  std::string line;
  append_line(line);
  return line;
}

void LineReader::append_lines(std::string& text, std::size_t limit) {
  while (!at_end()) {
    append_line(text);
    text += "\r\n";
    if (text.size() > limit) throw RunTimeError(err::kOutOfStringSpace);
  }
}

void LineReader::append_line(std::string& line) {
  if (at_end()) throw RunTimeError(err::kInputPastEnd);
  const std::size_t start = line.size();
  bool after_kept_lf = false;
  for (int byte = peek(); byte != kNoByte; byte = peek()) {
    if (is_plain(byte)) {
      // Ordinary bytes and dropped NULs are taken a buffer's run at a time, so a long line or
      // a file of a million NULs costs a scan, not a call per byte.
      take_plain_run(line, start);
      after_kept_lf = false;
      continue;
    }
    advance();
    if (byte == kCr && !after_kept_lf) {
      if (peek() == kLf) advance();
      break;
    }
    after_kept_lf = byte == kLf;
    if (line.size() - start == kMaxLine) throw RunTimeError(err::kOutOfStringSpace);
    line += static_cast<char>(byte);
  }
}

}  // namespace bootduet::dos
