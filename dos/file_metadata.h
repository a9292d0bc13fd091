// A file's metadata as a save carries it to the file that takes its place: owner, group, mode,
// extended attributes and ACLs. Some of it the kernel clears when the content is written (the
// set-user-ID and set-group-ID bits for a writer without CAP_FSETID, `security.capability` for
// every writer), so that part is given again after the content.
#pragma once

#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

#include "dos/file_system.h"

namespace bootduet::dos {

struct FileMetadata {
  struct stat status {};
  std::vector<std::pair<std::string, std::string>> attributes;  // name, value
  // The one attribute that writing removes.
  const std::string* capability() const;
};

// Reads what the open file `fd` (whose status is `status`) carries; false with errno when an
// attribute cannot be read.
bool read_metadata(FileSystem& fs, int fd, const struct stat& status, FileMetadata* metadata);

// True when the file may hold attributes that this process cannot even list: trusted.* ones,
// which only CAP_SYS_ADMIN sees, on a file system that keeps extended attributes.
bool may_hold_hidden_attributes(FileSystem& fs, int fd);

// Makes the new, still empty file `fd` carry `metadata`: its owner and group, exactly its
// attributes (one the new file was given that the old had not, such as an ACL inherited from
// the directory, is removed) and its mode. False with errno when any of it cannot be done.
bool give_metadata(FileSystem& fs, int fd, const FileMetadata& metadata);

// After the content is written: the set-ID bits and the file capability again, where the write
// cleared them. False with errno when they could not be given back.
bool give_metadata_cleared_by_write(FileSystem& fs, int fd, const FileMetadata& metadata);

}  // namespace bootduet::dos
