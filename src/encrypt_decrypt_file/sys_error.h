// Errors of system calls, rendered the way the rest of the library reports file failures:
// "<op> <path>: <reason>" with the reason in lower case, e.g.
// "open /tmp/x: no such file or directory".
#ifndef VOXIL_ENCRYPT_DECRYPT_FILE_SYS_ERROR_H_
#define VOXIL_ENCRYPT_DECRYPT_FILE_SYS_ERROR_H_

#include <string_view>

#include "utils/error.h"

namespace voxil::encrypt_decrypt_file {

// A plain error for the failure `err` (an errno value) of `op` on `path` (may be empty).
Error SysError(std::string_view op, std::string_view path, int err);

}  // namespace voxil::encrypt_decrypt_file

#endif  // VOXIL_ENCRYPT_DECRYPT_FILE_SYS_ERROR_H_
