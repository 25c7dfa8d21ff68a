// ISO-8859-1 <-> UTF-8. A private key's BSON value stores its DER bytes as the ISO-8859-1
// characters of the same values, so the converter works on bytes, NULs included, and keeps
// its output in wiped buffers (the text is key material).
#ifndef VOXIL_ASYMKEY_LATIN1_H_
#define VOXIL_ASYMKEY_LATIN1_H_

#include <string_view>

#include "utils/bytes.h"
#include "utils/result.h"

namespace voxil::asymkey {

// UTF-8 bytes of the characters U+0000..U+00FF whose code points are `latin1`'s bytes: one
// byte below 0x80, two bytes from 0x80 up.
SecureBytes Latin1ToUtf8(ByteView latin1);

// Length of Latin1ToUtf8(latin1) without building it.
size_t Latin1ToUtf8Len(ByteView latin1);

// The inverse. Fails with a plain error on ill-formed UTF-8 (bad or missing continuation,
// overlong forms, surrogates, above U+10FFFF) and on a character above U+00FF.
Result<SecureBytes> Utf8ToLatin1(std::string_view utf8);

}  // namespace voxil::asymkey

#endif  // VOXIL_ASYMKEY_LATIN1_H_
