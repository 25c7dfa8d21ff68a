// NFKC of texts that derive secrets: well-formed UTF-8 stays well-formed, ill-formed bytes
// survive, and normalising twice changes nothing more (NFKC is idempotent, and the bytes that
// are passed through stay where they split the text).
#include <utf8proc.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_common.h"
#include "utils/normalize.h"

namespace {

bool WellFormed(std::string_view s) {
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(s.size());
  while (left > 0) {
    utf8proc_int32_t c;
    utf8proc_ssize_t n = utf8proc_iterate(p, left, &c);
    if (n <= 0) return false;
    p += n;
    left -= n;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  voxil::fuzz::Init();
  std::string_view in(reinterpret_cast<const char*>(data), size);
  const voxil::SecretString once = voxil::utils::NormalizeString(in);
  VOXIL_FUZZ_CHECK(voxil::utils::NormalizeString(in) == once);
  VOXIL_FUZZ_CHECK(WellFormed(in) == WellFormed(once.view()));
  VOXIL_FUZZ_CHECK(voxil::utils::NormalizeString(once.view()) == once);
  // NFKC grows a character at most 18-fold (U+FDFA); more would be runaway output.
  VOXIL_FUZZ_CHECK(once.size() <= 18 * 4 * size + 16);
  return 0;
}
