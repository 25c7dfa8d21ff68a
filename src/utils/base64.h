// Standard base64 (RFC 4648 alphabet), padded on output. Decoding refuses characters
// outside the alphabet and misplaced or missing padding; the unused low bits of the last
// character are ignored (the 22-character id form relies on it).
//
// Megabyte inputs run through SIMD kernels chosen once from the CPU's features (AVX-512 VBMI,
// then AVX2, then portable code); every kernel gives the same bytes and the same error, at the
// same input position, as the portable code.
#ifndef VOXIL_UTILS_BASE64_H_
#define VOXIL_UTILS_BASE64_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "utils/bytes.h"
#include "utils/result.h"

namespace voxil::utils {

// Length of the padded encoding of n bytes.
constexpr size_t Base64EncodedLen(size_t n) { return (n + 2) / 3 * 4; }

// Writes the padded encoding of `in` to `out`, which holds Base64EncodedLen(in.size()) bytes.
void Base64EncodeTo(ByteView in, char* out);

std::string Base64Encode(ByteView in);

// Decodes padded standard base64 (the length must be a multiple of 4).
Result<Bytes> Base64Decode(std::string_view in);

// Decodes unpadded standard base64 (no "=" allowed; a length of 4k+1 is refused).
Result<Bytes> Base64DecodeUnpadded(std::string_view in);

// Padded when the text holds a "=", unpadded otherwise. Returns the decoder's error
// unwrapped.
Result<Bytes> Base64DecodeString(std::string_view in);

// Decodes padded standard base64 in which carriage returns and line feeds may appear anywhere
// (they are skipped, as in stored texts wrapped into lines). An illegal character is reported
// at its position in `in`. Returns the decoder's error unwrapped.
Result<Bytes> Base64DecodeSkippingLineEnds(std::string_view in);

enum class Base64Padding {
  kAuto,      // as Base64DecodeString: padded when the text holds a "=", unpadded otherwise
  kRequired,  // as Base64Decode
  kNone,      // as Base64DecodeUnpadded
};

// The number of bytes that decoding `in` with `padding` gives when `in` is valid (trailing "="
// are not counted unless padding is kNone, which refuses them); never less than what
// Base64DecodeTo writes for any input.
constexpr size_t Base64DecodedLen(std::string_view in,
                                  Base64Padding padding = Base64Padding::kAuto) {
  size_t n = in.size();
  if (padding != Base64Padding::kNone) {
    if (n > 0 && in[n - 1] == '=') --n;
    if (n > 0 && in[n - 1] == '=') --n;
  }
  return n / 4 * 3 + (n % 4 > 1 ? n % 4 - 1 : 0);
}

// Decodes `in` into the caller's buffer and returns the decoded length. `out` must hold at
// least Base64DecodedLen(in, padding) bytes (otherwise a plain error and nothing written). On a
// decoding error `out` may hold part of the decoded bytes; the error is the one the matching
// Base64Decode* function gives.
Result<size_t> Base64DecodeTo(std::string_view in, std::span<uint8_t> out,
                              Base64Padding padding = Base64Padding::kAuto);

// The implementations behind the functions above, for tests and benchmarks that compare them.
namespace base64_internal {

enum class Path { kScalar, kAvx2, kAvx512Vbmi };

// Whether this CPU (and build) can run `path`.
bool Supported(Path path);
// The path the public functions use.
Path Best();

void EncodeTo(Path path, ByteView in, char* out);
Result<size_t> DecodeTo(Path path, std::string_view in, std::span<uint8_t> out,
                        Base64Padding padding);

}  // namespace base64_internal
}  // namespace voxil::utils

#endif  // VOXIL_UTILS_BASE64_H_
