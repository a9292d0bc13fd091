// VirtualBox's machine settings (.vbox): the hard disk the machine boots from in its current
// state, found through the machine's own media registry.
#pragma once

#include <string_view>

#include "disk/machine/machine_drive.h"
#include "disk/machine/xml_tree.h"

namespace bootduet::disk::machine {

// `root` is the document's <VirtualBox> element. The boot controller is the first
// <StorageController> of the machine's current state (not of a <Snapshot>) whose Bootable is
// not "false"; its disk is the <AttachedDevice type="HardDisk"> of lowest port, then device.
// That device's <Image uuid> is looked up among the <HardDisk> elements of the machine's
// <MediaRegistry>, nested ones (differencing children) included; the result is its location.
MachineDrive drive_of_vbox(const XmlElement& root, std::string_view file_name);

}  // namespace bootduet::disk::machine
