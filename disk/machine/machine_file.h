// Machine files named where a disk is expected: which emulator's file a text is, told by its
// content (and by its name only where the content says nothing), and the disk or folder it
// says the machine boots from. Everything here works on the file's bytes in memory; the layer
// above reads the file and walks to what it names.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "disk/machine/machine_drive.h"

namespace bootduet::disk::machine {

enum class MachineKind { kVirtualBox, kVmware, kLibvirt, k86Box, kDosBox, kBochs };

// The most of a file read to tell whether it is a machine file at all, and the most of one read
// whole: a larger file is taken for what it is otherwise (a disk image).
inline constexpr std::size_t kMachineHeadBytes = 64 * 1024;
inline constexpr std::size_t kMaxMachineFileBytes = 16 * 1024 * 1024;

// Whether a file that begins with `head` may be a machine file, to be read whole: text, with no
// NUL byte. Every disk image has one in its first sectors.
bool may_be_machine_file(std::string_view head);

// The kind of machine file `text` (a whole file) is; nothing when it is none. XML is read here
// already: a document that is not well-formed or declares a document type raises 72.
std::optional<MachineKind> machine_kind(std::string_view text, std::string_view file_name);

// What the machine file `text`, called `file_name`, says its machine boots from; nothing when
// it is no machine file. A machine file that names no usable disk raises 72 with a reason.
std::optional<MachineDrive> machine_drive(std::string_view text, std::string_view file_name);

}  // namespace bootduet::disk::machine
