// The one error type of the program: a numbered run-time error, raised by any layer and carried
// up to the single error trap or to the untrapped-error report at the top.
#pragma once

#include <cstdint>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "errors/source_site.h"

namespace bootduet {

// The report names the failing statement as SEGMENT:OFFSET. We derive it from the source location
// of the statement, so the same statement always gives the same address.
struct CodeAddress {
  std::uint16_t segment = 0;
  std::uint16_t offset = 0;

  static CodeAddress of(const SourceSite& where);
  std::string text() const;  // "XXXX:XXXX", upper-case hex
  friend bool operator==(const CodeAddress&, const CodeAddress&) = default;
};

// Which module a handler belongs to, as the untrapped-error report names it.
struct ModuleName {
  std::string name;             // padded to 8 characters when reported
  bool numbered_lines = false;  // the editor form's handlers report "line 0 of "
};

class RunTimeError : public std::exception {
 public:
  explicit RunTimeError(int number, SourceSite where = SourceSite::current());
  RunTimeError(int number, std::string reason, SourceSite where = SourceSite::current());

  int number() const { return number_; }
  std::string_view message() const;
  const char* what() const noexcept override;

  CodeAddress address() const { return address_; }
  // Points the error at the statement that called into a layer, so the report names the
  // program's statement and not the layer's inner code. The outermost call sets it last.
  void locate(const SourceSite& where) { address_ = CodeAddress::of(where); }

  // Why, in the user's words, for the line on standard error after a failed load: which file,
  // what is wrong with it, what to do. Empty when nobody said; the number and its message are
  // the program's and never change with it.
  const std::string& reason() const { return reason_; }
  // The innermost layer knows most, so a reason once given is kept.
  void set_reason_if_unset(std::string reason);

  const std::optional<ModuleName>& module() const { return module_; }
  // Set once, by the first handler boundary the error crosses on its way up.
  void set_module_if_unset(const ModuleName& module);

 private:
  int number_;
  CodeAddress address_;
  std::optional<ModuleName> module_;
  std::string reason_;
};

// The fixed message for an error number; "Unprintable error" for a number without one.
std::string_view message_for(int number);

// Error numbers used by more than one layer, by name.
namespace err {
inline constexpr int kIllegalFunctionCall = 5;
inline constexpr int kOutOfMemory = 7;
inline constexpr int kOutOfStringSpace = 14;
inline constexpr int kBadFileNameOrNumber = 52;
inline constexpr int kFileNotFound = 53;
inline constexpr int kBadFileMode = 54;
inline constexpr int kDeviceIoError = 57;
inline constexpr int kInputPastEnd = 62;
inline constexpr int kDiskFull = 61;
inline constexpr int kBadFileName = 64;
inline constexpr int kTooManyFiles = 67;
inline constexpr int kDeviceUnavailable = 68;
inline constexpr int kPermissionDenied = 70;
inline constexpr int kDiskNotReady = 71;
inline constexpr int kDiskMediaError = 72;
inline constexpr int kPathFileAccessError = 75;
inline constexpr int kPathNotFound = 76;
inline constexpr int kObjectUnloaded = 364;
inline constexpr int kUnableToUnload = 365;
inline constexpr int kInvalidPropertyValue = 380;
inline constexpr int kFormAlreadyDisplayed = 400;
}  // namespace err

// Runs `body` as one statement of the caller at `where`: a run-time error escaping it is
// re-pointed there, and running out of memory inside it becomes the run-time error 7 it is.
// Layers wrap their public operations in this so the report names the caller's statement.
template <typename Body>
decltype(auto) at_statement(const SourceSite& where, Body&& body) {
  try {
    return body();
  } catch (RunTimeError& e) {
    e.locate(where);
    throw;
  } catch (const std::bad_alloc&) {
    throw RunTimeError(err::kOutOfMemory, where);
  }
}

}  // namespace bootduet
