// A forms operation as one statement of its caller: an error escaping it names the caller's
// statement, and running out of memory inside it is the run-time error 7 it is.
#pragma once

#include <new>

#include "errors/run_time_error.h"

namespace bootduet::forms {

template <typename Body>
decltype(auto) at_forms_statement(const SourceSite& site, Body&& body) {
  return at_statement(site, [&]() -> decltype(auto) {
    try {
      return body();
    } catch (const std::bad_alloc&) {
      throw RunTimeError(err::kOutOfMemory);
    }
  });
}

}  // namespace bootduet::forms
