#include "disk/container/child_disk_search.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "disk/container/child_disks.h"
#include "disk/container/container_errors.h"
#include "disk/container/vbox_registry_children.h"
#include "errors/run_time_error.h"
#include "host/retrying.h"

namespace bootduet::disk::container {

namespace {

constexpr std::size_t kMostRegistries = 8;
constexpr std::uint64_t kLargestRegistry = std::uint64_t{4} << 20;

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// `name` as seen from the folder whose path from the image's folder is `prefix` ("" for the
// image's own, else ending in '/').
std::string from_folder(const std::string& prefix, const std::string& name) {
  return name.starts_with('/') ? name : prefix + name;
}

struct Listing {
  std::vector<std::string> files;  // regular files, sorted, the image itself left out
  std::string image_name;          // the image's name when it lies here
};

// The regular files of the folder `name` in `directory` (not reached through a link) whose
// names end in `suffix`, as far as kMostFolderNames names; none when it cannot be read.
Listing list_folder(int directory, const char* name, const struct stat& image,
                    std::string_view suffix = {}) {
  Listing listing;
  const int fd = host::retrying(
      [&] { return ::openat(directory, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); });
  if (fd < 0) return listing;
  DIR* const dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return listing;
  }
  for (std::size_t seen = 0; seen < kMostFolderNames; ++seen) {
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) break;
    const std::string entry_name = entry->d_name;
    if (entry_name == "." || entry_name == ".." || !entry_name.ends_with(suffix)) continue;
    if (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN) continue;
    // The file system says what most entries are; the others, and any that may be the image
    // itself, are asked about.
    if (entry->d_type == DT_UNKNOWN || entry->d_ino == image.st_ino) {
      struct stat st {};
      if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT) != 0 ||
          !S_ISREG(st.st_mode)) {
        continue;
      }
      if (same_file(st, image)) {
        listing.image_name = entry_name;
        continue;
      }
    }
    listing.files.push_back(entry_name);
  }
  ::closedir(dir);
  std::sort(listing.files.begin(), listing.files.end());
  return listing;
}

// What to do instead, in the words of the child's emulator.
std::string way_out(ContainerKind child, const std::string& path) {
  switch (child) {
    case ContainerKind::kQcow2:
      return "open " + path + " instead (or `qemu-img commit " + path + "` first)";
    case ContainerKind::kDynamicVhd:
      return "open " + path + " instead (or merge it into its parent first)";
    case ContainerKind::kVhdx:
      return "open " + path + " instead (or merge it into its parent in Hyper-V first)";
    case ContainerKind::kVdi:
      return "open " + path +
             ", or the machine's .vbox file, instead (or delete the snapshot in VirtualBox first)";
    default:
      return "open " + path + " instead (or delete the snapshot in VMware first)";
  }
}

class ChildSearch {
 public:
  ChildSearch(BlockDevice& image, const struct stat& status, int directory,
              const FileOpener& beside)
      : status_(status), directory_(directory), beside_(beside), identity_(identity_of(image)) {}

  void run() {
    const Listing here = list_folder(directory_, ".", status_);
    const std::string image = here.image_name.empty() ? "this disk" : here.image_name;
    look_among("", here.files, image);
    look_among("Snapshots/", list_folder(directory_, "Snapshots", status_).files, image);
    std::vector<std::string> registries;
    for (const std::string& name : here.files) {
      if (name.ends_with(".vbox")) registries.push_back(name);
    }
    for (const std::string& name : list_folder(directory_, "..", status_, ".vbox").files) {
      registries.push_back("../" + name);
    }
    if (registries.size() > kMostRegistries) registries.resize(kMostRegistries);
    for (const std::string& registry : registries) look_in_registry(registry, image);
  }

 private:
  // Whether `name`, relative to the image's folder, leads to the image.
  bool leads_to_image(const std::string& name) const {
    struct stat st {};
    // A name is only looked up, never opened, and mounts nothing on its way.
    return ::fstatat(directory_, name.c_str(), &st, AT_NO_AUTOMOUNT) == 0 && same_file(st, status_);
  }

  void look_among(const std::string& prefix, const std::vector<std::string>& names,
                  const std::string& image) {
    const LeadsToDisk leads = [&](const std::string& name) {
      return leads_to_image(from_folder(prefix, name));
    };
    for (const std::string& name : names) {
      if (looked_ >= kMostFilesLooked || candidates_ >= kMostChildCandidates) return;
      const std::string path = prefix + name;
      FileOpener::Opened opened;
      try {
        opened = beside_.open_parent(path);
      } catch (const RunTimeError&) {
        continue;  // what cannot be read cannot be opened by an emulator as a child either
      }
      ++looked_;
      if (same_file(opened.status, status_)) continue;  // another name of the image
      std::string head(
          static_cast<std::size_t>(std::min<std::uint64_t>(opened.file->size(), kChildHeadBytes)),
          '\0');
      try {
        opened.file->read(0, head);
      } catch (const RunTimeError&) {
        continue;
      }
      const ContainerKind kind = detect_container(head, {});
      if (kind == ContainerKind::kRaw) continue;
      ++candidates_;
      if (!builds_on(*opened.file, head, identity_, leads)) continue;
      unsupported(image + ": " + path + " is built on it; a save here would damage it; " +
                  way_out(kind, path));
    }
  }

  void look_in_registry(const std::string& registry, const std::string& image) {
    std::string xml;
    try {
      const FileOpener::Opened opened = beside_.open_parent(registry);
      if (opened.file->size() > kLargestRegistry) return;
      xml.assign(static_cast<std::size_t>(opened.file->size()), '\0');
      opened.file->read(0, xml);
    } catch (const RunTimeError&) {
      return;
    }
    const std::string folder = registry.starts_with("../") ? "../" : "";
    for (const RegistryChild& child : registry_children(xml)) {
      if (child.parent_location.empty() ||
          !leads_to_image(from_folder(folder, child.parent_location))) {
        continue;
      }
      unsupported(image + ": " + child.child_location + " is built on it (as " + registry +
                  " records); a save here would damage it; open " + registry +
                  " or the newest disk of its snapshots instead (or delete the snapshot in "
                  "VirtualBox first)");
    }
  }

  const struct stat& status_;
  int directory_;
  const FileOpener& beside_;
  DiskIdentity identity_;
  std::size_t looked_ = 0;
  std::size_t candidates_ = 0;
};

}  // namespace

void refuse_if_built_on(BlockDevice& image, const struct stat& status, int directory,
                        const FileOpener& beside) {
  if (!S_ISREG(status.st_mode)) return;
  ChildSearch(image, status, directory, beside).run();
}

}  // namespace bootduet::disk::container
