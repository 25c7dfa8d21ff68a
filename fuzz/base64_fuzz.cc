// Base64 decoding: every decoder, every kernel the CPU runs, and the caller-buffer form agree
// with one another, stay inside their buffers, and whatever decodes re-encodes to a text that
// decodes to the same bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_common.h"
#include "utils/base64.h"

namespace {

using voxil::Bytes;
using voxil::ByteView;
using voxil::Result;
using voxil::utils::Base64Padding;
namespace b64 = voxil::utils::base64_internal;

constexpr b64::Path kPaths[] = {b64::Path::kScalar, b64::Path::kAvx2, b64::Path::kAvx512Vbmi};

// The same outcome: both fail with one text, or both give the same bytes.
bool Same(const Result<Bytes>& a, const Result<Bytes>& b) {
  if (a.ok() != b.ok()) return false;
  return a.ok() ? *a == *b : a.error().Text() == b.error().Text();
}

// Decodes with one kernel into a buffer of exactly the announced size, so that any write past
// it is an ASan report.
Result<Bytes> DecodeWith(b64::Path path, std::string_view in, Base64Padding padding) {
  Bytes out(voxil::utils::Base64DecodedLen(in, padding));
  auto n = b64::DecodeTo(path, in, out, padding);
  if (!n.ok()) return n.error();
  VOXIL_FUZZ_CHECK(*n <= out.size());
  out.resize(*n);
  return out;
}

void CheckDecoder(std::string_view in, Base64Padding padding, const Result<Bytes>& decoded) {
  // The public caller-buffer form gives what the allocating decoder gives.
  VOXIL_FUZZ_CHECK(Same(DecodeWith(b64::Best(), in, padding), decoded));
  for (b64::Path path : kPaths) {
    if (b64::Supported(path)) VOXIL_FUZZ_CHECK(Same(DecodeWith(path, in, padding), decoded));
  }
  if (!decoded.ok()) return;
  VOXIL_FUZZ_CHECK(decoded->size() <= voxil::utils::Base64DecodedLen(in, padding));
  if (padding == Base64Padding::kRequired) {
    VOXIL_FUZZ_CHECK(decoded->size() == voxil::utils::Base64DecodedLen(in, padding));
  }
  std::string again = voxil::utils::Base64Encode(*decoded);
  auto back = voxil::utils::Base64Decode(again);
  VOXIL_FUZZ_CHECK(back.ok() && *back == *decoded);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  voxil::fuzz::Init();
  std::string_view in(reinterpret_cast<const char*>(data), size);

  CheckDecoder(in, Base64Padding::kRequired, voxil::utils::Base64Decode(in));
  CheckDecoder(in, Base64Padding::kNone, voxil::utils::Base64DecodeUnpadded(in));
  auto any = voxil::utils::Base64DecodeString(in);
  CheckDecoder(in, Base64Padding::kAuto, any);

  // A buffer one byte short of a valid text's length is refused without a write past it.
  if (any.ok() && !any->empty()) {
    Bytes small(any->size() - 1);
    VOXIL_FUZZ_CHECK(!voxil::utils::Base64DecodeTo(in, small).ok());
  }

  // Every encoding kernel writes exactly the padded length and the same text.
  ByteView raw(data, size);
  std::string scalar(voxil::utils::Base64EncodedLen(size), '\0');
  b64::EncodeTo(b64::Path::kScalar, raw, scalar.data());
  VOXIL_FUZZ_CHECK(voxil::utils::Base64Encode(raw) == scalar);
  for (b64::Path path : kPaths) {
    if (!b64::Supported(path)) continue;
    std::vector<char> out(scalar.size());
    b64::EncodeTo(path, raw, out.data());
    VOXIL_FUZZ_CHECK(std::string_view(out.data(), out.size()) == scalar);
  }
  return 0;
}
