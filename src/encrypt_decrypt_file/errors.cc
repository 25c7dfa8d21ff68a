/*
 * Defines the file container's shared error values, all default-constructed until StartUp assigns
 * them: nine messages built through NewVoxilError and two plain end-of-input values built with
 * Error::Plain.
 */
#include "encrypt_decrypt_file/errors.h"

namespace voxil::encrypt_decrypt_file {

Error ErrorTarFileNoFile;
Error ErrorUnTarFileNoEOF;
Error ErrorEncryptFileNoSymKey;
Error ErrorParseFileHeaderNoHeader;
Error ErrorParseFileHeaderIncorrectHeaderLength;
Error ErrorDecryptFileNoSymKey;
Error ErrorDecryptFileUnexpectedEOF;
Error ErrorDecryptFileUntarUnexpectedEOF;
Error ErrorGetFreeFilenameNoFreeFilename;

Error ErrEOF;
Error ErrUnexpectedEOF;

// Must run before any value above is returned or compared, because until then each one is still a
// default-constructed Error.
void StartUp() {
  ErrorTarFileNoFile = NewVoxilError("file cannot be nil");
  ErrorUnTarFileNoEOF = NewVoxilError("expected end of file, but did not get it");
  ErrorEncryptFileNoSymKey = NewVoxilError("encrypt file no symkey");
  ErrorParseFileHeaderNoHeader = NewVoxilError("file does not include correct header");
  ErrorParseFileHeaderIncorrectHeaderLength =
      NewVoxilError("unexpected end of file - bad header length");
  ErrorDecryptFileNoSymKey = NewVoxilError("decrypt file no symkey");
  ErrorDecryptFileUnexpectedEOF = NewVoxilError("unexpected end of file - bad data length");
  ErrorDecryptFileUntarUnexpectedEOF = NewVoxilError("unable to untar file after decryption");
  ErrorGetFreeFilenameNoFreeFilename = NewVoxilError("unable to find a free filename");
  // The plain values come after the nine built through NewVoxilError, and they are kept apart from
  // that set.
  ErrEOF = Error::Plain("EOF");
  ErrUnexpectedEOF = Error::Plain("unexpected EOF");
}

}  // namespace voxil::encrypt_decrypt_file
