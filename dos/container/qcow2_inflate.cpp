/*
 * Unpacks one compressed qcow2 cluster into a buffer of the caller's, by raw deflate or zstd.
 * Either way the result counts only if it fills the whole cluster; anything shorter is reported as
 * damage, after the decoder's state has been released. The buffer may by then hold part of the
 * data.
 */
#include "dos/container/qcow2_inflate.h"

#include <zlib.h>
#include <zstd.h>

#include "dos/container/container_errors.h"
#include "errors/run_time_error.h"

namespace bootduet::dos::container {

namespace {

void inflate_deflate(std::string_view compressed, std::span<char> cluster) {
  z_stream stream{};
  // Negative window bits: raw deflate, no zlib header, as QEMU writes it.
  if (inflateInit2(&stream, -12) != Z_OK) throw RunTimeError(err::kOutOfMemory);
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  stream.avail_in = static_cast<uInt>(compressed.size());
  stream.next_out = reinterpret_cast<Bytef*>(cluster.data());
  stream.avail_out = static_cast<uInt>(cluster.size());
  const int result = inflate(&stream, Z_FINISH);
  // Z_BUF_ERROR also comes back when the output is full before the stream's end was seen, so a
  // full cluster decides. Input that runs out early leaves avail_out above zero and fails.
  const bool whole = (result == Z_STREAM_END || result == Z_BUF_ERROR) && stream.avail_out == 0;
  inflateEnd(&stream);
  if (!whole) damaged();
}

void inflate_zstd(std::string_view compressed, std::span<char> cluster) {
  ZSTD_DCtx* context = ZSTD_createDCtx();
  if (context == nullptr) throw RunTimeError(err::kOutOfMemory);
  ZSTD_inBuffer in{compressed.data(), compressed.size(), 0};
  ZSTD_outBuffer out{cluster.data(), cluster.size(), 0};
  // Frames one after another until the cluster is full, as QEMU reads them.
  while (out.pos < out.size) {
    const std::size_t in_before = in.pos;
    const std::size_t out_before = out.pos;
    const std::size_t result = ZSTD_decompressStream(context, &out, &in);
    // A call that neither takes input nor gives output means the data ran out; without this test a
    // truncated cluster would loop forever.
    if (ZSTD_isError(result) || (in.pos == in_before && out.pos == out_before)) break;
  }
  const bool whole = out.pos == out.size;
  ZSTD_freeDCtx(context);
  if (!whole) damaged();
}

}  // namespace

void inflate_cluster(std::string_view compressed, bool zstd, std::span<char> cluster) {
  if (zstd) {
    inflate_zstd(compressed, cluster);
  } else {
    inflate_deflate(compressed, cluster);
  }
}

}  // namespace bootduet::dos::container
