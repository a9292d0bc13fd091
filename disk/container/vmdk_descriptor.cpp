/*
 * Splits a VMDK descriptor's text into lines and picks extents and settings out of them. The
 * extent parser and the setting lookup each walk the whole text through the same line splitter and
 * keep no state between calls. The parent lookup chains the setting lookup and the hexadecimal
 * parser. Malformed extent lines, a list without extents and an unreadable parentCID end in
 * damaged(), while an absent setting is an empty optional.
 */
#include "disk/container/vmdk_descriptor.h"

#include <algorithm>

#include "disk/container/container_errors.h"
#include "disk/container/file_head.h"

namespace bootduet::disk::container {

namespace {

// A 2 TB disk in 2 GB extents; no descriptor has more.
constexpr std::size_t kMostExtents = 1025;

std::string trimmed(const std::string& text) {
  // Lines are split at '\n' alone, so the '\r' of a CR LF line end is dropped here.
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// Calls line(text, start) for each line, without its line end.
template <typename Line>
void each_line(const std::string& text, const Line& line) {
  std::size_t at = 0;
  while (at < text.size()) {
    // Without a further '\n', find gives npos and min turns it into the text's end; `at` then
    // passes the size and the loop stops.
    const std::size_t end = std::min(text.find('\n', at), text.size());
    line(text.substr(at, end - at), at);
    at = end + 1;
  }
}

}  // namespace

bool probe_vmdk_descriptor(std::span<const char> head) {
  return starts_with_magic(head, "# Disk DescriptorFile");
}

std::vector<VmdkExtent> parse_vmdk_descriptor(const std::string& text) {
  std::vector<VmdkExtent> extents;
  each_line(text, [&](const std::string& raw, std::size_t) {
    const std::string line = trimmed(raw);
    // Every other line is a setting or a comment.
    if (line.rfind("RW ", 0) != 0 && line.rfind("RDONLY ", 0) != 0 &&
        line.rfind("NOACCESS ", 0) != 0) {
      return;
    }
    VmdkExtent extent;
    const auto space = line.find(' ');
    extent.access = line.substr(0, space);
    std::string rest = trimmed(line.substr(space + 1));
    const auto size_end = rest.find(' ');
    // The first non-digit must be the space itself: in `63 FLAT` both are at 2. At most 15 digits
    // keeps stoull from overflowing.
    if (size_end == std::string::npos || size_end == 0 || size_end > 15 ||
        rest.find_first_not_of("0123456789") < size_end) {
      damaged();
    }
    extent.sectors = std::stoull(rest.substr(0, size_end));
    rest = trimmed(rest.substr(size_end));
    const auto type_end = rest.find(' ');
    extent.type = rest.substr(0, type_end);
    if (extent.type != "ZERO") {
      // Checked first because substr(npos) would throw out_of_range.
      if (type_end == std::string::npos) damaged();
      rest = trimmed(rest.substr(type_end));
      if (rest.empty() || rest[0] != '"') damaged();
      const auto close = rest.find('"', 1);
      if (close == std::string::npos || close == 1) damaged();
      extent.file = rest.substr(1, close - 1);
      const std::string offset = trimmed(rest.substr(close + 1));
      // A missing offset leaves the field's 0.
      if (!offset.empty()) {
        if (offset.size() > 15 || offset.find_first_not_of("0123456789") != std::string::npos) {
          damaged();
        }
        extent.offset = std::stoull(offset);
      }
    }
    extents.push_back(extent);
    if (extents.size() > kMostExtents) damaged();
  });
  if (extents.empty()) damaged();
  return extents;
}

std::optional<VmdkSetting> vmdk_setting(const std::string& text, std::string_view key) {
  std::optional<VmdkSetting> found;
  each_line(text, [&](const std::string& line, std::size_t start) {
    // each_line cannot stop early, so lines after the first match are skipped here.
    if (found) return;
    const auto equals = line.find('=');
    if (equals == std::string::npos || trimmed(line.substr(0, equals)) != key) return;
    // Searched in the untrimmed line, so that start + value_at is a position in the text: in
    // `version=1\nCID=ab` it is 10 + 4 = 14.
    const std::size_t value_at = line.find_first_not_of(" \t", equals + 1);
    if (value_at == std::string::npos) {
      found = VmdkSetting{"", start + line.size()};
      return;
    }
    std::string value = trimmed(line.substr(value_at));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    // For a quoted value the position is that of the opening quote, not of the value's first
    // character.
    found = VmdkSetting{value, start + value_at};
  });
  return found;
}

std::optional<std::uint32_t> vmdk_cid_value(std::string_view text) {
  // Eight digits of four bits fill the 32 bits exactly, so the shift below loses none.
  if (text.empty() || text.size() > 8) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : text) {
    const int digit = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
    if (digit < 0) return std::nullopt;
    value = value << 4 | static_cast<std::uint32_t>(digit);
  }
  return value;
}

std::optional<std::uint32_t> vmdk_parent_cid(const std::string& text) {
  constexpr std::uint32_t kNoParent = 0xFFFFFFFF;
  const std::optional<VmdkSetting> setting = vmdk_setting(text, "parentCID");
  if (!setting) return std::nullopt;
  const std::optional<std::uint32_t> cid = vmdk_cid_value(setting->value);
  // Raised rather than taken as no parent, since a delta opened without one would read its
  // unallocated grains as zeros.
  if (!cid) damaged("the VMDK descriptor's parentCID \"" + setting->value + "\" is no CID");
  if (*cid == kNoParent) return std::nullopt;
  return cid;
}

}  // namespace bootduet::disk::container
