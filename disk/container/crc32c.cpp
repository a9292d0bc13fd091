#include "disk/container/crc32c.h"

#include <array>
#include <cstring>

namespace bootduet::disk::container {

namespace {

// Eight tables of 256 entries each: eight bytes are folded in per step, so the checksum of a
// 1 MB log costs a millisecond rather than several.
constexpr std::array<std::array<std::uint32_t, 256>, 8> make_tables() {
  std::array<std::array<std::uint32_t, 256>, 8> tables{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int bit = 0; bit < 8; ++bit) c = (c & 1) != 0 ? (c >> 1) ^ 0x82F63B78 : c >> 1;
    tables[0][i] = c;
  }
  for (std::size_t t = 1; t < 8; ++t) {
    for (std::size_t i = 0; i < 256; ++i) {
      tables[t][i] = (tables[t - 1][i] >> 8) ^ tables[0][tables[t - 1][i] & 0xFF];
    }
  }
  return tables;
}

constexpr auto kTables = make_tables();

#if defined(__x86_64__)
// The register after `zeros` more zero bytes, as a matrix over GF(2): the crc of three stretches
// computed side by side is joined by it.
struct Shift {
  std::array<std::uint32_t, 32> columns{};
  std::uint32_t apply(std::uint32_t r) const {
    std::uint32_t out = 0;
    for (int bit = 0; r != 0; ++bit, r >>= 1) {
      if ((r & 1) != 0) out ^= columns[bit];
    }
    return out;
  }
};

Shift shift_by(std::size_t zeros) {
  Shift one;  // one zero byte
  for (int bit = 0; bit < 32; ++bit) {
    const std::uint32_t r = std::uint32_t{1} << bit;
    one.columns[bit] = (r >> 8) ^ kTables[0][r & 0xFF];
  }
  Shift result;
  for (int bit = 0; bit < 32; ++bit) result.columns[bit] = std::uint32_t{1} << bit;
  // By squaring: the operator of 2^k bytes for each set bit of `zeros`.
  for (Shift power = one; zeros != 0; zeros >>= 1) {
    if ((zeros & 1) != 0) {
      Shift next;
      for (int bit = 0; bit < 32; ++bit) next.columns[bit] = power.apply(result.columns[bit]);
      result = next;
    }
    Shift squared;
    for (int bit = 0; bit < 32; ++bit) squared.columns[bit] = power.apply(power.columns[bit]);
    power = squared;
  }
  return result;
}

// SSE 4.2's crc32 instruction computes the same polynomial; three stretches at once keep it busy
// (each takes three cycles, one may start every cycle). A VHDX's open checksums two 4 KB headers
// and a 64 KB region table, which the tables take ten times longer over.
constexpr std::size_t kStretch = 4096;

__attribute__((target("sse4.2"))) std::uint64_t crc_words(std::uint64_t c, const char* p,
                                                          std::size_t words) {
  for (std::size_t i = 0; i < words; ++i) {
    std::uint64_t word;
    std::memcpy(&word, p + 8 * i, 8);
    c = __builtin_ia32_crc32di(c, word);
  }
  return c;
}

__attribute__((target("sse4.2"))) std::uint32_t crc32c_sse42(std::span<const char> bytes,
                                                             std::uint32_t crc) {
  static const Shift kShiftStretch = shift_by(kStretch);
  std::uint64_t c = ~crc;
  const char* p = bytes.data();
  std::size_t n = bytes.size();
  while (n >= 3 * kStretch) {
    std::uint64_t a = c;
    std::uint64_t b = 0;
    std::uint64_t d = 0;
    for (std::size_t i = 0; i < kStretch; i += 8) {
      std::uint64_t wa;
      std::uint64_t wb;
      std::uint64_t wd;
      std::memcpy(&wa, p + i, 8);
      std::memcpy(&wb, p + kStretch + i, 8);
      std::memcpy(&wd, p + 2 * kStretch + i, 8);
      a = __builtin_ia32_crc32di(a, wa);
      b = __builtin_ia32_crc32di(b, wb);
      d = __builtin_ia32_crc32di(d, wd);
    }
    const std::uint32_t ab =
        kShiftStretch.apply(static_cast<std::uint32_t>(a)) ^ static_cast<std::uint32_t>(b);
    c = kShiftStretch.apply(ab) ^ static_cast<std::uint32_t>(d);
    p += 3 * kStretch;
    n -= 3 * kStretch;
  }
  c = crc_words(c, p, n / 8);
  p += n / 8 * 8;
  n %= 8;
  auto c32 = static_cast<std::uint32_t>(c);
  while (n-- > 0) c32 = __builtin_ia32_crc32qi(c32, static_cast<unsigned char>(*p++));
  return ~c32;
}
#endif

}  // namespace

std::uint32_t crc32c_portable(std::span<const char> bytes, std::uint32_t crc) {
  std::uint32_t c = ~crc;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t n = bytes.size();
  while (n >= 8) {
    const std::uint32_t low = c ^ (std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 |
                                   std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24);
    c = kTables[7][low & 0xFF] ^ kTables[6][(low >> 8) & 0xFF] ^ kTables[5][(low >> 16) & 0xFF] ^
        kTables[4][low >> 24] ^ kTables[3][p[4]] ^ kTables[2][p[5]] ^ kTables[1][p[6]] ^
        kTables[0][p[7]];
    p += 8;
    n -= 8;
  }
  while (n-- > 0) c = (c >> 8) ^ kTables[0][(c ^ *p++) & 0xFF];
  return ~c;
}

std::uint32_t crc32c(std::span<const char> bytes, std::uint32_t crc) {
#if defined(__x86_64__)
  if (__builtin_cpu_supports("sse4.2")) return crc32c_sse42(bytes, crc);
#endif
  return crc32c_portable(bytes, crc);
}

std::uint32_t crc32c_with_field_zeroed(std::span<const char> bytes, std::size_t field) {
  constexpr char kZeros[4] = {};
  std::uint32_t crc = crc32c(bytes.first(field));
  crc = crc32c(kZeros, crc);
  return crc32c(bytes.subspan(field + 4), crc);
}

}  // namespace bootduet::disk::container
