// zlib and zstd, opened at the first compressed cluster or grain instead of at start-up: most
// runs never read one, and every library mapped before the first frame delays it.
#pragma once

#include <zlib.h>
#include <zstd.h>

#include <memory>
#include <string>

#include "disk/container/shared_library.h"

namespace bootduet::disk::container {

// The zlib calls the containers use.
struct ZlibCalls {
  decltype(&::inflateInit2_) inflate_init2 = nullptr;
  decltype(&::inflate) inflate = nullptr;
  decltype(&::inflateEnd) inflate_end = nullptr;
  decltype(&::uncompress) uncompress = nullptr;
};

// The zstd calls the containers use.
struct ZstdCalls {
  decltype(&::ZSTD_createDCtx) create_dctx = nullptr;
  decltype(&::ZSTD_decompressStream) decompress_stream = nullptr;
  decltype(&::ZSTD_freeDCtx) free_dctx = nullptr;
  decltype(&::ZSTD_isError) is_error = nullptr;
};

// Each library is opened when its calls are first asked for and stays open while this lives.
// One that cannot be opened, or lacks a call, raises 72: this machine cannot read such an image.
class CompressionLibraries {
 public:
  explicit CompressionLibraries(std::string zlib_name = "libz.so.1",
                                std::string zstd_name = "libzstd.so.1");

  const ZlibCalls& zlib();
  const ZstdCalls& zstd();

 private:
  // A library by its name, the library once opened, and the calls found in it.
  template <typename Calls>
  struct Library {
    std::string name;
    std::unique_ptr<SharedLibrary> opened;
    Calls calls;
  };

  Library<ZlibCalls> zlib_;
  Library<ZstdCalls> zstd_;
};

}  // namespace bootduet::disk::container
