#include "dos/volume_path.h"

namespace bootduet::dos {

bool may_hold_volume(const struct stat& st) {
  // Not a sector: a VMDK descriptor file is a few hundred bytes of text naming the disk's files.
  return S_ISBLK(st.st_mode) || (S_ISREG(st.st_mode) && st.st_size > 0);
}

std::optional<PartitionName> partition_name(std::string_view component) {
  const std::size_t colon = component.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  const std::string_view digits = component.substr(colon + 1);
  if (digits.empty() || digits.size() > 2) return std::nullopt;
  int n = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  if (n == 0) return std::nullopt;
  return PartitionName{component.substr(0, colon), n};
}

}  // namespace bootduet::dos
