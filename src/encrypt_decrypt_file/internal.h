// The in-place opening of a container that DecryptFile builds on, visible to the component
// and its tests only.
#ifndef VOXIL_ENCRYPT_DECRYPT_FILE_INTERNAL_H_
#define VOXIL_ENCRYPT_DECRYPT_FILE_INTERNAL_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "symmetric_key/sym_key.h"
#include "utils/result.h"

namespace voxil::encrypt_decrypt_file::internal {

// What a container tells besides its content.
struct OpenedContainer {
  std::string sessionId;
  std::string filename;  // the stored name's last element
  size_t contentLen = 0;
};

// Verifies and decrypts the container held in `buffer` where it lies, then moves the content
// down to the front of `buffer`: on success it is the first contentLen bytes (what lies after
// them is unspecified). Checks and errors are those of DecryptFile, in its order. On failure
// `buffer` holds no clear text: a failure before decryption leaves it untouched, and one after
// (a damaged archive, an unsafe name) wipes the decrypted archive.
Result<OpenedContainer> OpenInPlace(std::span<uint8_t> buffer, const symmetric_key::SymKey* key);

}  // namespace voxil::encrypt_decrypt_file::internal

#endif  // VOXIL_ENCRYPT_DECRYPT_FILE_INTERNAL_H_
