// The error values of the asymkey component, built by its start-up in this order.
#ifndef VOXIL_ASYMKEY_ERRORS_H_
#define VOXIL_ASYMKEY_ERRORS_H_

#include "utils/error.h"

namespace voxil::asymkey {

// Registered values (name = message).
extern Error ErrorPrivateKeyDecodeUnknownKeyType;  // details: the kind of key found
extern Error ErrorGenerateInvalidSize;             // details: "<bits> is invalid"
extern Error ErrorUnmarshalBSONValueTooShort;
extern Error ErrorUnmarshalBSONValueInvalidType;
extern Error ErrorDecryptTooShort;
extern Error ErrorDecryptInvalidCRC;
extern Error ErrorPublicKeyDecodeUnknownKeyType;  // details: the kind of key found

// Plain (unregistered) value returned, unwrapped, by every failed signature check; it
// matches only itself, so callers can tell a bad signature from other failures.
extern Error ErrorVerification;  // "verification error"

// Builds the values above. Runs once, right after the utils start-up.
void StartUp();

}  // namespace voxil::asymkey

#endif  // VOXIL_ASYMKEY_ERRORS_H_
