// The encrypted file container:
//
//   "VOXILENC_" | N (4 bytes, little-endian) | BSON header of N bytes {"v": "1", "mid": <id>} |
//   SymKey ciphertext of a one-entry tar archive holding the file's name and content
//
// where <id> is the session id in its 22-character form. The header alone tells a receiver
// which session to retrieve; the session's key opens the rest.
#ifndef VOXIL_ENCRYPT_DECRYPT_FILE_ENCRYPT_DECRYPT_FILE_H_
#define VOXIL_ENCRYPT_DECRYPT_FILE_ENCRYPT_DECRYPT_FILE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common_models/clear_file.h"
#include "encrypt_decrypt_file/byte_reader.h"
#include "encrypt_decrypt_file/errors.h"
#include "encrypt_decrypt_file/file_path.h"
#include "encrypt_decrypt_file/tar.h"
#include "symmetric_key/sym_key.h"
#include "utils/bytes.h"
#include "utils/result.h"

namespace voxil::encrypt_decrypt_file {

inline constexpr std::string_view kMagic = "VOXILENC_";
inline constexpr size_t kLengthLen = 4;
// Headers written here are 46 bytes; a larger announced length than this is refused before
// anything is allocated for it.
inline constexpr uint32_t kMaxHeaderLen = 64 * 1024;

// The container of `content` stored under `filename`, for session `sessionId` (a UUID) under
// `key`. The tar archive is never built as a whole: its header, the content and its trailer
// are encrypted and MACed in one pass straight into the container. Fails with
// ErrorEncryptFileNoSymKey when `key` is null, "invalid file name" when the name has no
// usable last element, and "invalid UUID" when the session id is not a UUID.
Result<Bytes> EncryptFile(ByteView content, std::string_view filename, std::string_view sessionId,
                          const symmetric_key::SymKey* key);

// Reads a container's header from `reader` and returns the session id (lowercase UUID); the
// reader is left just after the header. An empty source gives ErrEOF; a wrong magic
// ErrorParseFileHeaderNoHeader; a missing, oversized (above kMaxHeaderLen) or truncated header
// ErrorParseFileHeaderIncorrectHeaderLength; a header that is not BSON a plain error; a "mid"
// that is not the 22-character form of a UUID "invalid UUID".
Result<std::string> ParseFileHeader(ByteReader& reader);

// Opens a container with the session's key. The name returned is the stored name's last
// element (never "/", ".", ".." or a NUL byte: such archives are refused). Checks, in order:
// a key (ErrorDecryptFileNoSymKey), the header (see ParseFileHeader), something after it
// (ErrorDecryptFileUnexpectedEOF), the MAC over the whole ciphertext and the rest of
// SymKey::Decrypt's checks, then the archive: one that ends early gives
// ErrorDecryptFileUntarUnexpectedEOF with the tar reader's text as details. `container` is
// only read.
Result<common_models::ClearFile> DecryptFile(ByteView container, const symmetric_key::SymKey* key);

// The same, taking the container's buffer: it is decrypted where it lies and becomes the
// returned FileContent, so no second buffer of the file's size is allocated. The buffer is
// consumed whatever the outcome (`container` is left empty); on failure it is released with
// nothing decrypted left in it.
Result<common_models::ClearFile> DecryptFile(Bytes&& container, const symmetric_key::SymKey* key);

// Encrypts the file at `path` into a new file next to it, named after it with ".voxil"
// appended (" (n)" before the clear file's extension when taken), with the clear file's
// permission bits (less the umask). Never overwrites a file; nothing is left on disk on
// failure. Returns the new file's absolute path.
Result<std::string> EncryptFileFromPath(std::string_view path, std::string_view sessionId,
                                        const symmetric_key::SymKey* key);

// Decrypts the container at `path` into a new file next to it, under the stored name (" (n)"
// before its extension when taken), with the container's permission bits (less the umask).
// Never overwrites a file; nothing is left on disk on failure. Returns the new file's path.
Result<std::string> DecryptFileFromPath(std::string_view path, const symmetric_key::SymKey* key);

}  // namespace voxil::encrypt_decrypt_file

#endif  // VOXIL_ENCRYPT_DECRYPT_FILE_ENCRYPT_DECRYPT_FILE_H_
