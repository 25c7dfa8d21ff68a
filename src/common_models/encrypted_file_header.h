// The header of the encrypted file container, a BSON document.
#ifndef VOXIL_COMMON_MODELS_ENCRYPTED_FILE_HEADER_H_
#define VOXIL_COMMON_MODELS_ENCRYPTED_FILE_HEADER_H_

#include <string>
#include <string_view>

namespace voxil::common_models {

struct EncryptedFileHeader {
  static constexpr std::string_view kVersionKey = "v";      // BSON key of Version
  static constexpr std::string_view kMessageIdKey = "mid";  // BSON key of MessageId
  static constexpr std::string_view kCurrentVersion = "1";

  std::string Version;
  std::string MessageId;  // the session id in its 22-character form

  bool operator==(const EncryptedFileHeader&) const = default;
};

}  // namespace voxil::common_models

#endif  // VOXIL_COMMON_MODELS_ENCRYPTED_FILE_HEADER_H_
