#include "quvo_password/api_client.h"

#include <initializer_list>

#include "utils/bytes.h"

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

// Room for a body of these texts however the writer escapes them, plus its names and
// punctuation, so that the body is never moved while it is written.
size_t BodyBound(std::initializer_list<std::string_view> texts) {
  size_t n = 128;
  for (std::string_view t : texts) n += t.size() * json::kMaxEncodedBytesPerByte;
  return n;
}

}  // namespace

Result<void> apiClient::push(std::string_view appId, std::string_view userId, std::string_view blob,
                             std::string_view secret) {
  // The body carries the storage secret: written without reallocation and wiped on every
  // path. libcurl sends it from this buffer; what it copies on the way (a small body joins
  // the request head in libcurl's own send buffer) is libcurl's, out of our reach.
  std::string body;
  const ScopeGuard wipeBody([&body] { WipeString(body); });
  body.reserve(BodyBound({appId, secret, userId}) + blob.size());  // base64 is never escaped
  json::EncodeJsonTo(pushRequest{appId, blob, secret, userId}, body);
  VOXIL_TRY(client_.MakeRequest("POST", "/push/", AsBytes(body), 200));
  return Ok();
}

Result<searchResponse> apiClient::search(std::string_view appId, std::string_view userId,
                                         std::string_view secret) {
  // As for push: the secret in the body is wiped, libcurl's copies are libcurl's.
  std::string body;
  const ScopeGuard wipeBody([&body] { WipeString(body); });
  body.reserve(BodyBound({appId, secret, userId}));
  json::EncodeJsonTo(searchRequest{appId, secret, userId}, body);
  VOXIL_ASSIGN_OR_RETURN(Bytes answer, client_.MakeRequest("POST", "/search/", AsBytes(body), 200));
  VOXIL_ASSIGN_OR_RETURN(searchResponse decoded, json::DecodeJson<searchResponse>(AsText(answer)));
  return decoded;
}

}  // namespace voxil::quvo_password
