#include "disk/container/compression_library.h"

#include <dlfcn.h>

#include <utility>

#include "disk/container/container_errors.h"

namespace bootduet::disk::container {

namespace {

void* open_library(const std::string& name) {
  void* handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) unsupported();
  return handle;
}

template <typename Function>
void find(void* handle, const char* name, Function& function) {
  void* address = dlsym(handle, name);
  if (address == nullptr) unsupported();
  function = reinterpret_cast<Function>(address);
}

// The library's calls, the library opened at the first call: it is kept only once `find_calls`
// has found every call in it, so that a library lacking one is looked at again, never half used.
template <typename Library, typename FindCalls>
const auto& calls_of(Library& library, const FindCalls& find_calls) {
  if (!library.handle) {
    decltype(library.handle) handle(open_library(library.name));
    decltype(library.calls) calls;
    find_calls(handle.get(), calls);
    library.calls = calls;
    library.handle = std::move(handle);
  }
  return library.calls;
}

}  // namespace

void CompressionLibraries::Closer::operator()(void* handle) const {
  dlclose(handle);
}

CompressionLibraries::CompressionLibraries(std::string zlib_name, std::string zstd_name)
    : zlib_{std::move(zlib_name), nullptr, {}}, zstd_{std::move(zstd_name), nullptr, {}} {}

const ZlibCalls& CompressionLibraries::zlib() {
  return calls_of(zlib_, [](void* handle, ZlibCalls& calls) {
    find(handle, "inflateInit2_", calls.inflate_init2);
    find(handle, "inflate", calls.inflate);
    find(handle, "inflateEnd", calls.inflate_end);
    find(handle, "uncompress", calls.uncompress);
  });
}

const ZstdCalls& CompressionLibraries::zstd() {
  return calls_of(zstd_, [](void* handle, ZstdCalls& calls) {
    find(handle, "ZSTD_createDCtx", calls.create_dctx);
    find(handle, "ZSTD_decompressStream", calls.decompress_stream);
    find(handle, "ZSTD_freeDCtx", calls.free_dctx);
    find(handle, "ZSTD_isError", calls.is_error);
  });
}

}  // namespace bootduet::disk::container
