/*
 * Defines the asymkey error values: each holds a default-constructed Error until StartUp assigns
 * it, seven through NewVoxilError with their message and ErrorVerification as a plain Error.
 */
#include "asymkey/errors.h"

namespace voxil::asymkey {

Error ErrorPrivateKeyDecodeUnknownKeyType;
Error ErrorGenerateInvalidSize;
Error ErrorUnmarshalBSONValueTooShort;
Error ErrorUnmarshalBSONValueInvalidType;
Error ErrorDecryptTooShort;
Error ErrorDecryptInvalidCRC;
Error ErrorPublicKeyDecodeUnknownKeyType;
Error ErrorVerification;

// Anything that reads these values before this runs sees the default-constructed Error instead.
void StartUp() {
  ErrorPrivateKeyDecodeUnknownKeyType = NewVoxilError("PrivateKeyDecode: unknown key type");
  ErrorGenerateInvalidSize = NewVoxilError("invalid RSA key size");
  ErrorUnmarshalBSONValueTooShort = NewVoxilError("Cannot unmarshal, not enough bytes");
  ErrorUnmarshalBSONValueInvalidType = NewVoxilError("Cannot unmarshal, type is not String");
  ErrorDecryptTooShort = NewVoxilError("cleartext is too short, cannot find crc32");
  ErrorDecryptInvalidCRC = NewVoxilError("crc32 do not match");
  ErrorPublicKeyDecodeUnknownKeyType = NewVoxilError("PublicKeyDecode: unknown key type");
  ErrorVerification = Error::Plain("verification error");
}

}  // namespace voxil::asymkey
