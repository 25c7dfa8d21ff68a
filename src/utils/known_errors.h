// The process-wide registry of error names. Created at the very start of the library's
// start-up and filled by it; only read afterwards, by any thread, without a lock.
#ifndef VOXIL_UTILS_KNOWN_ERRORS_H_
#define VOXIL_UTILS_KNOWN_ERRORS_H_

#include <string>
#include <vector>

#include "utils/set.h"

namespace voxil::utils {

// Null until the start-up creates it.
extern Set<std::string>* knownErrors;

// The same names in the order the start-up registered them, so that the fixed component
// order can be checked. Null until the start-up creates it.
extern std::vector<std::string>* knownErrorsInOrder;

}  // namespace voxil::utils

#endif  // VOXIL_UTILS_KNOWN_ERRORS_H_
