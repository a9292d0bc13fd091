// libexpat, the XML parser, opened when the first XML file (a machine file, a VirtualBox media
// registry) is read instead of at start-up: most runs read none. Its header still gives the
// types and constants; the calls come through here.
#pragma once

#include <expat.h>

#include <memory>
#include <string>

#include "disk/container/shared_library.h"

namespace bootduet::disk::container {

// The expat calls the XML reader uses.
struct ExpatCalls {
  decltype(&::XML_ParserCreate) parser_create = nullptr;
  decltype(&::XML_ParserFree) parser_free = nullptr;
  decltype(&::XML_SetUserData) set_user_data = nullptr;
  decltype(&::XML_SetElementHandler) set_element_handler = nullptr;
  decltype(&::XML_SetStartDoctypeDeclHandler) set_start_doctype_decl_handler = nullptr;
  decltype(&::XML_SetEntityDeclHandler) set_entity_decl_handler = nullptr;
  decltype(&::XML_SetParamEntityParsing) set_param_entity_parsing = nullptr;
  decltype(&::XML_Parse) parse = nullptr;
  decltype(&::XML_StopParser) stop_parser = nullptr;
  decltype(&::XML_GetCurrentLineNumber) get_current_line_number = nullptr;
  decltype(&::XML_GetErrorCode) get_error_code = nullptr;
  decltype(&::XML_ErrorString) error_string = nullptr;
  // expat's bound on entity amplification, from 2.4 on: null in an older library.
  decltype(&::XML_SetBillionLaughsAttackProtectionMaximumAmplification) set_amplification_maximum =
      nullptr;
  decltype(&::XML_SetBillionLaughsAttackProtectionActivationThreshold) set_amplification_threshold =
      nullptr;
};

// The library, opened when this is made and closed when it goes. One that cannot be opened, or
// lacks a call, raises 72 with a reason naming the package to install.
class ExpatLibrary {
 public:
  explicit ExpatLibrary(const std::string& name = "libexpat.so.1");

  const ExpatCalls& calls() const { return calls_; }

 private:
  std::unique_ptr<SharedLibrary> library_;
  ExpatCalls calls_;
};

}  // namespace bootduet::disk::container
