// An authentication factor of the two-man rule, as the application gives it.
#ifndef VOXIL_COMMON_MODELS_AUTH_FACTOR_H_
#define VOXIL_COMMON_MODELS_AUTH_FACTOR_H_

#include <string>
#include <tuple>

#include "utils/json.h"

namespace voxil::common_models {

struct AuthFactor {
  std::string Type;   // the kind of factor
  std::string Value;  // the factor itself, such as an address

  static constexpr auto kJsonFields = std::tuple{json::Field("Type", "type", &AuthFactor::Type),
                                                 json::Field("Value", "value", &AuthFactor::Value)};

  bool operator==(const AuthFactor&) const = default;
};

}  // namespace voxil::common_models

#endif  // VOXIL_COMMON_MODELS_AUTH_FACTOR_H_
