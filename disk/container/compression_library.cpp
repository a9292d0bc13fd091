#include "disk/container/compression_library.h"

#include <utility>

#include "disk/container/container_errors.h"

namespace bootduet::disk::container {

namespace {

template <typename Function>
void find(const SharedLibrary& library, const char* name, Function& function) {
  if (!library.find(name, function)) unsupported();
}

// The library's calls, the library opened at the first call: it is kept only once `find_calls`
// has found every call in it, so that a library lacking one is looked at again, never half used.
template <typename Library, typename FindCalls>
const auto& calls_of(Library& library, const FindCalls& find_calls) {
  if (!library.opened) {
    std::unique_ptr<SharedLibrary> opened = SharedLibrary::open(library.name);
    if (!opened) unsupported();
    decltype(library.calls) calls;
    find_calls(*opened, calls);
    library.calls = calls;
    library.opened = std::move(opened);
  }
  return library.calls;
}

}  // namespace

CompressionLibraries::CompressionLibraries(std::string zlib_name, std::string zstd_name)
    : zlib_{std::move(zlib_name), nullptr, {}}, zstd_{std::move(zstd_name), nullptr, {}} {}

const ZlibCalls& CompressionLibraries::zlib() {
  return calls_of(zlib_, [](const SharedLibrary& library, ZlibCalls& calls) {
    find(library, "inflateInit2_", calls.inflate_init2);
    find(library, "inflate", calls.inflate);
    find(library, "inflateEnd", calls.inflate_end);
    find(library, "uncompress", calls.uncompress);
  });
}

const ZstdCalls& CompressionLibraries::zstd() {
  return calls_of(zstd_, [](const SharedLibrary& library, ZstdCalls& calls) {
    find(library, "ZSTD_createDCtx", calls.create_dctx);
    find(library, "ZSTD_decompressStream", calls.decompress_stream);
    find(library, "ZSTD_freeDCtx", calls.free_dctx);
    find(library, "ZSTD_isError", calls.is_error);
  });
}

}  // namespace bootduet::disk::container
