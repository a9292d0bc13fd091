/*
 * Loads zlib and zstd at run time, each on the first call that needs it, and hands out tables of
 * their function pointers. Later calls return the stored table, whose pointers stay usable only
 * while the matching handle keeps the library open.
 */
#include "dos/container/compression_library.h"

#include <dlfcn.h>

#include <utility>

#include "dos/container/container_errors.h"

namespace bootduet::dos::container {

namespace {

// RTLD_NOW resolves the library's symbols here, so an unusable library is refused at loading, not
// in the middle of a read.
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

}  // namespace

void CompressionLibraries::Closer::operator()(void* handle) const {
  dlclose(handle);
}

CompressionLibraries::CompressionLibraries(std::string zlib_name, std::string zstd_name)
    : zlib_name_(std::move(zlib_name)), zstd_name_(std::move(zstd_name)) {}

const ZlibCalls& CompressionLibraries::zlib() {
  if (!zlib_handle_) {
    // Until the last line the handle is local, so a missing function closes the library again and
    // leaves zlib_handle_ empty; the next call then starts over.
    Handle handle(open_library(zlib_name_));
    ZlibCalls calls;
    find(handle.get(), "inflateInit2_", calls.inflate_init2);
    find(handle.get(), "inflate", calls.inflate);
    find(handle.get(), "inflateEnd", calls.inflate_end);
    find(handle.get(), "uncompress", calls.uncompress);
    zlib_ = calls;
    zlib_handle_ = std::move(handle);
  }
  return zlib_;
}

const ZstdCalls& CompressionLibraries::zstd() {
  if (!zstd_handle_) {
    Handle handle(open_library(zstd_name_));
    ZstdCalls calls;
    find(handle.get(), "ZSTD_createDCtx", calls.create_dctx);
    find(handle.get(), "ZSTD_decompressStream", calls.decompress_stream);
    find(handle.get(), "ZSTD_freeDCtx", calls.free_dctx);
    find(handle.get(), "ZSTD_isError", calls.is_error);
    zstd_ = calls;
    zstd_handle_ = std::move(handle);
  }
  return zstd_;
}

}  // namespace bootduet::dos::container
