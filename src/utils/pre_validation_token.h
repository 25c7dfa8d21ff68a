// A token that lets a connector be added already validated. Its texts are passed through
// unchanged; every member is always written, even when empty.
#ifndef VOXIL_UTILS_PRE_VALIDATION_TOKEN_H_
#define VOXIL_UTILS_PRE_VALIDATION_TOKEN_H_

#include <string>
#include <tuple>

#include "utils/json.h"

namespace voxil::utils {

struct PreValidationToken {
  std::string DomainValidationKeyId;
  std::string Nonce;
  std::string Token;

  static constexpr auto kJsonFields =
      std::tuple{json::Field("DomainValidationKeyId", "domain_validation_key_id",
                             &PreValidationToken::DomainValidationKeyId),
                 json::Field("Nonce", "nonce", &PreValidationToken::Nonce),
                 json::Field("Token", "token", &PreValidationToken::Token)};

  bool operator==(const PreValidationToken&) const = default;
};

}  // namespace voxil::utils

#endif  // VOXIL_UTILS_PRE_VALIDATION_TOKEN_H_
