// Unicode normalisation of texts that derive secrets (passwords, salts).
#ifndef VOXIL_UTILS_NORMALIZE_H_
#define VOXIL_UTILS_NORMALIZE_H_

#include <string_view>

#include "utils/bytes.h"

namespace voxil::utils {

// The NFKC form of `s` as UTF-8. Bytes that are not well-formed UTF-8 are copied through
// unchanged, and each well-formed run between them is normalised on its own, so the result
// is a function of the input bytes alone: one password always derives one secret. Never fails.
// The texts normalised are passwords: the result and every buffer used on the way are wiped
// when released; utf8proc allocates none of its own here.
SecretString NormalizeString(std::string_view s);

}  // namespace voxil::utils

#endif  // VOXIL_UTILS_NORMALIZE_H_
