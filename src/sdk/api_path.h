// Values that the main API client places into request paths and queries.
#ifndef VOXIL_SDK_API_PATH_H_
#define VOXIL_SDK_API_PATH_H_

#include <string>
#include <string_view>

#include "utils/error.h"
#include "utils/result.h"

namespace voxil::sdk {

// Ids go into paths and queries as they stand (the service expects them unescaped), so an id
// must not be able to lead the request elsewhere: a value holding "/", "\", "?", "#" or "&",
// or that is "." or "..", is refused before anything is sent. Valid ids (UUIDs and their
// 22-character form) hold none of these; an empty value is left to the service to refuse.
inline Result<void> CheckPathValue(std::string_view value) {
  if (value.find_first_of("/\\?#&") == std::string_view::npos && value != "." && value != "..") {
    return Ok();
  }
  return Error::Plain("invalid value for a request path: \"" + std::string(value) + "\"");
}

}  // namespace voxil::sdk

#endif  // VOXIL_SDK_API_PATH_H_
