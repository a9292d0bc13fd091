// Fuzzes DOS line reading through the file layer: bytes become AUTOEXEC.BAT in a scratch
// directory on tmpfs, are read back line by line as the editor's load does, and saved again.
// The text is also gathered in one string, as the editor's load does, and must be the same.
// Checked: the load rules (no NUL kept, nothing at or after a Ctrl-Z taken, a CR inside a line
// only right after a kept LF, every other byte kept in order), the line limit, and that a save
// writes exactly the text and one CR LF.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "dos/files.h"
#include "errors/run_time_error.h"

namespace {

constexpr char kCr = '\r';
constexpr char kLf = '\n';
constexpr char kNul = '\0';
constexpr char kCtrlZ = '\x1a';
constexpr std::size_t kTextLimit = 32767;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "line reader property broken: %s\n", what);
  std::abort();
}

void check(bool ok, const char* what) {
  if (!ok) fail(what);
}

class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = "/dev/shm/bootduet-fuzz.XXXXXX";
    if (!mkdtemp(pattern.data())) {
      pattern = (std::filesystem::temp_directory_path() / "bootduet-fuzz.XXXXXX").string();
      if (!mkdtemp(pattern.data())) fail("no scratch directory");
    }
    path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(bytes.data(), static_cast<long>(bytes.size()));
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::size_t skip_nuls(std::string_view raw, std::size_t pos) {
  while (pos < raw.size() && raw[pos] == kNul) ++pos;
  return pos;
}

// Matches `line` against the raw bytes from `pos`, NULs in the raw bytes skipped; the position
// after it, or npos.
std::size_t match_line(std::string_view raw, std::size_t pos, std::string_view line) {
  for (char byte : line) {
    pos = skip_nuls(raw, pos);
    if (pos == raw.size() || raw[pos] != byte) return std::string_view::npos;
    ++pos;
  }
  return pos;
}

// Each line read must be the next stretch of the file's bytes before any Ctrl-Z, NULs left out,
// followed by its line end: a CR, with an LF right after it consumed.
void check_lines_cover_file(std::string_view raw, const std::vector<std::string>& lines,
                            bool complete) {
  const std::size_t ctrl_z = raw.find(kCtrlZ);
  const std::string_view body = raw.substr(0, ctrl_z);
  std::size_t pos = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    check(line.find(kNul) == std::string::npos, "a NUL reached a line");
    check(line.find(kCtrlZ) == std::string::npos, "a Ctrl-Z reached a line");
    for (std::size_t c = line.find(kCr); c != std::string::npos; c = line.find(kCr, c + 1)) {
      check(c > 0 && line[c - 1] == kLf, "a CR stayed in a line without a kept LF before it");
    }
    std::size_t end = match_line(body, pos, line);
    check(end != std::string_view::npos, "a line is not the file's next bytes");
    const std::size_t next = skip_nuls(body, end);
    if (next == body.size()) {
      check(i + 1 == lines.size(), "a line was read past the end");
      pos = next;
      break;
    }
    check(body[next] == kCr, "a line ended before its CR");
    // A CR right after a kept LF belongs to the line and cannot end it.
    check(line.empty() || line.back() != kLf || next != end, "a CR after a kept LF ended a line");
    pos = next + 1;
    if (pos < body.size() && body[pos] == kLf) {
      ++pos;
    } else if (i + 1 < lines.size()) {
      // A NUL between the CR and an LF: the LF may count as consumed or begin the next line.
      const std::size_t lf = skip_nuls(body, pos);
      if (lf < body.size() && body[lf] == kLf &&
          match_line(body, pos, lines[i + 1]) == std::string_view::npos) {
        pos = lf + 1;
      }
    }
  }
  if (complete) check(skip_nuls(body, pos) == body.size(), "bytes before the end were never read");
}

// The first byte repeats the rest up to 256 times, so short inputs reach the 32767-byte limit.
std::string file_bytes(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return {};
  const std::string_view unit(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string bytes;
  for (int i = 0; i <= data[0] && bytes.size() < 70000; ++i) bytes += unit;
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using bootduet::RunTimeError;
  const std::string bytes = file_bytes(data, size);
  const std::string_view raw = bytes;
  ScratchDir dir;
  write_file(dir.path() / "AUTOEXEC.BAT", raw);
  const std::string dos_dir = dir.path().string();

  // The load: at_end before every read, each line appended with CR LF, all within the limit.
  std::vector<std::string> lines;
  std::string text;
  bool loaded = true;
  {
    bootduet::dos::Files files;
    const int in = files.open_input(dos_dir + "\\autoexec.bat");
    try {
      while (!files.at_end(in)) {
        lines.push_back(files.read_line(in));
        check(lines.back().size() <= kTextLimit, "a line longer than a string can be");
        if (text.size() + lines.back().size() + 2 > kTextLimit) {
          loaded = false;
          break;
        }
        text += lines.back();
        text += "\r\n";
      }
    } catch (const RunTimeError& e) {
      // Only a line that would not fit in a string may stop the read.
      check(e.number() == bootduet::err::kOutOfStringSpace, "unexpected error while reading");
      check(raw.size() > kTextLimit, "string space ran out on a short file");
      loaded = false;
    }
    files.close_all();
  }
  check_lines_cover_file(raw, lines, loaded);

  // The editor's own load gathers the same text in one string, or fails where the loop did.
  {
    bootduet::dos::Files files;
    const int in = files.open_input(dos_dir + "\\autoexec.bat");
    std::string gathered;
    bool fits = true;
    try {
      files.append_lines(in, gathered, kTextLimit);
    } catch (const RunTimeError& e) {
      check(e.number() == bootduet::err::kOutOfStringSpace, "unexpected error gathering the text");
      fits = false;
    }
    files.close_all();
    check(fits == loaded, "gathering the text and the line loop disagree on the limit");
    check(!fits || gathered == text, "gathering the text and the line loop disagree");
  }
  if (!loaded) return 0;

  // The save: the text and one CR LF, exactly.
  {
    bootduet::dos::Files files;
    const int out = files.open_output(dos_dir + "\\autoexec.bat");
    files.write(out, text);
    files.write(out, "\r\n");
    files.close_all();
  }
  check(read_file(dir.path() / "AUTOEXEC.BAT") == text + "\r\n",
        "a save did not write the text and one CR LF");
  int entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    ++entries;
  }
  check(entries == 1, "a save left another file behind");
  return 0;
}
