// The BSON header of a file container: {"v": <version>, "mid": <session id, 22-character form>}.
#ifndef VOXIL_ENCRYPT_DECRYPT_FILE_FILE_HEADER_H_
#define VOXIL_ENCRYPT_DECRYPT_FILE_FILE_HEADER_H_

#include "common_models/encrypted_file_header.h"
#include "utils/bytes.h"
#include "utils/result.h"

namespace voxil::encrypt_decrypt_file {

// The BSON document with "v" then "mid", both strings (the id is not converted here).
Result<Bytes> EncodeFileHeaderBson(const common_models::EncryptedFileHeader& header);

// Reads a BSON document that fills `doc` exactly. The document is validated first (corrupt
// data is refused, nothing is read past `doc`). "v" is not looked at; a missing "mid" reads as
// empty, a "mid" that is not a string is refused.
Result<common_models::EncryptedFileHeader> DecodeFileHeaderBson(ByteView doc);

}  // namespace voxil::encrypt_decrypt_file

#endif  // VOXIL_ENCRYPT_DECRYPT_FILE_FILE_HEADER_H_
