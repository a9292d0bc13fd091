// Where a statement stands in the source, captured at the call through default arguments, so an
// error raised deep in a layer can name the program's statement that called into it.
#pragma once

namespace bootduet {

// Our own small type rather than std::source_location, which clang 14 cannot build from
// libstdc++ 12; the builtins used here exist in both compilers.
class SourceSite {
 public:
  static constexpr SourceSite current(const char* file = __builtin_FILE(),
                                      unsigned line = __builtin_LINE()) noexcept {
    return SourceSite(file, line);
  }

  constexpr SourceSite() noexcept = default;
  constexpr const char* file_name() const noexcept { return file_; }
  constexpr unsigned line() const noexcept { return line_; }

 private:
  constexpr SourceSite(const char* file, unsigned line) noexcept : file_(file), line_(line) {}

  const char* file_ = "";
  unsigned line_ = 0;
};

}  // namespace bootduet
