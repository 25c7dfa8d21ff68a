#include "encrypt_decrypt_file/sys_error.h"

#include <cctype>
#include <string>
#include <system_error>

namespace voxil::encrypt_decrypt_file {

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): reads as the rendered text does
Error SysError(std::string_view op, std::string_view path, int err) {
  // std::generic_category().message is thread-safe, unlike strerror.
  std::string reason = std::error_code(err, std::generic_category()).message();
  if (!reason.empty()) {
    reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  }
  std::string text(op);
  if (!path.empty()) {
    text += ' ';
    text += path;
  }
  text += ": ";
  text += reason;
  return Error::Plain(std::move(text));
}

}  // namespace voxil::encrypt_decrypt_file
