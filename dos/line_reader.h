// DOS's sequential text reading: lines ended by CR or CR LF, NUL dropped, Ctrl-Z as the end.
// Reads in chunks and never holds more than one chunk and one line.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "errors/string_limit.h"

namespace bootduet::dos {

class LineReader {
 public:
  // Fills the span with up to its size in bytes, returning how many; 0 at the physical end.
  // A read error is thrown as a run-time error.
  using Source = std::function<std::size_t(std::span<char>)>;

  // The longest line a string can hold; one byte more is "Out of string space".
  static constexpr std::size_t kMaxLine = kMaxStringLength;
  static constexpr std::size_t kChunk = 65536;

  explicit LineReader(Source source, std::size_t chunk = kChunk);
  // Before the first read: the source holds about `bytes`, so a smaller buffer will do. A
  // source that holds more is still read whole, in more reads.
  void expect(std::uint64_t bytes);

  // True when no further byte can be read: the physical end or a Ctrl-Z. Looks one byte ahead
  // and leaves the position where it was.
  bool at_end();

  // The next line without its CR or CR LF. A lone LF, and a CR right after such an LF, stay in
  // the line. Raises 62 at the end and 14 as soon as the line would pass kMaxLine.
  std::string read_line();
  // Every line left, each appended to `text` with CR LF after it, as one string grows: raises
  // 14 as soon as `text` would pass `limit`.
  void append_lines(std::string& text, std::size_t limit);

 private:
  static constexpr int kNoByte = -1;
  int peek();
  void advance() { ++pos_; }
  static bool is_plain(int byte);       // neither a line end nor the end of the file: NUL counts
  void append_line(std::string& line);  // read_line's work, onto the end of `line`
  void take_crlf_lines(std::string& text);
  void take_plain_run(std::string& line, std::size_t start);
  // The bytes that end a plain run.
  enum Special { kCrByte, kLfByte, kNulByte, kCtrlZByte, kSpecials };
  // The buffer's first byte of that kind at or after `from`, or its end.
  const char* next_of(Special kind, const char* from);
  const char* next_special(const char* from);  // the first of any kind

  Source source_;
  std::size_t capacity_;
  std::unique_ptr<char[]> buffer_;
  std::size_t pos_ = 0;
  std::size_t size_ = 0;
  bool ended_ = false;  // the physical end or a Ctrl-Z was reached; it stays so
  // What the buffer's bytes were found to hold, forgotten when it is filled again: each kind
  // of byte is sought again only once the reading has passed the one found, so a buffer of
  // many short lines costs one search of it per kind, not one per line.
  std::array<const char*, kSpecials> next_{};
  bool block_checked_ = false;  // whether it was checked whole for plain CR LF lines
};

}  // namespace bootduet::dos
