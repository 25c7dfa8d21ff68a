#include "utils/base64.h"

#include <array>
#include <charconv>
#include <cstring>
#include <string>
#include <vector>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define VOXIL_BASE64_X86 1
#else
#define VOXIL_BASE64_X86 0
#endif

namespace voxil::utils {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr uint8_t kInvalid = 0xff;

constexpr std::array<uint8_t, 256> MakeDecodeTable() {
  std::array<uint8_t, 256> t{};
  for (auto& v : t) v = kInvalid;
  for (uint8_t i = 0; i < 64; ++i) t[static_cast<uint8_t>(kAlphabet[i])] = i;
  return t;
}
constexpr auto kDecode = MakeDecodeTable();

Error IllegalAt(size_t pos) {
  return Error::Plain("illegal base64 data at input byte " + std::to_string(pos));
}

// A kernel handles a prefix of its input and returns how much it consumed; the portable code
// finishes the rest. An encode kernel consumes whole 3-byte groups and writes 4 characters for
// each. A decode kernel consumes whole 4-character groups, all of them valid, writes 3 bytes
// for each, and stops before any group that holds a character outside the alphabet, so that
// the portable code finds and reports the first bad character.
using EncodeKernel = size_t (*)(const uint8_t* src, size_t n, char* dst);
using DecodeKernel = size_t (*)(const uint8_t* src, size_t n, uint8_t* dst);

size_t EncodeScalar(const uint8_t* src, size_t n, char* out) {
  size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    uint32_t v = (uint32_t{src[i]} << 16) | (uint32_t{src[i + 1]} << 8) | src[i + 2];
    out[0] = kAlphabet[v >> 18];
    out[1] = kAlphabet[(v >> 12) & 63];
    out[2] = kAlphabet[(v >> 6) & 63];
    out[3] = kAlphabet[v & 63];
    out += 4;
  }
  return i;
}

size_t DecodeNone(const uint8_t*, size_t, uint8_t*) { return 0; }

#if VOXIL_BASE64_X86

// ---- AVX2: 24 bytes <-> 32 characters per step (two 12-byte groups, one per 128-bit lane).

// Spreads each 3-byte group (a, b, c) over 32 bits as b, a, c, b, then moves the four 6-bit
// fields to the four bytes with one multiply-high and one multiply-low.
__attribute__((target("avx2"))) inline __m256i Avx2SplitSextets(__m256i in) {
  in = _mm256_shuffle_epi8(in, _mm256_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10,
                                                1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10));
  const __m256i t0 = _mm256_and_si256(in, _mm256_set1_epi32(0x0fc0fc00));
  const __m256i t1 = _mm256_mulhi_epu16(t0, _mm256_set1_epi32(0x04000040));
  const __m256i t2 = _mm256_and_si256(in, _mm256_set1_epi32(0x003f03f0));
  const __m256i t3 = _mm256_mullo_epi16(t2, _mm256_set1_epi32(0x01000010));
  return _mm256_or_si256(t1, t3);
}

// Maps sextets to the alphabet by adding an offset picked per range:
// 0-25 +65, 26-51 +71, 52-61 -4, 62 -19, 63 -16.
__attribute__((target("avx2"))) inline __m256i Avx2SextetsToAscii(__m256i v) {
  const __m256i offsets =
      _mm256_setr_epi8(65, 71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 0, 0, 65, 71, -4,
                       -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 0, 0);
  __m256i idx = _mm256_subs_epu8(v, _mm256_set1_epi8(51));
  idx = _mm256_sub_epi8(idx, _mm256_cmpgt_epi8(v, _mm256_set1_epi8(25)));
  return _mm256_add_epi8(v, _mm256_shuffle_epi8(offsets, idx));
}

__attribute__((target("avx2"))) size_t EncodeAvx2(const uint8_t* src, size_t n, char* out) {
  size_t i = 0;
  // Each step reads 28 bytes (16 at i and 16 at i + 12) and consumes 24.
  for (; i + 28 <= n; i += 24) {
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 12));
    const __m256i in = _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), Avx2SextetsToAscii(Avx2SplitSextets(in)));
    out += 32;
  }
  return i;
}

// Returns the sextets of 32 characters in `*values`, and false when any character is outside
// the alphabet. Validity comes from two nibble-indexed bit tables: a character is valid when
// the bits for its low and high nibble share nothing.
__attribute__((target("avx2"))) inline bool Avx2AsciiToSextets(__m256i in, __m256i* values) {
  const __m256i lutLo =
      _mm256_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1a, 0x1b,
                       0x1b, 0x1b, 0x1a, 0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
                       0x13, 0x1a, 0x1b, 0x1b, 0x1b, 0x1a);
  const __m256i lutHi =
      _mm256_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10,
                       0x10, 0x10, 0x10, 0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10,
                       0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
  // Offset by high nibble: '+' +19, '/' +16 (index 1, see below), digits +4, A-Z -65, a-z -71.
  const __m256i lutRoll =
      _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16, 19, 4, -65,
                       -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m256i nibble = _mm256_set1_epi8(0x0f);
  const __m256i slash = _mm256_set1_epi8('/');
  const __m256i hiNibbles = _mm256_and_si256(_mm256_srli_epi32(in, 4), nibble);
  const __m256i loNibbles = _mm256_and_si256(in, nibble);
  const __m256i lo = _mm256_shuffle_epi8(lutLo, loNibbles);
  const __m256i hi = _mm256_shuffle_epi8(lutHi, hiNibbles);
  if (!_mm256_testz_si256(lo, hi)) return false;
  // '/' shares its high nibble with '+'; it takes the entry one below.
  const __m256i rollIdx = _mm256_add_epi8(_mm256_cmpeq_epi8(in, slash), hiNibbles);
  *values = _mm256_add_epi8(in, _mm256_shuffle_epi8(lutRoll, rollIdx));
  return true;
}

__attribute__((target("avx2"))) size_t DecodeAvx2(const uint8_t* src, size_t n, uint8_t* out) {
  size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    __m256i v;
    if (!Avx2AsciiToSextets(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i)), &v)) {
      break;
    }
    // Join sextet pairs into 12-bit words, word pairs into 24-bit groups, then drop the fourth
    // byte of every group and close the gap between the lanes.
    v = _mm256_maddubs_epi16(v, _mm256_set1_epi32(0x01400140));
    v = _mm256_madd_epi16(v, _mm256_set1_epi32(0x00011000));
    v = _mm256_shuffle_epi8(
        v, _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2, 1, 0, 6, 5,
                            4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1));
    v = _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7));
    // 24 bytes are ours: store exactly those, the caller's buffer may end right there.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(v));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), _mm256_extracti128_si256(v, 1));
    out += 24;
  }
  return i;
}

// ---- AVX-512 VBMI: 48 bytes <-> 64 characters per step, with byte permutes as lookups.

#define VOXIL_AVX512 __attribute__((target("avx512f,avx512bw,avx512vbmi")))

// The zero-masking forms with every lane selected: the plain forms pass an undefined register
// through, which g++ 12 reports as maybe-uninitialized.
constexpr __mmask64 kAll = ~__mmask64{0};

VOXIL_AVX512 size_t EncodeAvx512(const uint8_t* src, size_t n, char* out) {
  // The same b, a, c, b spread as the AVX2 kernel, over 16 groups.
  const __m512i spread =
      _mm512_setr_epi32(0x01020001, 0x04050304, 0x07080607, 0x0a0b090a, 0x0d0e0c0d, 0x10110f10,
                        0x13141213, 0x16171516, 0x191a1819, 0x1c1d1b1c, 0x1f201e1f, 0x22232122,
                        0x25262425, 0x28292728, 0x2b2c2a2b, 0x2e2f2d2e);
  // Bit offsets, within each 64-bit pair of groups, of the eight sextets.
  const __m512i shifts = _mm512_set1_epi64(0x3036242a1016040a);
  const __m512i alphabet = _mm512_loadu_si512(kAlphabet);
  constexpr __mmask64 k48 = (__mmask64{1} << 48) - 1;
  size_t i = 0;
  for (; i + 48 <= n; i += 48) {
    const __m512i in = _mm512_maskz_loadu_epi8(k48, src + i);
    const __m512i sextets = _mm512_maskz_multishift_epi64_epi8(
        kAll, shifts, _mm512_maskz_permutexvar_epi8(kAll, spread, in));
    _mm512_storeu_si512(out, _mm512_maskz_permutexvar_epi8(kAll, sextets, alphabet));
    out += 64;
  }
  return i;
}

// 128-entry table for the two-register byte permute: the sextet of each ASCII character, 0x80
// for characters outside the alphabet.
constexpr std::array<uint8_t, 128> MakeAsciiTable() {
  std::array<uint8_t, 128> t{};
  for (auto& v : t) v = 0x80;
  for (uint8_t i = 0; i < 64; ++i) t[static_cast<uint8_t>(kAlphabet[i])] = i;
  return t;
}
alignas(64) constexpr auto kAsciiTable = MakeAsciiTable();

// Packs the sextets of 64 characters into 48 bytes (the low 48 of the result). After the
// multiply-adds each 32-bit word holds one group's three bytes, last byte lowest.
VOXIL_AVX512 inline __m512i Avx512Pack(__m512i v) {
  alignas(64) static constexpr uint8_t kPack[64] = {
      2,  1,  0,  6,  5,  4,  10, 9,  8,  14, 13, 12, 18, 17, 16, 22, 21, 20, 26, 25, 24, 30,
      29, 28, 34, 33, 32, 38, 37, 36, 42, 41, 40, 46, 45, 44, 50, 49, 48, 54, 53, 52, 58, 57,
      56, 62, 61, 60, 0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0};
  __m512i w = _mm512_maddubs_epi16(v, _mm512_set1_epi32(0x01400140));
  w = _mm512_madd_epi16(w, _mm512_set1_epi32(0x00011000));
  return _mm512_maskz_permutexvar_epi8(kAll, _mm512_load_si512(kPack), w);
}

// The characters among `in` that are outside the alphabet, given their looked-up sextets `v`.
// Bit 7 of or(sextet, character) is set for an invalid ASCII character (from the table) or a
// non-ASCII one (from the input, whose bit 7 the permute ignores).
VOXIL_AVX512 inline __mmask64 Avx512Invalid(__m512i v, __m512i in) {
  return _mm512_movepi8_mask(_mm512_or_si512(v, in));
}

VOXIL_AVX512 size_t DecodeAvx512(const uint8_t* src, size_t n, uint8_t* out) {
  const __m512i lut0 = _mm512_load_si512(kAsciiTable.data());
  const __m512i lut1 = _mm512_load_si512(kAsciiTable.data() + 64);
  const size_t outLen = n / 4 * 3;  // the caller's buffer holds at least this
  size_t i = 0;
  // Four steps at a time with full 64-byte stores (each overwritten in part by the next) while
  // the buffer has room for them; several loads in flight keep the memory system busy.
  for (; i + 256 <= n && i / 4 * 3 + 208 <= outLen; i += 256) {
    const __m512i in0 = _mm512_loadu_si512(src + i);
    const __m512i in1 = _mm512_loadu_si512(src + i + 64);
    const __m512i in2 = _mm512_loadu_si512(src + i + 128);
    const __m512i in3 = _mm512_loadu_si512(src + i + 192);
    const __m512i v0 = _mm512_permutex2var_epi8(lut0, in0, lut1);
    const __m512i v1 = _mm512_permutex2var_epi8(lut0, in1, lut1);
    const __m512i v2 = _mm512_permutex2var_epi8(lut0, in2, lut1);
    const __m512i v3 = _mm512_permutex2var_epi8(lut0, in3, lut1);
    if ((Avx512Invalid(v0, in0) | Avx512Invalid(v1, in1) | Avx512Invalid(v2, in2) |
         Avx512Invalid(v3, in3)) != 0) {
      break;
    }
    _mm512_storeu_si512(out, Avx512Pack(v0));
    _mm512_storeu_si512(out + 48, Avx512Pack(v1));
    _mm512_storeu_si512(out + 96, Avx512Pack(v2));
    _mm512_storeu_si512(out + 144, Avx512Pack(v3));
    out += 192;
  }
  constexpr __mmask64 k48 = (__mmask64{1} << 48) - 1;
  for (; i + 64 <= n; i += 64) {
    const __m512i in = _mm512_loadu_si512(src + i);
    const __m512i v = _mm512_permutex2var_epi8(lut0, in, lut1);
    if (Avx512Invalid(v, in) != 0) break;
    _mm512_mask_storeu_epi8(out, k48, Avx512Pack(v));
    out += 48;
  }
  return i;
}

#undef VOXIL_AVX512

#endif  // VOXIL_BASE64_X86

struct Kernels {
  EncodeKernel encode;
  DecodeKernel decode;
};

bool CpuHas(base64_internal::Path path) {
  using base64_internal::Path;
  switch (path) {
    case Path::kScalar:
      return true;
#if VOXIL_BASE64_X86
    case Path::kAvx2:
      return __builtin_cpu_supports("avx2");
    case Path::kAvx512Vbmi:
      return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
             __builtin_cpu_supports("avx512vbmi");
#else
    default:
      return false;
#endif
  }
  return false;
}

Kernels KernelsFor(base64_internal::Path path) {
  using base64_internal::Path;
#if VOXIL_BASE64_X86
  if (path == Path::kAvx512Vbmi) return {EncodeAvx512, DecodeAvx512};
  if (path == Path::kAvx2) return {EncodeAvx2, DecodeAvx2};
#else
  (void)path;
#endif
  return {EncodeScalar, DecodeNone};
}

base64_internal::Path ChooseBest() {
  using base64_internal::Path;
  for (Path p : {Path::kAvx512Vbmi, Path::kAvx2}) {
    if (CpuHas(p)) return p;
  }
  return Path::kScalar;
}

const Kernels& BestKernels() {
  static const Kernels kernels = KernelsFor(ChooseBest());
  return kernels;
}

void EncodeWith(const Kernels& k, ByteView in, char* out) {
  const uint8_t* src = in.data();
  const size_t n = in.size();
  size_t i = k.encode(src, n, out);
  i += EncodeScalar(src + i, n - i, out + i / 3 * 4);
  out += i / 3 * 4;
  if (n - i == 1) {
    uint32_t v = uint32_t{src[i]} << 16;
    out[0] = kAlphabet[v >> 18];
    out[1] = kAlphabet[(v >> 12) & 63];
    out[2] = '=';
    out[3] = '=';
  } else if (n - i == 2) {
    uint32_t v = (uint32_t{src[i]} << 16) | (uint32_t{src[i + 1]} << 8);
    out[0] = kAlphabet[v >> 18];
    out[1] = kAlphabet[(v >> 12) & 63];
    out[2] = kAlphabet[(v >> 6) & 63];
    out[3] = '=';
  }
}

// Decodes `body` (no padding characters, length % 4 != 1) into `dst`, which holds its decoded
// length.
Result<void> DecodeBody(const Kernels& k, std::string_view body, uint8_t* dst) {
  const auto* src = reinterpret_cast<const uint8_t*>(body.data());
  const size_t n = body.size();
  size_t i = k.decode(src, n, dst);
  dst += i / 4 * 3;
  for (; i + 4 <= n; i += 4) {
    uint32_t a = kDecode[src[i]], b = kDecode[src[i + 1]], c = kDecode[src[i + 2]],
             d = kDecode[src[i + 3]];
    if (((a | b | c | d) & 0xc0) != 0) {  // some character is outside the alphabet
      for (size_t j = i; j < i + 4; ++j)
        if (kDecode[src[j]] == kInvalid) return IllegalAt(j);
    }
    uint32_t v = (a << 18) | (b << 12) | (c << 6) | d;
    *dst++ = static_cast<uint8_t>(v >> 16);
    *dst++ = static_cast<uint8_t>(v >> 8);
    *dst++ = static_cast<uint8_t>(v);
  }
  const size_t rest = n - i;
  if (rest > 0) {
    uint32_t v = 0;
    for (size_t j = 0; j < rest; ++j) {
      uint8_t x = kDecode[src[i + j]];
      if (x == kInvalid) return IllegalAt(i + j);
      v |= static_cast<uint32_t>(x) << (18 - 6 * j);
    }
    *dst++ = static_cast<uint8_t>(v >> 16);
    if (rest == 3) *dst++ = static_cast<uint8_t>(v >> 8);
  }
  return Ok();
}

// A text whose length no data can have is refused at the position where a reader going
// through it from the start would stop: its first character outside the alphabet, when that
// comes before `end`, otherwise `end`.
Error IllegalLength(std::string_view in, size_t end) {
  for (size_t i = 0; i < end; ++i) {
    if (kDecode[static_cast<uint8_t>(in[i])] == kInvalid) return IllegalAt(i);
  }
  return IllegalAt(end);
}

// The part of `in` that holds data, after the padding rules of `padding` (kRequired or kNone)
// are checked.
Result<std::string_view> DataOf(std::string_view in, Base64Padding padding) {
  if (padding == Base64Padding::kNone) {
    if (in.size() % 4 == 1) return IllegalLength(in, in.size() - 1);
    return in;
  }
  if (in.size() % 4 != 0) return IllegalLength(in, in.size() / 4 * 4);
  size_t body = in.size();
  if (body > 0 && in[body - 1] == '=') --body;
  if (body > 0 && in[body - 1] == '=' && in.size() - body == 1) --body;
  // A full final quantum with padding must have had 2 or 3 data characters.
  if (in.size() - body > 0 && body % 4 < 2) return IllegalAt(body);
  return in.substr(0, body);
}

constexpr size_t DataLen(size_t chars) {
  return chars / 4 * 3 + (chars % 4 > 1 ? chars % 4 - 1 : 0);
}

// `sink(n)` gives the buffer for n decoded bytes, or an error when it cannot.
template <class Sink>
Result<size_t> DecodeResolved(const Kernels& k, std::string_view in, Base64Padding padding,
                              Sink& sink) {
  auto data = DataOf(in, padding);
  if (!data.ok()) return std::move(data).error();
  const size_t n = DataLen(data->size());
  Result<uint8_t*> dst = sink(n);
  if (!dst.ok()) return std::move(dst).error();
  auto done = DecodeBody(k, *data, *dst);
  if (!done.ok()) return std::move(done).error();
  return n;
}

template <class Sink>
Result<size_t> Decode(const Kernels& k, std::string_view in, Base64Padding padding, Sink& sink) {
  if (padding != Base64Padding::kAuto) return DecodeResolved(k, in, padding, sink);
  // The mode depends on whether the text holds a "=" anywhere. Valid unpadded text holds
  // none, so rather than scanning the whole text first, a text that does not end in "=" is
  // decoded unpadded, and only a failure looks for a "=" to decide which error is the right
  // one.
  if (!in.empty() && in.back() == '=') return DecodeResolved(k, in, Base64Padding::kRequired, sink);
  auto unpadded = DecodeResolved(k, in, Base64Padding::kNone, sink);
  if (unpadded.ok() || in.find('=') == std::string_view::npos) return unpadded;
  return DecodeResolved(k, in, Base64Padding::kRequired, sink);
}

Result<size_t> DecodeToWith(const Kernels& k, std::string_view in, std::span<uint8_t> out,
                            Base64Padding padding) {
  auto sink = [out](size_t n) -> Result<uint8_t*> {
    if (out.size() < n) {
      return Error::Plain("base64 output buffer has " + std::to_string(out.size()) + " bytes, " +
                          std::to_string(n) + " needed");
    }
    return out.data();
  };
  return Decode(k, in, padding, sink);
}

Result<Bytes> DecodeToBytes(std::string_view in, Base64Padding padding) {
  Bytes out;
  auto sink = [&out](size_t n) -> Result<uint8_t*> {
    out.resize(n);
    return out.data();
  };
  auto n = Decode(BestKernels(), in, padding, sink);
  if (!n.ok()) return std::move(n).error();
  return out;
}

}  // namespace

void Base64EncodeTo(ByteView in, char* out) { EncodeWith(BestKernels(), in, out); }

std::string Base64Encode(ByteView in) {
  std::string out(Base64EncodedLen(in.size()), '\0');
  Base64EncodeTo(in, out.data());
  return out;
}

Result<Bytes> Base64Decode(std::string_view in) {
  return DecodeToBytes(in, Base64Padding::kRequired);
}

Result<Bytes> Base64DecodeUnpadded(std::string_view in) {
  return DecodeToBytes(in, Base64Padding::kNone);
}

Result<Bytes> Base64DecodeString(std::string_view in) {
  return DecodeToBytes(in, Base64Padding::kAuto);
}

Result<Bytes> Base64DecodeSkippingLineEnds(std::string_view in) {
  if (in.find_first_of("\r\n") == std::string_view::npos) return Base64Decode(in);
  std::string kept;
  std::vector<size_t> origin;  // position in `in` of each kept character
  kept.reserve(in.size());
  origin.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '\r' || in[i] == '\n') continue;
    kept.push_back(in[i]);
    origin.push_back(i);
  }
  Result<Bytes> out = Base64Decode(kept);
  if (out.ok()) return out;
  // Report the position in the caller's text, not in the text without line ends.
  const std::string& text = out.error().Text();
  constexpr std::string_view kPrefix = "illegal base64 data at input byte ";
  if (text.starts_with(kPrefix)) {
    size_t pos = 0;
    std::string_view digits = std::string_view(text).substr(kPrefix.size());
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), pos);
    if (ec == std::errc() && end == digits.data() + digits.size())
      return IllegalAt(pos < origin.size() ? origin[pos] : in.size());
  }
  return out;
}

Result<size_t> Base64DecodeTo(std::string_view in, std::span<uint8_t> out, Base64Padding padding) {
  return DecodeToWith(BestKernels(), in, out, padding);
}

namespace base64_internal {

bool Supported(Path path) { return CpuHas(path); }

Path Best() {
  static const Path best = ChooseBest();
  return best;
}

void EncodeTo(Path path, ByteView in, char* out) { EncodeWith(KernelsFor(path), in, out); }

Result<size_t> DecodeTo(Path path, std::string_view in, std::span<uint8_t> out,
                        Base64Padding padding) {
  return DecodeToWith(KernelsFor(path), in, out, padding);
}

}  // namespace base64_internal
}  // namespace voxil::utils
