#include "disk/container/vbox_media_registry.h"

#include <expat.h>

#include <climits>
#include <cstring>
#include <memory>

#include "host/ascii_case.h"

namespace bootduet::disk::container {

namespace {

// A UUID as the registry and our callers may write it: without braces, in lower case.
std::string plain_uuid(std::string_view text) {
  if (text.size() >= 2 && text.front() == '{' && text.back() == '}') {
    text = text.substr(1, text.size() - 2);
  }
  std::string plain(text);
  for (char& c : plain) c = host::ascii_lower(c);
  return plain;
}

struct Search {
  std::string uuid;
  // How deep the parser is, and at which depth the registry's <HardDisks> opened (0: not in it).
  int depth = 0;
  int registry_at = 0;
  int hard_disks_at = 0;
  std::optional<std::string> location;
  XML_Parser parser = nullptr;
  bool refused = false;
};

const char* attribute(const XML_Char** attributes, const char* name) {
  for (const XML_Char** a = attributes; a[0] != nullptr; a += 2) {
    if (std::strcmp(a[0], name) == 0) return a[1];
  }
  return nullptr;
}

void on_start(void* data, const XML_Char* element, const XML_Char** attributes) {
  auto& search = *static_cast<Search*>(data);
  ++search.depth;
  if (std::strcmp(element, "MediaRegistry") == 0 && search.registry_at == 0) {
    search.registry_at = search.depth;
  } else if (std::strcmp(element, "HardDisks") == 0 && search.registry_at != 0 &&
             search.hard_disks_at == 0 && search.depth == search.registry_at + 1) {
    search.hard_disks_at = search.depth;
  } else if (std::strcmp(element, "HardDisk") == 0 && search.hard_disks_at != 0 &&
             !search.location) {
    // Children nest inside their parents, each at any depth below <HardDisks>.
    const char* uuid = attribute(attributes, "uuid");
    const char* location = attribute(attributes, "location");
    if (uuid != nullptr && location != nullptr && plain_uuid(uuid) == search.uuid) {
      search.location = location;
    }
  }
}

// A .vbox file never declares a document type: one that does is no registry, and its entities
// are never expanded.
void on_doctype(void* data, const XML_Char* /*name*/, const XML_Char* /*system*/,
                const XML_Char* /*public_id*/, int /*internal_subset*/) {
  auto& search = *static_cast<Search*>(data);
  search.refused = true;
  XML_StopParser(search.parser, XML_FALSE);
}

void on_end(void* data, const XML_Char* /*element*/) {
  auto& search = *static_cast<Search*>(data);
  if (search.depth == search.hard_disks_at) search.hard_disks_at = 0;
  if (search.depth == search.registry_at) search.registry_at = 0;
  --search.depth;
}

struct ParserFree {
  void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
};

}  // namespace

std::optional<std::string> vbox_medium_location(std::string_view vbox_xml, std::string_view uuid) {
  if (vbox_xml.size() > INT_MAX) return std::nullopt;
  const std::unique_ptr<XML_ParserStruct, ParserFree> parser(XML_ParserCreate(nullptr));
  if (!parser) return std::nullopt;
  Search search;
  search.uuid = plain_uuid(uuid);
  XML_SetUserData(parser.get(), &search);
  search.parser = parser.get();
  XML_SetElementHandler(parser.get(), on_start, on_end);
  XML_SetStartDoctypeDeclHandler(parser.get(), on_doctype);
  // Entities are never fetched from elsewhere: expat loads none unless told to.
  if (XML_Parse(parser.get(), vbox_xml.data(), static_cast<int>(vbox_xml.size()), XML_TRUE) !=
          XML_STATUS_OK ||
      search.refused) {
    return std::nullopt;
  }
  return search.location;
}

}  // namespace bootduet::disk::container
