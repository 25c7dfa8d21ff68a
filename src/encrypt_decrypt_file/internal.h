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

// Verifies the container held in `buffer` and decrypts its content into the front of
// `buffer`: on success it is the first contentLen bytes (what lies after them is
// unspecified). Checks and errors are those of DecryptFile, in its order. On failure `buffer`
// holds no clear text: the archive's headers are read from a copy of its first blocks, so a
// failure in them (a damaged archive, an unsafe name) leaves `buffer` untouched; only an
// archive whose headers reach beyond those blocks is decrypted where it lies, and wiped when
// it fails.
Result<OpenedContainer> OpenInPlace(std::span<uint8_t> buffer, const symmetric_key::SymKey* key);

}  // namespace voxil::encrypt_decrypt_file::internal

#endif  // VOXIL_ENCRYPT_DECRYPT_FILE_INTERNAL_H_
