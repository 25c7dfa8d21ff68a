#include "quvo_tmr/api_client.h"

#include <vector>

namespace voxil::quvo_tmr {
namespace {

using common_models::AuthFactor;

// Members in the order of their names: the service reads bodies written sorted.
struct challengeValidateRequest {
  AuthFactor Factor;
  std::string_view Challenge;

  static constexpr auto kJsonFields =
      std::tuple{json::Field("AuthFactor", "auth_factor", &challengeValidateRequest::Factor),
                 json::Field("Challenge", "challenge", &challengeValidateRequest::Challenge)};
};

struct pushRequest {
  std::string_view DataB64;

  static constexpr auto kJsonFields =
      std::tuple{json::Field("DataB64", "data_b64", &pushRequest::DataB64)};
};

std::vector<api_helper::Header> SessionHeader(std::string_view sessionId) {
  return {{"X-VOXIL-SESSION", std::string(sessionId)}};
}

}  // namespace

Result<challengeValidateResponse> apiClient::challengeValidate(std::string_view challenge,
                                                               AuthFactor authFactor,
                                                               std::string_view sessionId) {
  std::string body = json::EncodeJson(challengeValidateRequest{std::move(authFactor), challenge});
  VOXIL_ASSIGN_OR_RETURN(
      Bytes answer, client_.MakeRequest("POST", "/tmr/front/challenge_validate/", AsBytes(body),
                                        200, SessionHeader(sessionId)));
  VOXIL_ASSIGN_OR_RETURN(auto decoded, json::DecodeJson<challengeValidateResponse>(AsText(answer)));
  return decoded;
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters)
Result<void> apiClient::push(std::string_view blob, std::string_view sessionId) {
  std::string body = json::EncodeJson(pushRequest{blob});
  VOXIL_TRY(client_.MakeRequest("POST", "/tmr/front/push/", AsBytes(body), 200,
                                SessionHeader(sessionId)));
  return Ok();
}

Result<twoManRuleSearchResponse> apiClient::search(std::string_view sessionId) {
  VOXIL_ASSIGN_OR_RETURN(Bytes answer, client_.MakeRequest("POST", "/tmr/front/search/", {}, 200,
                                                           SessionHeader(sessionId)));
  VOXIL_ASSIGN_OR_RETURN(auto decoded, json::DecodeJson<twoManRuleSearchResponse>(AsText(answer)));
  return decoded;
}

}  // namespace voxil::quvo_tmr
