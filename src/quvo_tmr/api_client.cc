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

// The per-call header that names the two-man-rule session, wiped when the call ends: the id
// is a credential. libcurl copies it into its own header list, out of our reach.
class SessionHeader {
 public:
  // Built in place: a braced list would leave an unwiped temporary copy behind.
  explicit SessionHeader(std::string_view sessionId) : headers_(1) {
    headers_[0].Name = "X-VOXIL-SESSION";
    headers_[0].Value.assign(sessionId);
  }
  SessionHeader(const SessionHeader&) = delete;
  SessionHeader& operator=(const SessionHeader&) = delete;
  ~SessionHeader() { WipeString(headers_[0].Value); }
  const std::vector<api_helper::Header>& headers() const { return headers_; }

 private:
  std::vector<api_helper::Header> headers_;
};

}  // namespace

Result<challengeValidateResponse> apiClient::challengeValidate(std::string_view challenge,
                                                               AuthFactor authFactor,
                                                               std::string_view sessionId) {
  // The body carries the challenge and the answer the new session id: both are wiped on every
  // path. The body is reserved for its worst case so that it is never moved while written.
  std::string body;
  Bytes answer;
  const ScopeGuard wipe([&] {
    WipeString(body);
    WipeMemory(answer.data(), answer.size());
  });
  body.reserve(128 + (authFactor.Type.size() + authFactor.Value.size() + challenge.size()) *
                         json::kMaxEncodedBytesPerByte);
  json::EncodeJsonTo(challengeValidateRequest{std::move(authFactor), challenge}, body);
  const SessionHeader header(sessionId);
  VOXIL_ASSIGN_OR_RETURN(answer, client_.MakeRequest("POST", "/tmr/front/challenge_validate/",
                                                     AsBytes(body), 200, header.headers()));
  VOXIL_ASSIGN_OR_RETURN(auto decoded, json::DecodeJson<challengeValidateResponse>(AsText(answer)));
  return decoded;
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters)
Result<void> apiClient::push(std::string_view blob, std::string_view sessionId) {
  std::string body = json::EncodeJson(pushRequest{blob});
  const SessionHeader header(sessionId);
  VOXIL_TRY(client_.MakeRequest("POST", "/tmr/front/push/", AsBytes(body), 200, header.headers()));
  return Ok();
}

Result<twoManRuleSearchResponse> apiClient::search(std::string_view sessionId) {
  const SessionHeader header(sessionId);
  VOXIL_ASSIGN_OR_RETURN(
      Bytes answer, client_.MakeRequest("POST", "/tmr/front/search/", {}, 200, header.headers()));
  VOXIL_ASSIGN_OR_RETURN(auto decoded, json::DecodeJson<twoManRuleSearchResponse>(AsText(answer)));
  return decoded;
}

}  // namespace voxil::quvo_tmr
