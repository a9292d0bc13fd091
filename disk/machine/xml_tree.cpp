#include "disk/machine/xml_tree.h"

#include <expat.h>

#include <memory>

#include "disk/machine/machine_drive.h"

namespace bootduet::disk::machine {

namespace {

// Far beyond what VirtualBox or libvirt write (a .vbox with deep snapshot trees nests a few
// levels per snapshot), and small enough that the tree stays small.
constexpr int kMaxDepth = 256;
constexpr std::size_t kMaxElements = 1'000'000;

struct Builder {
  XmlElement root;
  std::vector<XmlElement*> open;  // the elements not yet closed, innermost last
  std::size_t elements = 0;
  std::string refusal;  // set when a handler stopped the parser
  XML_Parser parser = nullptr;

  void stop(std::string why) {
    if (refusal.empty()) refusal = std::move(why);
    XML_StopParser(parser, XML_FALSE);
  }
};

void XMLCALL on_start(void* data, const XML_Char* name, const XML_Char** attributes) {
  auto& b = *static_cast<Builder*>(data);
  if (!b.refusal.empty()) return;
  if (static_cast<int>(b.open.size()) >= kMaxDepth || ++b.elements > kMaxElements) {
    b.stop("its elements nest too deep or are too many for a machine file");
    return;
  }
  XmlElement* element = nullptr;
  if (b.open.empty()) {
    element = &b.root;
  } else {
    b.open.back()->children.emplace_back();
    element = &b.open.back()->children.back();
  }
  element->name = name;
  for (const XML_Char** a = attributes; *a != nullptr; a += 2) {
    element->attributes.emplace_back(a[0], a[1]);
  }
  b.open.push_back(element);
}

void XMLCALL on_end(void* data, const XML_Char*) {
  auto& b = *static_cast<Builder*>(data);
  if (!b.open.empty()) b.open.pop_back();
}

// No machine file declares a document type; one that does may declare entities, internal
// (expansion attacks) or external (files or URLs), and is refused before any is declared.
void XMLCALL on_doctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  static_cast<Builder*>(data)->stop("it declares a document type, which no machine file has");
}

void XMLCALL on_entity(void* data, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                       const XML_Char*, const XML_Char*, const XML_Char*) {
  static_cast<Builder*>(data)->stop("it declares an entity, which no machine file has");
}

struct ParserFree {
  void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
};

}  // namespace

const std::string* XmlElement::attribute(std::string_view attribute_name) const {
  for (const auto& [key, value] : attributes) {
    if (key == attribute_name) return &value;
  }
  return nullptr;
}

const XmlElement* XmlElement::child(std::string_view child_name) const {
  for (const XmlElement& c : children) {
    if (c.name == child_name) return &c;
  }
  return nullptr;
}

XmlElement parse_xml(std::string_view text, std::string_view file_name) {
  const std::unique_ptr<XML_ParserStruct, ParserFree> parser(XML_ParserCreate(nullptr));
  if (!parser) throw std::bad_alloc();
  Builder builder;
  builder.parser = parser.get();
  XML_SetUserData(parser.get(), &builder);
  XML_SetElementHandler(parser.get(), on_start, on_end);
  XML_SetStartDoctypeDeclHandler(parser.get(), on_doctype);
  XML_SetEntityDeclHandler(parser.get(), on_entity);
  // Belt and braces behind the refusal above: no parameter entities, no external DTD, and
  // expat's own bound on entity amplification.
  XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);
  XML_SetBillionLaughsAttackProtectionMaximumAmplification(parser.get(), 10.0F);
  XML_SetBillionLaughsAttackProtectionActivationThreshold(parser.get(), 1U << 20);

  // Fed in pieces that an int can count.
  constexpr std::size_t kPiece = 1 << 20;
  bool ok = true;
  for (std::size_t at = 0; ok; at += kPiece) {
    const std::string_view piece = text.substr(std::min(at, text.size()), kPiece);
    const bool last = at + kPiece >= text.size();
    ok = XML_Parse(parser.get(), piece.data(), static_cast<int>(piece.size()),
                   last ? XML_TRUE : XML_FALSE) == XML_STATUS_OK;
    if (last) break;
  }
  if (!builder.refusal.empty()) refuse(file_name, builder.refusal);
  if (!ok) {
    std::string what = "it is not well-formed XML (line ";
    what += std::to_string(XML_GetCurrentLineNumber(parser.get()));
    what += ": ";
    what += XML_ErrorString(XML_GetErrorCode(parser.get()));
    what += ")";
    refuse(file_name, what);
  }
  return std::move(builder.root);
}

}  // namespace bootduet::disk::machine
