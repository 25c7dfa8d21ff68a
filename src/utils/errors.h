// The error values of the utils component, built by its start-up in this order.
#ifndef VOXIL_UTILS_ERRORS_H_
#define VOXIL_UTILS_ERRORS_H_

#include "utils/error.h"

namespace voxil::utils {

extern Error ErrorInvalidJWT;            // "invalid JWT"
extern Error ErrorInvalidAuthChallenge;  // "invalid auth challenge"
extern Error ErrorInvalidUUID;           // "invalid UUID"
extern Error ErrorInvalidUUIDSlice;      // "invalid UUID in slice"
extern Error ErrorNotUnique;             // "not unique"

// Creates the error-name registry, builds the values above and compiles the identifier
// patterns. Runs once, first of all the components' start-ups.
void StartUp();

}  // namespace voxil::utils

#endif  // VOXIL_UTILS_ERRORS_H_
