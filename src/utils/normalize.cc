#include "utils/normalize.h"

#include <utf8proc.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace voxil::utils {
namespace {

// Length of the well-formed UTF-8 sequence at the start of `s` (shortest form, no
// surrogates, at most U+10FFFF), or 0 when the first byte does not start one.
size_t wellFormedLength(std::string_view s) {
  auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  auto cont = [&](size_t i, unsigned lo = 0x80, unsigned hi = 0xbf) {
    return i < s.size() && b(i) >= lo && b(i) <= hi;
  };
  unsigned c = b(0);
  if (c < 0x80) return 1;
  if (c >= 0xc2 && c <= 0xdf) return cont(1) ? 2 : 0;
  if (c == 0xe0) return cont(1, 0xa0) && cont(2) ? 3 : 0;
  if (c == 0xed) return cont(1, 0x80, 0x9f) && cont(2) ? 3 : 0;
  if (c >= 0xe1 && c <= 0xef) return cont(1) && cont(2) ? 3 : 0;
  if (c == 0xf0) return cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
  if (c >= 0xf1 && c <= 0xf3) return cont(1) && cont(2) && cont(3) ? 4 : 0;
  if (c == 0xf4) return cont(1, 0x80, 0x8f) && cont(2) && cont(3) ? 4 : 0;
  return 0;
}

// What utf8proc_map was always called with: NFKC, versioning stability respected.
constexpr auto kOptions =
    static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE | UTF8PROC_COMPAT);

// Code points of the password: the buffer is ours, so it is wiped whenever it is released.
using CodePoints = std::vector<utf8proc_int32_t, CleansingAllocator<utf8proc_int32_t>>;

[[noreturn]] void Fail(utf8proc_ssize_t error) {
  // The run is well-formed UTF-8, which utf8proc always decomposes. Copying the run unchanged
  // would make the result depend on something other than the input; stopping is the only safe
  // answer.
  (void)std::fprintf(stderr, "NFKC normalisation failed: %s\n", utf8proc_errmsg(error));
  std::abort();
}

// utf8proc_map's steps, in `work` rather than a buffer utf8proc allocates and releases
// unwiped: decompose into a buffer sized by a first pass, then compose and re-encode in place
// (UTF-8 never takes more bytes than the code points it encodes, plus the NUL written after).
void appendNFKC(std::string_view run, CodePoints& work, SecretString& out) {
  if (run.empty()) return;
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(run.data());
  const auto length = static_cast<utf8proc_ssize_t>(run.size());
  const utf8proc_ssize_t count = utf8proc_decompose(bytes, length, nullptr, 0, kOptions);
  if (count < 0) Fail(count);
  work.resize(static_cast<size_t>(count) + 1);  // the element past the code points: the NUL
  const utf8proc_ssize_t decomposed =
      utf8proc_decompose(bytes, length, work.data(), count, kOptions);
  if (decomposed < 0) Fail(decomposed);
  if (decomposed != count) Fail(UTF8PROC_ERROR_OVERFLOW);
  const utf8proc_ssize_t n = utf8proc_reencode(work.data(), decomposed, kOptions);
  if (n < 0) Fail(n);
  out.append(reinterpret_cast<const char*>(work.data()), static_cast<size_t>(n));
}

}  // namespace

SecretString NormalizeString(std::string_view s) {
  SecretString out;
  out.reserve(s.size());
  CodePoints work;
  size_t runStart = 0;
  size_t i = 0;
  while (i < s.size()) {
    size_t len = wellFormedLength(s.substr(i));
    if (len > 0) {
      i += len;
      continue;
    }
    // An ill-formed byte ends the well-formed run before it and is copied as it is.
    appendNFKC(s.substr(runStart, i - runStart), work, out);
    out.push_back(s[i]);
    runStart = ++i;
  }
  appendNFKC(s.substr(runStart), work, out);
  return out;
}

}  // namespace voxil::utils
