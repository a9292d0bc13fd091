/*
 * Binds the expat XML parser at run time: the constructor opens the shared library by name, then
 * fills a table of function pointers from its exported symbols. Either all twelve required calls
 * are found or construction ends in an error that tells the user what to install.
 */
#include "disk/container/expat_library.h"

#include "disk/container/container_errors.h"

namespace bootduet::disk::container {

namespace {

// Relies on `unsupported` not returning, as falling off the end of a [[noreturn]] function is
// undefined behaviour.
[[noreturn]] void cannot_read_xml(const std::string& name, const std::string& why) {
  unsupported(name + ": " + why + "; XML files (machine files, VirtualBox media registries) " +
              "are read with it: install the package libexpat1");
}

}  // namespace

ExpatLibrary::ExpatLibrary(const std::string& name) {
  std::string why_not;
  library_ = SharedLibrary::open(name, &why_not);
  if (!library_) cannot_read_xml(name, "the XML library cannot be opened (" + why_not + ")");
  // Takes the pointer by `auto&` so that each lookup keeps that call's own signature. The first
  // missing symbol ends construction, with a message such as "<name>: the XML library has no
  // XML_Parse; ...".
  const auto need = [&](const char* call, auto& function) {
    if (!library_->find(call, function)) {
      cannot_read_xml(name, std::string("the XML library has no ") + call);
    }
  };
  need("XML_ParserCreate", calls_.parser_create);
  need("XML_ParserFree", calls_.parser_free);
  need("XML_SetUserData", calls_.set_user_data);
  need("XML_SetElementHandler", calls_.set_element_handler);
  need("XML_SetStartDoctypeDeclHandler", calls_.set_start_doctype_decl_handler);
  need("XML_SetEntityDeclHandler", calls_.set_entity_decl_handler);
  need("XML_SetParamEntityParsing", calls_.set_param_entity_parsing);
  need("XML_Parse", calls_.parse);
  need("XML_StopParser", calls_.stop_parser);
  need("XML_GetCurrentLineNumber", calls_.get_current_line_number);
  need("XML_GetErrorCode", calls_.get_error_code);
  need("XML_ErrorString", calls_.error_string);
  // Optional: a document type, the only way to declare an entity, is refused anyway.
  library_->find("XML_SetBillionLaughsAttackProtectionMaximumAmplification",
                 calls_.set_amplification_maximum);
  // Neither optional lookup's result is checked, so construction succeeds without them and users
  // of `calls_` can't count on either.
  library_->find("XML_SetBillionLaughsAttackProtectionActivationThreshold",
                 calls_.set_amplification_threshold);
}

}  // namespace bootduet::disk::container
