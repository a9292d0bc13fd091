// An XML machine file (VirtualBox's .vbox, a libvirt domain) as a tree of elements and their
// attributes, read by libexpat. A document type declaration is refused outright, so no entity
// can be declared: no external entity is ever fetched and no entity expansion can blow up.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace bootduet::disk::machine {

struct XmlElement {
  std::string name;  // as written, any prefix included
  std::vector<std::pair<std::string, std::string>> attributes;
  std::vector<XmlElement> children;

  // The attribute's value; null when the element has none of that name.
  const std::string* attribute(std::string_view attribute_name) const;
  // The first child of that name; null when there is none.
  const XmlElement* child(std::string_view child_name) const;
};

// The document's root element. A document that is not well-formed, declares a document type,
// nests deeper than a machine file would, or holds too many elements is refused (72) with a
// reason naming `file_name` and, where expat gives them, the line and what is wrong.
XmlElement parse_xml(std::string_view text, std::string_view file_name);

}  // namespace bootduet::disk::machine
