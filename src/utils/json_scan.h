// Byte scanning shared by the JSON writer and parser: the hot loops over long strings
// (multi-megabyte base64 payloads) run sixteen bytes at a time.
#ifndef VOXIL_UTILS_JSON_SCAN_H_
#define VOXIL_UTILS_JSON_SCAN_H_

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace voxil::json::internal {

// Length (1 to 4) of the well-formed UTF-8 sequence that starts at p, or 0 when the bytes
// there are not one (overlong forms, surrogates and code points past U+10FFFF included).
inline size_t Utf8SequenceLength(const unsigned char* p, const unsigned char* end) {
  unsigned char c = p[0];
  if (c < 0x80) return 1;
  auto cont = [&](size_t i, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
    return p + i < end && p[i] >= lo && p[i] <= hi;
  };
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c == 0xE0) return cont(1, 0xA0) && cont(2) ? 3 : 0;
  if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) return cont(1) && cont(2) ? 3 : 0;
  if (c == 0xED) return cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;
  if (c == 0xF0) return cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
  if (c >= 0xF1 && c <= 0xF3) return cont(1) && cont(2) && cont(3) ? 4 : 0;
  if (c == 0xF4) return cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
  return 0;
}

#if defined(__x86_64__)
// The same search as FindSpecial, 32 bytes at a time; only on CPUs with AVX2.
const char* FindSpecialAvx2Plain(const char* p, const char* end);
const char* FindSpecialAvx2Html(const char* p, const char* end);
bool HaveAvx2();
#endif

// Returns the first byte in [p, end) that is `"`, `\`, below 0x20 or above 0x7F, and with
// kHtml also "<", ">" or "&"; `end` when there is none.
template <bool kHtml>
inline const char* FindSpecial(const char* p, const char* end) {
#if defined(__x86_64__)
  // Long strings (base64 payloads) are worth the call; short ones stay inline.
  if (end - p >= 256 && HaveAvx2()) {
    return kHtml ? FindSpecialAvx2Html(p, end) : FindSpecialAvx2Plain(p, end);
  }
#endif
#if defined(__SSE2__)
  const __m128i space = _mm_set1_epi8(0x20);
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i lt = _mm_set1_epi8('<');
  const __m128i gt = _mm_set1_epi8('>');
  const __m128i amp = _mm_set1_epi8('&');
  while (end - p >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // A signed compare catches both control characters and bytes with the high bit set.
    __m128i m = _mm_or_si128(_mm_cmplt_epi8(v, space),
                             _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)));
    if constexpr (kHtml) {
      m = _mm_or_si128(m,
                       _mm_or_si128(_mm_cmpeq_epi8(v, lt),
                                    _mm_or_si128(_mm_cmpeq_epi8(v, gt), _mm_cmpeq_epi8(v, amp))));
    }
    int mask = _mm_movemask_epi8(m);
    if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
    p += 16;
  }
#endif
  for (; p < end; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') return p;
    if (kHtml && (c == '<' || c == '>' || c == '&')) return p;
  }
  return end;
}

}  // namespace voxil::json::internal

#endif  // VOXIL_UTILS_JSON_SCAN_H_
