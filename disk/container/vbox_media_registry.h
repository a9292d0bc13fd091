// A VirtualBox machine's media registry (the <MediaRegistry> of its .vbox file): where the disk
// with a given UUID lies, for finding a differencing VDI's parent as VirtualBox does.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace bootduet::disk::container {

// The location the registry in `vbox_xml` gives the hard disk `uuid` ("01234567-89ab-...", any
// case, braces or none), as written there: relative to the .vbox file's folder, or absolute.
// Nothing when no hard disk of the registry has that UUID, or the text is not well-formed XML or
// declares a document type (which no .vbox file does).
std::optional<std::string> vbox_medium_location(std::string_view vbox_xml, std::string_view uuid);

}  // namespace bootduet::disk::container
