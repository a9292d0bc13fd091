// A shared library opened by name when first needed instead of linked, so that the dynamic
// loader does not map it at every start of the program: only the runs that use it pay for it.
#pragma once

#include <memory>
#include <string>

namespace bootduet::disk::container {

class SharedLibrary {
 public:
  // The library of that name (a soname such as "libz.so.1"), or none when it cannot be opened;
  // `why_not`, when given, is then set to the loader's own words.
  static std::unique_ptr<SharedLibrary> open(const std::string& name,
                                             std::string* why_not = nullptr);

  // The address of the named call in the library, or null when it has none.
  void* address_of(const char* call) const;

  // Sets `function` to the named call; false, and `function` untouched, when there is none.
  template <typename Function>
  bool find(const char* call, Function& function) const {
    void* const address = address_of(call);
    if (address == nullptr) return false;
    function = reinterpret_cast<Function>(address);
    return true;
  }

  ~SharedLibrary();
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;

 private:
  explicit SharedLibrary(void* handle) : handle_(handle) {}
  void* handle_;
};

}  // namespace bootduet::disk::container
