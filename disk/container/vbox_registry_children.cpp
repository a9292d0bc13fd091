/*
 * Streams the XML through expat, keeping a stack of the open HardDisk elements, so a disk that
 * starts while another is open is known to be built on the innermost one. Limits and document
 * types abort the parse, and the pairs gathered until then are still returned.
 */
#include "disk/container/vbox_registry_children.h"

#include <expat.h>

#include <climits>
#include <memory>
#include <type_traits>

namespace bootduet::disk::container {

namespace {

// The element's name without a namespace prefix.
std::string_view local_name(const XML_Char* name) {
  const std::string_view full(name);
  const auto colon = full.rfind(':');
  return colon == std::string_view::npos ? full : full.substr(colon + 1);
}

struct Reading {
  XML_Parser parser;
  // The <HardDisk> elements open around the one being read: each one's location, and whether a
  // child of it was recorded already.
  struct Open {
    std::string location;
    bool child_recorded = false;
  };
  std::vector<Open> open;
  std::vector<RegistryChild> children;
};

void stop(Reading& reading) {
  // XML_FALSE makes the stop final rather than a pause; expat may still deliver a callback or two
  // afterwards.
  XML_StopParser(reading.parser, XML_FALSE);
}

void XMLCALL on_start(void* data, const XML_Char* name, const XML_Char** attributes) {
  auto& reading = *static_cast<Reading*>(data);
  if (local_name(name) != "HardDisk") return;
  std::string location;
  for (const XML_Char** at = attributes; *at != nullptr; at += 2) {
    if (local_name(at[0]) == "location") location = at[1];
  }
  // Runs before the push below, while the top of the stack is still the parent. For a holding b
  // and then c, only a with b is recorded.
  if (!reading.open.empty() && !reading.open.back().child_recorded) {
    reading.children.push_back({reading.open.back().location, location});
    reading.open.back().child_recorded = true;
    if (reading.children.size() >= kMostRegistryParents) stop(reading);
  }
  reading.open.push_back({std::move(location)});
  // The 65th open disk stops the reading, its pair already recorded.
  if (reading.open.size() > kDeepestRegistryNesting) stop(reading);
}

void XMLCALL on_end(void* data, const XML_Char* name) {
  auto& reading = *static_cast<Reading*>(data);
  if (local_name(name) == "HardDisk" && !reading.open.empty()) reading.open.pop_back();
}

void XMLCALL on_doctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  stop(*static_cast<Reading*>(data));
}

struct ParserFree {
  void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
};

}  // namespace

std::vector<RegistryChild> registry_children(std::string_view xml) {
  const std::unique_ptr<std::remove_pointer_t<XML_Parser>, ParserFree> parser(
      XML_ParserCreate(nullptr));
  if (!parser || xml.size() > INT_MAX) return {};
  Reading reading{parser.get(), {}, {}};
  XML_SetUserData(parser.get(), &reading);
  XML_SetElementHandler(parser.get(), on_start, on_end);
  XML_SetStartDoctypeDeclHandler(parser.get(), on_doctype);
  // The result is ignored because pairs read before a fault count.
  XML_Parse(parser.get(), xml.data(), static_cast<int>(xml.size()), XML_TRUE);
  return std::move(reading.children);
}

}  // namespace bootduet::disk::container
