#include "quvo_password/api_client.h"

namespace voxil::quvo_password {
namespace {

// Members in the order of their names: the service reads bodies written sorted.
struct pushRequest {
  std::string_view AppId;
  std::string_view DataB64;
  std::string_view Secret;
  std::string_view UserId;

  static constexpr auto kJsonFields =
      std::tuple{json::Field("AppId", "app_id", &pushRequest::AppId),
                 json::Field("DataB64", "data_b64", &pushRequest::DataB64),
                 json::Field("Secret", "secret", &pushRequest::Secret),
                 json::Field("UserId", "user_id", &pushRequest::UserId)};
};

struct searchRequest {
  std::string_view AppId;
  std::string_view Secret;
  std::string_view UserId;

  static constexpr auto kJsonFields =
      std::tuple{json::Field("AppId", "app_id", &searchRequest::AppId),
                 json::Field("Secret", "secret", &searchRequest::Secret),
                 json::Field("UserId", "user_id", &searchRequest::UserId)};
};

}  // namespace

Result<void> apiClient::push(std::string_view appId, std::string_view userId, std::string_view blob,
                             std::string_view secret) {
  std::string body = json::EncodeJson(pushRequest{appId, blob, secret, userId});
  VOXIL_TRY(client_.MakeRequest("POST", "/push/", AsBytes(body), 200));
  return Ok();
}

Result<searchResponse> apiClient::search(std::string_view appId, std::string_view userId,
                                         std::string_view secret) {
  std::string body = json::EncodeJson(searchRequest{appId, secret, userId});
  VOXIL_ASSIGN_OR_RETURN(Bytes answer, client_.MakeRequest("POST", "/search/", AsBytes(body), 200));
  VOXIL_ASSIGN_OR_RETURN(searchResponse decoded, json::DecodeJson<searchResponse>(AsText(answer)));
  return decoded;
}

}  // namespace voxil::quvo_password
