// Unicode normalisation of texts that derive secrets (passwords, salts).
#ifndef VOXIL_UTILS_NORMALIZE_H_
#define VOXIL_UTILS_NORMALIZE_H_

#include <string_view>

#include "utils/bytes.h"

namespace voxil::utils {

// The NFKC form of `s` as UTF-8. Bytes that are not well-formed UTF-8 are copied through
// unchanged, and each well-formed run between them is normalised on its own, so the result
// is a function of the input bytes alone: one password always derives one secret.
// Returns no error. When memory runs out it throws std::bad_alloc, as every allocation of the
// library does, and what it had written is wiped as it unwinds (the C entry points report
// "out of memory"); a well-formed run that utf8proc refuses, which it never does, stops the
// process rather than derive a secret from anything but the input.
// The texts normalised are passwords: the result and every buffer used on the way are wiped
// when released; utf8proc allocates none of its own here.
SecretString NormalizeString(std::string_view s);

}  // namespace voxil::utils

#endif  // VOXIL_UTILS_NORMALIZE_H_
