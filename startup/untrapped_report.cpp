#include "startup/untrapped_report.h"

namespace bootduet::startup {

namespace {

// Module names are always reported in exactly eight characters.
std::string padded_module_name(std::string name) {
  name.resize(8, ' ');
  return name;
}

}  // namespace

ModuleName startup_module() {
  return ModuleName{"STARTUP", false};
}

std::string untrapped_report(const RunTimeError& error) {
  const ModuleName module = error.module().value_or(startup_module());
  std::string report = "\r\n";
  report.append(error.message());
  report.append(" in ");
  if (module.numbered_lines) {
    // The editor form's handlers carry line numbers, and the only one there is is 0.
    report.append("line 0 of ");
  }
  report.append("module ");
  report.append(padded_module_name(module.name));
  report.append(" at address ");
  report.append(error.address().text());
  report.append("\r\n");
  return report;
}

}  // namespace bootduet::startup
