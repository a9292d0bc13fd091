// A libvirt domain (the XML `virsh dumpxml` prints and /etc/libvirt/qemu/ keeps): the disk the
// domain boots from.
#pragma once

#include <string_view>

#include "disk/machine/machine_drive.h"
#include "disk/machine/xml_tree.h"

namespace bootduet::disk::machine {

// `root` is the document's <domain> element. Its disks are the <disk> elements of <devices>
// whose device is "disk" (the default). When any of them has a <boot order='N'/>, the one of
// lowest order; else the first in the document (<os><boot dev='hd'/> boots the first disk).
// Its own <source>: `file` for a type='file' disk (the default), `dev` for type='block'.
MachineDrive drive_of_libvirt_domain(const XmlElement& root, std::string_view file_name);

}  // namespace bootduet::disk::machine
