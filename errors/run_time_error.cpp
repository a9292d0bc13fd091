/*
 * Gives a run-time error its fixed message and an address derived from a source position.
 * Construction computes the address from file name and line; the message is not stored but looked
 * up by number whenever it is asked for. Reason and module can be filled in later as the error
 * travels up, and one that is already set is kept.
 */
#include "errors/run_time_error.h"

#include <array>
#include <cstdio>
#include <utility>

namespace bootduet {

namespace {

struct MessageEntry {
  int number;
  std::string_view text;
};

// Texts must be string literals: what() hands out their data() as a C string, which needs the
// terminating NUL.
constexpr std::array kMessages{
    MessageEntry{5, "Illegal function call"},
    MessageEntry{6, "Overflow"},
    MessageEntry{7, "Out of memory"},
    MessageEntry{14, "Out of string space"},
    MessageEntry{24, "Device timeout"},
    MessageEntry{25, "Device fault"},
    MessageEntry{27, "Out of paper"},
    MessageEntry{52, "Bad file name or number"},
    MessageEntry{53, "File not found"},
    MessageEntry{54, "Bad file mode"},
    MessageEntry{55, "File already open"},
    MessageEntry{57, "Device I/O error"},
    MessageEntry{61, "Disk full"},
    MessageEntry{62, "Input past end of file"},
    MessageEntry{64, "Bad file name"},
    MessageEntry{67, "Too many files"},
    MessageEntry{68, "Device unavailable"},
    MessageEntry{70, "Permission denied"},
    MessageEntry{71, "Disk not ready"},
    MessageEntry{72, "Disk-media error"},
    MessageEntry{75, "Path/File access error"},
    MessageEntry{76, "Path not found"},
    MessageEntry{364, "Object was unloaded"},
    MessageEntry{365, "Unable to unload within this context"},
    MessageEntry{380, "Invalid property value"},
    MessageEntry{383, "Property is read-only"},
    MessageEntry{384, "Property can't be modified when form is minimized or maximized"},
    MessageEntry{400, "Form already displayed; can't show form modally"},
};

// FNV-1a folded to 16 bits: stable across builds, so a statement keeps its address.
std::uint16_t hash16(std::string_view text) {
  std::uint32_t h = 2166136261u;
  for (const unsigned char c : text) {
    h = (h ^ c) * 16777619u;
  }
  // The multiplication above wraps modulo 2^32, as FNV-1a requires; the fold then XORs the upper
  // half into the lower, so 0x12345678 would become 0x444C.
  return static_cast<std::uint16_t>((h >> 16) ^ (h & 0xFFFFu));
}

std::string_view base_name(std::string_view path) {
  // Dropping the directories keeps the address the same wherever the tree is built; files with the
  // same name in different directories share a segment.
  const auto slash = path.find_last_of('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

CodeAddress CodeAddress::of(const SourceSite& where) {
  // The file plays the code segment, the line the offset within it.
  return CodeAddress{hash16(base_name(where.file_name())),
                     static_cast<std::uint16_t>(where.line())};
}

std::string CodeAddress::text() const {
  // Nine characters plus the NUL that snprintf writes, which the returned string leaves out.
  std::array<char, 10> buffer{};
  std::snprintf(buffer.data(), buffer.size(), "%04X:%04X", static_cast<unsigned>(segment),
                static_cast<unsigned>(offset));
  return std::string(buffer.data(), 9);
}

RunTimeError::RunTimeError(int number, SourceSite where)
    : number_(number), address_(CodeAddress::of(where)) {}

RunTimeError::RunTimeError(int number, std::string reason, SourceSite where)
    : number_(number), address_(CodeAddress::of(where)), reason_(std::move(reason)) {}

void RunTimeError::set_reason_if_unset(std::string reason) {
  if (reason_.empty()) reason_ = std::move(reason);
}

std::string_view RunTimeError::message() const {
  return message_for(number_);
}

const char* RunTimeError::what() const noexcept {
  return message_for(number_).data();
}

void RunTimeError::set_module_if_unset(const ModuleName& module) {
  if (!module_) {
    module_ = module;
  }
}

std::string_view message_for(int number) {
  for (const auto& entry : kMessages) {
    if (entry.number == number) {
      return entry.text;
    }
  }
  return "Unprintable error";
}

}  // namespace bootduet
