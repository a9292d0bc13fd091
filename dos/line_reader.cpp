#include "dos/line_reader.h"

#include <algorithm>
#include <cstring>
#include <string_view>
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
    : source_(std::move(source)), capacity_(chunk == 0 ? 1 : chunk) {}

void LineReader::expect(std::uint64_t bytes) {
  // One byte more than the file, so that its end is seen in the same read; never so little that
  // a file which says it is empty (as /proc's do) is read a byte a call.
  constexpr std::uint64_t kLeast = 4096;
  if (!buffer_)
    capacity_ =
        static_cast<std::size_t>(std::min<std::uint64_t>(capacity_, std::max(bytes + 1, kLeast)));
}

int LineReader::peek() {
  if (ended_) return kNoByte;
  if (pos_ == size_) {
    // Not zeroed: every byte read is one the source wrote.
    if (!buffer_) buffer_.reset(new char[capacity_]);
    pos_ = 0;
    size_ = source_(std::span<char>(buffer_.get(), capacity_));
    next_.fill(nullptr);
    block_checked_ = false;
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

const char* LineReader::next_of(Special kind, const char* from) {
  static constexpr int kBytes[kSpecials] = {kCr, kLf, kNul, kCtrlZ};
  const char* const end = buffer_.get() + size_;
  const char*& next = next_[static_cast<std::size_t>(kind)];
  if (next == nullptr || (next < from && next != end)) {
    const void* at = std::memchr(from, kBytes[kind], static_cast<std::size_t>(end - from));
    next = at == nullptr ? end : static_cast<const char*>(at);
  }
  return next;
}

const char* LineReader::next_special(const char* from) {
  return std::min({next_of(kCrByte, from), next_of(kLfByte, from), next_of(kNulByte, from),
                   next_of(kCtrlZByte, from)});
}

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
    p = next_special(p);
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
    take_crlf_lines(text);
    if (text.size() > limit) throw RunTimeError(err::kOutOfStringSpace);
    if (at_end()) break;
    append_line(text);
    text += "\r\n";
    if (text.size() > limit) throw RunTimeError(err::kOutOfStringSpace);
  }
}

namespace {

// True when every CR in [p, end) comes right before an LF, every LF right after a CR, and no
// NUL or Ctrl-Z is there. A branch-free pass the compiler makes into vector steps.
bool crlf_lines_only(const char* p, const char* end) {
  const auto* const bytes = reinterpret_cast<const unsigned char*>(p);
  const auto size = static_cast<std::size_t>(end - p);
  // Byte-wide flags, so that a vector step takes as many bytes as it can hold.
  unsigned char bad = bytes[0] == kLf;
  for (std::size_t i = 0; i + 1 < size; ++i) {
    const unsigned char next = bytes[i + 1];
    bad |= static_cast<unsigned char>((bytes[i] == kCr) ^ (next == kLf));
    bad |= static_cast<unsigned char>((next == kNul) | (next == kCtrlZ));
  }
  return bad == 0 && bytes[0] != kNul && bytes[0] != kCtrlZ;
}

}  // namespace

// Lines that end in CR LF and hold no CR, LF, NUL or Ctrl-Z are in the text exactly as in the
// file: a run of them in the buffer is copied whole. Every byte of it belongs to the text, so
// a text that passes its limit with the run passes it with one of its lines. Most files are
// nothing else, so the buffer up to its last LF is checked whole first, in one pass; only a
// buffer with other line ends or bytes is walked line by line.
void LineReader::take_crlf_lines(std::string& text) {
  const char* const start = buffer_.get() + pos_;
  if (!block_checked_) {
    block_checked_ = true;
    const std::string_view buffered(start, size_ - pos_);
    const std::size_t last_lf = buffered.rfind(static_cast<char>(kLf));
    if (last_lf != std::string_view::npos && crlf_lines_only(start, start + last_lf + 1)) {
      text.append(start, last_lf + 1);
      pos_ += last_lf + 1;
      return;
    }
  }
  // The first NUL or Ctrl-Z ends the run.
  const char* const stop = std::min(next_of(kNulByte, start), next_of(kCtrlZByte, start));
  const char* p = start;
  while (p < stop) {
    const char* const lf = next_of(kLfByte, p);
    if (lf >= stop || lf == p || lf[-1] != kCr || next_of(kCrByte, p) != lf - 1) break;
    p = lf + 1;
  }
  text.append(start, p);
  pos_ += static_cast<std::size_t>(p - start);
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
