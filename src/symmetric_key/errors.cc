/*
 * Defines the symmetric_key component's error values as default-constructed globals and gives each
 * one its message when the component's StartUp runs. Until then they carry no message, so code
 * that uses them must run after start-up.
 */
#include "symmetric_key/errors.h"

namespace voxil::symmetric_key {

Error ErrorDecodeInvalidLength;
Error ErrorPadInvalidBlockLen;
Error ErrorUnpadInvalidBlockLen;
Error ErrorUnpadInvalidDataLen;
Error ErrorUnpadInvalidPadLen;
Error ErrorUnpadInvalidPad;
Error ErrorEncryptInvalidKeySize;
Error ErrorDecryptInvalidKeySize;
Error ErrorDecryptCipherTooShort;
Error ErrorDecryptMacMismatch;

// The assignments follow the declaration order, which is also the order these texts take in the
// start-up registration test.
void StartUp() {
  ErrorDecodeInvalidLength = NewVoxilError("can't decode SymKey, invalid length");
  ErrorPadInvalidBlockLen = NewVoxilError("invalid padding block length");
  ErrorUnpadInvalidBlockLen = NewVoxilError("invalid unpadding block length");
  ErrorUnpadInvalidDataLen = NewVoxilError("invalid data length");
  ErrorUnpadInvalidPadLen = NewVoxilError("invalid padding length");
  ErrorUnpadInvalidPad = NewVoxilError("invalid padding");
  ErrorEncryptInvalidKeySize = NewVoxilError("encrypt invalid key size");
  ErrorDecryptInvalidKeySize = NewVoxilError("decrypt invalid key size");
  ErrorDecryptCipherTooShort = NewVoxilError("ciphertext is too short");
  ErrorDecryptMacMismatch = NewVoxilError("macs do not match");
}

}  // namespace voxil::symmetric_key
