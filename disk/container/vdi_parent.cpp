#include "disk/container/vdi_parent.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "disk/container/container_errors.h"
#include "disk/container/vbox_media_registry.h"
#include "disk/container/vdi_device.h"
#include "errors/run_time_error.h"
#include "host/ascii_case.h"
#include "host/claims.h"

namespace bootduet::disk::container {

namespace {

constexpr std::size_t kHeaderEnd = 0x1C8;
// A .vbox file is a few kilobytes; one with thousands of disks is still far below this.
constexpr std::uint64_t kLargestRegistry = std::uint64_t{16} << 20;
// The child's folder first, then the one above: Snapshots/ lies in the machine's folder.
constexpr std::array<const char*, 2> kFolders = {".", ".."};

bool ends_with_case_blind(const std::string& name, std::string_view suffix) {
  if (name.size() <= suffix.size()) return false;
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    if (host::ascii_lower(name[name.size() - suffix.size() + i]) != suffix[i]) return false;
  }
  return true;
}

std::string in_folder(const char* folder, const std::string& name) {
  return std::string(folder) == "." ? name : std::string(folder) + "/" + name;
}

// What was found of the parent so far, for the reason of a refusal.
struct Findings {
  std::optional<std::string> changed;  // a file that is the parent, changed since
};

// The file `name` (through `opener`) when it is the VDI with UUID `link.uuid` and the change the
// child was made over; a VDI that is the parent but changed since is noted in `findings`.
std::optional<FileOpener::Opened> parent_if_it_is(const FileOpener& opener, const std::string& name,
                                                  const VdiLink& link, Findings& findings) {
  FileOpener::Opened opened;
  try {
    opened = opener.open_parent(name);
    if (opened.file->size() < kHeaderEnd) return std::nullopt;
    std::array<char, kHeaderEnd> header;
    opened.file->read(0, header);
    if (!probe_vdi(header) || std::string_view(&header[kVdiUuidAt], 16) != link.uuid) {
      return std::nullopt;
    }
    if (std::string_view(&header[kVdiModificationAt], 16) != link.modification) {
      if (!findings.changed) findings.changed = name;
      return std::nullopt;
    }
  } catch (const RunTimeError&) {
    return std::nullopt;  // unreadable: not this one
  }
  return opened;
}

// Reads the file `name` whole when it is small enough to be a .vbox file.
std::optional<std::string> registry_text(const FileOpener::Opened& opened) {
  const std::uint64_t size = opened.file->size();
  if (size > kLargestRegistry) return std::nullopt;
  std::string text(static_cast<std::size_t>(size), '\0');
  opened.file->read(0, text);
  return text;
}

// The parent, opened with the opener its own parent is found through.
std::optional<FileOpener::Opened> search(const FileOpener& beside, const VdiLink& link,
                                         Findings& findings) {
  const std::string uuid = vdi_uuid_text(link.uuid);
  // The machine's registry names the file where VirtualBox keeps it.
  for (const char* folder : kFolders) {
    for (const std::string& name : beside.names_in(folder)) {
      if (!ends_with_case_blind(name, ".vbox")) continue;
      FileOpener::Opened vbox;
      std::optional<std::string> text;
      try {
        vbox = beside.open_parent(in_folder(folder, name));
        text = registry_text(vbox);
      } catch (const RunTimeError&) {
        continue;
      }
      if (!text) continue;
      const std::optional<std::string> location = vbox_medium_location(*text, uuid);
      if (!location) continue;
      // A location is the .vbox file's folder's, or absolute.
      if (auto opened = parent_if_it_is(*vbox.beside, *location, link, findings)) {
        return opened;
      }
    }
  }
  // Without a registry that knows it: the disks beside the child and in the folder above.
  for (const char* folder : kFolders) {
    std::vector<std::string> names = beside.names_in(folder);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      if (!ends_with_case_blind(name, ".vdi")) continue;
      if (auto opened = parent_if_it_is(beside, in_folder(folder, name), link, findings)) {
        return opened;
      }
    }
  }
  return std::nullopt;
}

}  // namespace

std::string vdi_uuid_text(std::string_view bytes) {
  // The first three fields were written as little-endian numbers, the rest byte by byte.
  constexpr std::array<int, 16> kOrder = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < kOrder.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    const auto byte = static_cast<unsigned char>(bytes[static_cast<std::size_t>(kOrder[i])]);
    text += kDigits[byte >> 4];
    text += kDigits[byte & 15];
  }
  return text;
}

std::unique_ptr<BlockDevice> open_vdi_parent(const VdiLink& link, const VdiChain& chain) {
  const std::string uuid = vdi_uuid_text(link.uuid);
  if (std::find(chain.passed.begin(), chain.passed.end(), link.uuid) != chain.passed.end()) {
    unsupported("the differencing VDI's chain of parents comes back to disk {" + uuid +
                "}: a loop, which no machine makes; open the disk VirtualBox shows as current");
  }
  if (chain.passed.size() > kDeepestVdiChain) {
    unsupported("the differencing VDI's chain of parents is more than " +
                std::to_string(kDeepestVdiChain) + " disks deep; merge some snapshots first");
  }
  if (chain.beside == nullptr) {
    unsupported("a differencing VDI's parent {" + uuid + "} cannot be looked for here");
  }
  Findings findings;
  std::optional<FileOpener::Opened> found = search(*chain.beside, link, findings);
  if (!found) {
    if (findings.changed) {
      unsupported(*findings.changed + ", the differencing VDI's parent {" + uuid +
                  "}, was changed after the child was made (its modification UUID differs): "
                  "the child no longer fits it; restore the parent from a copy");
    }
    unsupported("the differencing VDI's parent {" + uuid +
                "} was found neither in the machine's .vbox media registry nor among the .vdi "
                "files beside it or in the folder above; put the parent there");
  }
  FileOpener::Opened& opened = *found;
  if (chain.saving && opened.fd >= 0) host::refuse_if_written_elsewhere(opened.fd);
  VdiChain next{opened.beside.get(), chain.saving, chain.passed};
  return std::make_unique<VdiDevice>(std::move(opened.file), false, std::span<const char>(),
                                     std::move(next));
}

}  // namespace bootduet::disk::container
