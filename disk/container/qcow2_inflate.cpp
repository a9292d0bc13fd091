/*
 * Fills a cluster's buffer from its compressed bytes, handing them to one of two decoders. Both
 * allow input to be left over but require the output to be full, and both free the decoder's state
 * before they report a short or broken cluster through damaged().
 */
#include "disk/container/qcow2_inflate.h"

#include "disk/container/container_errors.h"
#include "errors/run_time_error.h"

namespace bootduet::disk::container {

namespace {

void inflate_deflate(const ZlibCalls& zlib, std::string_view compressed, std::span<char> cluster) {
  z_stream stream{};
  // Negative window bits: raw deflate, no zlib header, as QEMU writes it.
  if (zlib.inflate_init2(&stream, -12, ZLIB_VERSION, static_cast<int>(sizeof stream)) != Z_OK) {
    throw RunTimeError(err::kOutOfMemory);
  }
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  stream.avail_in = static_cast<uInt>(compressed.size());
  stream.next_out = reinterpret_cast<Bytef*>(cluster.data());
  stream.avail_out = static_cast<uInt>(cluster.size());
  const int result = zlib.inflate(&stream, Z_FINISH);
  // Input that runs past the compressed data, or a stream with no end mark, can give Z_BUF_ERROR
  // with the cluster complete, so that result passes too. A stream that ends early leaves
  // avail_out above 0 and fails.
  const bool whole = (result == Z_STREAM_END || result == Z_BUF_ERROR) && stream.avail_out == 0;
  zlib.inflate_end(&stream);
  if (!whole) damaged();
}

void inflate_zstd(const ZstdCalls& zstd, std::string_view compressed, std::span<char> cluster) {
  ZSTD_DCtx* context = zstd.create_dctx();
  if (context == nullptr) throw RunTimeError(err::kOutOfMemory);
  ZSTD_inBuffer in{compressed.data(), compressed.size(), 0};
  ZSTD_outBuffer out{cluster.data(), cluster.size(), 0};
  // Frames one after another until the cluster is full, as QEMU reads them.
  while (out.pos < out.size) {
    const std::size_t in_before = in.pos;
    const std::size_t out_before = out.pos;
    const std::size_t result = zstd.decompress_stream(context, &out, &in);
    // A finished frame is no reason to stop, but a call that moves neither position is: the input
    // is used up, and the loop would otherwise never end.
    if (zstd.is_error(result) || (in.pos == in_before && out.pos == out_before)) break;
  }
  const bool whole = out.pos == out.size;
  zstd.free_dctx(context);
  if (!whole) damaged();
}

}  // namespace

void inflate_cluster(CompressionLibraries& libraries, std::string_view compressed, bool zstd,
                     std::span<char> cluster) {
  if (zstd) {
    inflate_zstd(libraries.zstd(), compressed, cluster);
  } else {
    inflate_deflate(libraries.zlib(), compressed, cluster);
  }
}

}  // namespace bootduet::disk::container
