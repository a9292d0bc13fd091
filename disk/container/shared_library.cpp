/*
 * Wraps one handle of the dynamic loader: open() makes the object that owns it and the destructor
 * closes it, so an address got from address_of() must not be used once that object is gone.
 */
#include "disk/container/shared_library.h"

#include <dlfcn.h>

namespace bootduet::disk::container {

std::unique_ptr<SharedLibrary> SharedLibrary::open(const std::string& name, std::string* why_not) {
  void* const handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    if (why_not != nullptr) {
      const char* const error = dlerror();
      *why_not = error == nullptr ? "it cannot be opened" : error;
    }
    return nullptr;
  }
  return std::unique_ptr<SharedLibrary>(new SharedLibrary(handle));
}

void* SharedLibrary::address_of(const char* call) const {
  return dlsym(handle_, call);
}

SharedLibrary::~SharedLibrary() {
  dlclose(handle_);
}

}  // namespace bootduet::disk::container
