// The two-man-rule plugin's client of the key-storage service: three requests through the
// library's request helper, which adds the "X-VOXIL-APPID" header given at construction. Each
// also carries "X-VOXIL-SESSION" with the two-man-rule session id it is given, empty or not.
#ifndef VOXIL_QUVO_TMR_API_CLIENT_H_
#define VOXIL_QUVO_TMR_API_CLIENT_H_

#include <string>
#include <string_view>
#include <tuple>

#include "api_helper/api_client.h"
#include "common_models/auth_factor.h"
#include "utils/json.h"
#include "utils/result.h"

namespace voxil::quvo_tmr {

struct challengeValidateResponse {
  std::string NewSessionId;

  static constexpr auto kJsonFields =
      std::tuple{json::Field("NewSessionId", "new_id", &challengeValidateResponse::NewSessionId)};
};

struct twoManRuleSearchResponse {
  std::string EncryptedDataB64;
  bool Authenticated = false;

  static constexpr auto kJsonFields = std::tuple{
      json::Field("EncryptedDataB64", "data_b64", &twoManRuleSearchResponse::EncryptedDataB64),
      json::Field("Authenticated", "authenticated", &twoManRuleSearchResponse::Authenticated)};
};

// The operations may be called from any number of threads at once. A failed exchange is the
// helper's APIError (wrapped), a malformed answer the JSON decoder's error.
class apiClientInterface {
 public:
  virtual ~apiClientInterface() = default;
  // POST "/tmr/front/challenge_validate/" {"auth_factor":{"type","value"},"challenge"}.
  virtual Result<challengeValidateResponse> challengeValidate(std::string_view challenge,
                                                              common_models::AuthFactor authFactor,
                                                              std::string_view sessionId) = 0;
  // POST "/tmr/front/push/" {"data_b64"}.
  virtual Result<void> push(std::string_view blob, std::string_view sessionId) = 0;
  // POST "/tmr/front/search/" with no body.
  virtual Result<twoManRuleSearchResponse> search(std::string_view sessionId) = 0;
};

class apiClient final : public apiClientInterface {
 public:
  explicit apiClient(api_helper::ApiClient client) : client_(std::move(client)) {}

  Result<challengeValidateResponse> challengeValidate(std::string_view challenge,
                                                      common_models::AuthFactor authFactor,
                                                      std::string_view sessionId) override;
  Result<void> push(std::string_view blob, std::string_view sessionId) override;
  Result<twoManRuleSearchResponse> search(std::string_view sessionId) override;

 private:
  api_helper::ApiClient client_;
};

}  // namespace voxil::quvo_tmr

#endif  // VOXIL_QUVO_TMR_API_CLIENT_H_
