// Standard base64 (RFC 4648 alphabet), padded on output. Decoding refuses characters
// outside the alphabet and misplaced or missing padding; the unused low bits of the last
// character are ignored (the 22-character id form relies on it).
#ifndef VOXIL_UTILS_BASE64_H_
#define VOXIL_UTILS_BASE64_H_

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

}  // namespace voxil::utils

#endif  // VOXIL_UTILS_BASE64_H_
