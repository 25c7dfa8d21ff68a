// The error values of the C layer, built by its start-up after every other component's.
#ifndef VOXIL_C_SDK_ERRORS_H_
#define VOXIL_C_SDK_ERRORS_H_

#include "utils/error.h"

namespace voxil::c_sdk {

// "Using a file database requires encryption key : if you pass DbPath you must also pass
// DatabaseEncryptionKeyB64 - C"
extern Error ErrorFileDbRequiresEncKeyC;
// "invalid pregenerated keys : one passed non-nil, one nil"
extern Error ErrorInvalidPregeneratedKey;

// Builds the values above and, between them, the platform log object. Runs once, last of
// the library's start-up.
void StartUp();

}  // namespace voxil::c_sdk

#endif  // VOXIL_C_SDK_ERRORS_H_
