#include "utils/normalize.h"

#include <utf8proc.h>

#include <cstdio>
#include <cstdlib>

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

// utf8proc decomposes into a buffer of its own, re-encodes it in place and shrinks it with
// realloc: when that realloc moves the block, utf8proc's first buffer (code points of the
// password) is released inside the allocator, out of our reach. We wipe the buffer it hands
// back, the only one we own, rather than normalise a copy of the password ourselves.
void appendNFKC(std::string_view run, SecretString& out) {
  if (run.empty()) return;
  utf8proc_uint8_t* mapped = nullptr;
  utf8proc_ssize_t n = utf8proc_map(
      reinterpret_cast<const utf8proc_uint8_t*>(run.data()),
      static_cast<utf8proc_ssize_t>(run.size()), &mapped,
      static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE | UTF8PROC_COMPAT));
  if (n < 0) {
    // The run is well-formed, so only exhausted memory gets here. Copying the run unchanged
    // would make the result depend on the machine's state; stopping is the only safe answer.
    (void)std::fprintf(stderr, "NFKC normalisation failed: %s\n", utf8proc_errmsg(n));
    std::abort();
  }
  ScopeGuard release([&] {
    WipeMemory(mapped, static_cast<size_t>(n));
    std::free(mapped);
  });
  out.append(reinterpret_cast<const char*>(mapped), static_cast<size_t>(n));
}

}  // namespace

SecretString NormalizeString(std::string_view s) {
  SecretString out;
  out.reserve(s.size());
  size_t runStart = 0;
  size_t i = 0;
  while (i < s.size()) {
    size_t len = wellFormedLength(s.substr(i));
    if (len > 0) {
      i += len;
      continue;
    }
    // An ill-formed byte ends the well-formed run before it and is copied as it is.
    appendNFKC(s.substr(runStart, i - runStart), out);
    out.push_back(s[i]);
    runStart = ++i;
  }
  appendNFKC(s.substr(runStart), out);
  return out;
}

}  // namespace voxil::utils
