// The error values of the symmetric_key component, built by its start-up in this order.
#ifndef VOXIL_SYMMETRIC_KEY_ERRORS_H_
#define VOXIL_SYMMETRIC_KEY_ERRORS_H_

#include "utils/error.h"

namespace voxil::symmetric_key {

extern Error ErrorDecodeInvalidLength;  // "can't decode SymKey, invalid length"
extern Error ErrorPadInvalidBlockLen;   // "invalid padding block length", details: the block length
extern Error
    ErrorUnpadInvalidBlockLen;  // "invalid unpadding block length", details: the block length
extern Error ErrorUnpadInvalidDataLen;    // "invalid data length", details: the data length
extern Error ErrorUnpadInvalidPadLen;     // "invalid padding length"
extern Error ErrorUnpadInvalidPad;        // "invalid padding"
extern Error ErrorEncryptInvalidKeySize;  // "encrypt invalid key size"
extern Error ErrorDecryptInvalidKeySize;  // "decrypt invalid key size"
extern Error ErrorDecryptCipherTooShort;  // "ciphertext is too short"
extern Error ErrorDecryptMacMismatch;     // "macs do not match"

// Builds the values above. Runs once, after the asymkey component's start-up.
void StartUp();

}  // namespace voxil::symmetric_key

#endif  // VOXIL_SYMMETRIC_KEY_ERRORS_H_
