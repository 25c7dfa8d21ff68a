/*
 * Gives x86-64 AVX2 versions of FindSpecial. FindSpecial in the header calls them only for inputs
 * of at least 256 bytes, and only when HaveAvx2 reports support. Special turns a 32-byte block
 * into a bitmask. FindAvx2 tests 64 bytes per pass, then 32, then single bytes, checking each byte
 * against the scalar loop's set.
 */
#include "utils/json_scan.h"

#if defined(__x86_64__)
#include <immintrin.h>

namespace voxil::json::internal {
namespace {

// Bit i set when byte i of `v` needs attention.
template <bool kHtml>
__attribute__((target("avx2"), always_inline)) inline unsigned Special(const __m256i& v) {
  // A signed compare catches both control characters and bytes with the high bit set.
  __m256i m = _mm256_or_si256(_mm256_cmpgt_epi8(_mm256_set1_epi8(0x20), v),
                              _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('"')),
                                              _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\\'))));
  if constexpr (kHtml) {
    m = _mm256_or_si256(
        m, _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('<')),
                           _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('>')),
                                           _mm256_cmpeq_epi8(v, _mm256_set1_epi8('&')))));
  }
  // movemask takes the top bit of each byte lane, so bit i is set exactly when byte i matched one
  // of the compares.
  return static_cast<unsigned>(_mm256_movemask_epi8(m));
}

template <bool kHtml>
__attribute__((target("avx2"))) const char* FindAvx2(const char* p, const char* end) {
  while (end - p >= 64) {
    __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
    unsigned ma = Special<kHtml>(a);
    unsigned mb = Special<kHtml>(b);
    // A single branch covers both halves. `a` holds the lower addresses, so its mask is checked
    // first to return the earliest match.
    if ((ma | mb) != 0) {
      return ma != 0 ? p + __builtin_ctz(ma) : p + 32 + __builtin_ctz(mb);
    }
    p += 64;
  }
  while (end - p >= 32) {
    unsigned m = Special<kHtml>(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
    if (m != 0) return p + __builtin_ctz(m);
    p += 32;
  }
  // Fewer than 32 bytes remain, and they are tested one at a time against the same set.
  for (; p < end; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') return p;
    if (kHtml && (c == '<' || c == '>' || c == '&')) return p;
  }
  return end;
}

}  // namespace

bool HaveAvx2() {
  // A function-local static, so the CPU check runs once on first call and later calls only read
  // the cached flag.
  static const bool have = [] {
    __builtin_cpu_init();  // may run before libgcc's own constructor has
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return have;
}

const char* FindSpecialAvx2Plain(const char* p, const char* end) { return FindAvx2<false>(p, end); }
const char* FindSpecialAvx2Html(const char* p, const char* end) { return FindAvx2<true>(p, end); }

}  // namespace voxil::json::internal
#endif
