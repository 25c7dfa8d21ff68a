// The JSON request helper that every service client embeds: it joins the service's base URL
// and a path, sends the body with the standard headers, keeps the session id and CSRF token
// that the service hands out in answer headers and sends them back, logs the exchange and
// turns every failure into an `APIError`.
#ifndef VOXIL_API_HELPER_API_CLIENT_H_
#define VOXIL_API_HELPER_API_CLIENT_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "api_helper/http_client.h"
#include "utils/bytes.h"
#include "utils/json.h"
#include "utils/logger.h"
#include "utils/result.h"

namespace voxil::api_helper {

// One request header.
struct Header {
  std::string Name;
  std::string Value;
};

// The error body of a service.
struct serverError {
  std::string Code;
  std::string Id;
  std::string Detail;

  static constexpr auto kJsonFields =
      std::tuple{json::Field("Code", "error_code", &serverError::Code),
                 json::Field("Id", "error_id", &serverError::Id),
                 json::Field("Detail", "detail", &serverError::Detail)};
};

// Safe for concurrent MakeRequest calls from any number of threads. The base URL, the extra
// headers and the logger are fixed at construction; the session id and CSRF token are each
// read and replaced as whole values under one small lock, so a request sends values that
// some answer stored, and when answers arrive together the last one stored wins.
// Movable (not while requests run), not copyable.
class ApiClient {
 public:
  // `client` null: the process-wide HTTP client is taken on the first request.
  ApiClient(std::string apiURL, std::vector<Header> extraHeaders, voxil::Logger logger,
            HttpClient* client = nullptr);

  // Sends `method` to ApiURL() + `path` (joined as they are) with `body` (empty: none) and
  // returns the answer body when the status is exactly `expectedStatus`. The error is always
  // an APIError, returned unwrapped: status 0 with "REQUEST_ERROR" (the request cannot be
  // built), "NETWORK_ERROR" (no answer) or "RESPONSE_READER_ERROR" (the answer could not be
  // read whole, its body is over kMaxAnswerBodyBytes or its headers over
  // kMaxAnswerHeaderBytes, or memory ran out; its headers are then ignored); otherwise the
  // answer's status with the service's "error_code", "error_id" and "detail", or "UNKNOWN"
  // when the body names no code, and the whole body as raw. The session id and CSRF token
  // are taken from any answer whose body was read, whatever its status, provided it came
  // from the origin of the request (not from another one a redirect led to). Never throws.
  Result<Bytes> MakeRequest(std::string_view method, std::string_view path, ByteView body,
                            int64_t expectedStatus,
                            const std::vector<Header>& headers = {}) noexcept;

  const std::string& ApiURL() const { return apiURL_; }
  const std::vector<Header>& ExtraHeaders() const { return extraHeaders_; }
  const voxil::Logger& Logger() const { return logger_; }

  std::string SessionId() const;
  std::string CSRFToken() const;
  void SetSessionId(std::string sessionId);
  void SetCSRFToken(std::string csrfToken);
  // Both non-empty, read together.
  bool HasSession() const;
  // Empties both in one step (the owner forgets its session).
  void ClearSession();

 private:
  // The mutable part, behind a pointer so that the client stays movable.
  struct Shared {
    mutable std::mutex mu;  // guards the fields below; held only to copy or swap them
    std::string sessionId;
    std::string csrfToken;
    HttpClient* client = nullptr;
  };

  HttpClient& Client();
  Result<Bytes> Exchange(std::string_view method, std::string_view path, ByteView body,
                         int64_t expectedStatus, const std::vector<Header>& headers);

  std::string apiURL_;
  std::vector<Header> extraHeaders_;
  voxil::Logger logger_;
  std::unique_ptr<Shared> shared_;
};

// `baseURL` loses one trailing "/" (only one); the session starts empty.
ApiClient NewApiClient(std::string baseURL, std::vector<Header> extraHeaders, voxil::Logger logger);

}  // namespace voxil::api_helper

#endif  // VOXIL_API_HELPER_API_CLIENT_H_
