// VMware's machine configuration (.vmx): lines of `key = "value"`, keys without regard to case,
// special bytes in values written as | and two hexadecimal digits.
#pragma once

#include <string>
#include <string_view>

#include "disk/machine/machine_drive.h"

namespace bootduet::disk::machine {

// Whether `key` names a setting of a disk slot, such as "ide0:0.present" or "scsi0:1.fileName".
bool is_vmx_device_key(std::string_view key);

// A .vmx value with its |XX escapes decoded.
std::string vmx_unescaped(std::string_view value);

// The first slot in bus order (ide, scsi, sata, nvme; then adapter, then unit) whose `present`
// is "TRUE", whose `deviceType` is absent or a disk kind, and that has a `fileName`.
MachineDrive drive_of_vmx(std::string_view text, std::string_view file_name);

}  // namespace bootduet::disk::machine
