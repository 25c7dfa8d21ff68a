// A decrypted file as the file container hands it over. Never serialised.
#ifndef VOXIL_COMMON_MODELS_CLEAR_FILE_H_
#define VOXIL_COMMON_MODELS_CLEAR_FILE_H_

#include <string>

#include "utils/bytes.h"

namespace voxil::common_models {

struct ClearFile {
  std::string Filename;   // the name stored in the container
  std::string SessionId;  // the session that decrypted it
  Bytes FileContent;

  bool operator==(const ClearFile&) const = default;
};

}  // namespace voxil::common_models

#endif  // VOXIL_COMMON_MODELS_CLEAR_FILE_H_
