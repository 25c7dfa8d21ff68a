// The error values of the file container, built by its start-up in this order.
#ifndef VOXIL_ENCRYPT_DECRYPT_FILE_ERRORS_H_
#define VOXIL_ENCRYPT_DECRYPT_FILE_ERRORS_H_

#include "utils/error.h"

namespace voxil::encrypt_decrypt_file {

extern Error ErrorTarFileNoFile;            // "file cannot be nil"
extern Error ErrorUnTarFileNoEOF;           // "expected end of file, but did not get it"
extern Error ErrorEncryptFileNoSymKey;      // "encrypt file no symkey"
extern Error ErrorParseFileHeaderNoHeader;  // "file does not include correct header"
extern Error
    ErrorParseFileHeaderIncorrectHeaderLength;    // "unexpected end of file - bad header length"
extern Error ErrorDecryptFileNoSymKey;            // "decrypt file no symkey"
extern Error ErrorDecryptFileUnexpectedEOF;       // "unexpected end of file - bad data length"
extern Error ErrorDecryptFileUntarUnexpectedEOF;  // "unable to untar file after decryption"
extern Error ErrorGetFreeFilenameNoFreeFilename;  // "unable to find a free filename"

// Plain (unregistered) end-of-input failures of the byte sources and the tar reader. Each is
// one shared value, so a caller can tell them apart with `Is`: "EOF" when a source holds no
// more bytes at all, "unexpected EOF" when it ends inside a record.
extern Error ErrEOF;
extern Error ErrUnexpectedEOF;

// Builds the values above. Runs once, after the symmetric key's start-up.
void StartUp();

}  // namespace voxil::encrypt_decrypt_file

#endif  // VOXIL_ENCRYPT_DECRYPT_FILE_ERRORS_H_
