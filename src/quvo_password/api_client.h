// The password plugin's client of the key-storage service: two requests, both through the
// library's request helper, which adds the "X-VOXIL-APPID" header given at construction.
#ifndef VOXIL_QUVO_PASSWORD_API_CLIENT_H_
#define VOXIL_QUVO_PASSWORD_API_CLIENT_H_

#include <string>
#include <string_view>
#include <tuple>

#include "api_helper/api_client.h"
#include "utils/json.h"
#include "utils/result.h"

namespace voxil::quvo_password {

struct searchResponse {
  std::string EncryptedDataB64;

  static constexpr auto kJsonFields =
      std::tuple{json::Field("EncryptedDataB64", "data_b64", &searchResponse::EncryptedDataB64)};
};

// Both operations may be called from any number of threads at once.
class apiClientInterface {
 public:
  virtual ~apiClientInterface() = default;
  // POST "/push/" {"app_id","data_b64","secret","user_id"}, 200 expected.
  virtual Result<void> push(std::string_view appId, std::string_view userId, std::string_view blob,
                            std::string_view secret) = 0;
  // POST "/search/" {"app_id","secret","user_id"}, 200 expected; "data_b64" is read. A
  // failure of the exchange is the helper's APIError (wrapped), a malformed answer the JSON
  // decoder's error.
  virtual Result<searchResponse> search(std::string_view appId, std::string_view userId,
                                        std::string_view secret) = 0;
};

class apiClient final : public apiClientInterface {
 public:
  explicit apiClient(api_helper::ApiClient client) : client_(std::move(client)) {}

  Result<void> push(std::string_view appId, std::string_view userId, std::string_view blob,
                    std::string_view secret) override;
  Result<searchResponse> search(std::string_view appId, std::string_view userId,
                                std::string_view secret) override;

  const api_helper::ApiClient& Client() const { return client_; }

 private:
  api_helper::ApiClient client_;
};

}  // namespace voxil::quvo_password

#endif  // VOXIL_QUVO_PASSWORD_API_CLIENT_H_
