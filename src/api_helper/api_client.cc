#include "api_helper/api_client.h"

#include <utility>
#include <variant>

#include "api_helper/redact.h"

namespace voxil::api_helper {
namespace {

Error TransportError(std::string code, std::string details) {
  APIError e;
  e.Status = 0;
  e.Code = std::move(code);
  e.Details = std::move(details);
  return Error(std::move(e));
}

Error StatusError(int64_t status, std::string_view body) {
  APIError e;
  e.Status = status;
  e.Raw = std::string(body);
  Result<serverError> decoded = json::DecodeJson<serverError>(body);
  if (decoded.ok() && !decoded->Code.empty()) {
    e.Code = std::move(decoded->Code);
    e.Id = std::move(decoded->Id);
    e.Details = std::move(decoded->Detail);
  } else {
    e.Code = "UNKNOWN";
  }
  return Error(std::move(e));
}

void LogBody(const voxil::Logger& logger, std::string_view label, std::string_view body) {
  if (!logger.Enabled(LogLevel::kTrace)) return;
  logger.Trace(std::string(label) + RedactBodyForLog(body));
}

}  // namespace

ApiClient::ApiClient(std::string apiURL, std::vector<Header> extraHeaders, voxil::Logger logger,
                     HttpClient* client)
    : apiURL_(std::move(apiURL)),
      extraHeaders_(std::move(extraHeaders)),
      logger_(std::move(logger)),
      shared_(std::make_unique<Shared>()) {
  shared_->client = client;
}

ApiClient NewApiClient(std::string baseURL, std::vector<Header> extraHeaders,
                       voxil::Logger logger) {
  if (!baseURL.empty() && baseURL.back() == '/') baseURL.pop_back();
  return ApiClient(std::move(baseURL), std::move(extraHeaders), std::move(logger),
                   &HttpClient::Shared());
}

HttpClient& ApiClient::Client() {
  std::lock_guard lock(shared_->mu);
  if (shared_->client == nullptr) shared_->client = &HttpClient::Shared();
  return *shared_->client;
}

std::string ApiClient::SessionId() const {
  std::lock_guard lock(shared_->mu);
  return shared_->sessionId;
}

std::string ApiClient::CSRFToken() const {
  std::lock_guard lock(shared_->mu);
  return shared_->csrfToken;
}

void ApiClient::SetSessionId(std::string sessionId) {
  std::lock_guard lock(shared_->mu);
  shared_->sessionId.swap(sessionId);
}

void ApiClient::SetCSRFToken(std::string csrfToken) {
  std::lock_guard lock(shared_->mu);
  shared_->csrfToken.swap(csrfToken);
}

bool ApiClient::HasSession() const {
  std::lock_guard lock(shared_->mu);
  return !shared_->sessionId.empty() && !shared_->csrfToken.empty();
}

void ApiClient::ClearSession() {
  std::string oldId, oldToken;  // released outside the lock
  std::lock_guard lock(shared_->mu);
  shared_->sessionId.swap(oldId);
  shared_->csrfToken.swap(oldToken);
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the order every service client uses
Result<Bytes> ApiClient::MakeRequest(std::string_view method, std::string_view path, ByteView body,
                                     int64_t expectedStatus,
                                     const std::vector<Header>& headers) noexcept {
  try {
    return Exchange(method, path, body, expectedStatus, headers);
  } catch (...) {
    // Only an allocation can throw here: an answer too large for the memory left.
    return TransportError("RESPONSE_READER_ERROR", "out of memory");
  }
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the order every service client uses
Result<Bytes> ApiClient::Exchange(std::string_view method, std::string_view path, ByteView body,
                                  int64_t expectedStatus, const std::vector<Header>& headers) {
  HttpClient& client = Client();
  std::string url = apiURL_ + std::string(path);

  std::string sessionId, csrfToken;
  {
    std::lock_guard lock(shared_->mu);
    sessionId = shared_->sessionId;
    csrfToken = shared_->csrfToken;
  }
  HttpRequest request{method, url, body, {}};
  // The session values and per-call credential headers are wiped when the exchange ends,
  // whatever its outcome. libcurl copies header lines into its own list (see Perform).
  const ScopeGuard wipeCredentials([&] {
    WipeString(sessionId);
    WipeString(csrfToken);
    for (OutgoingHeader& h : request.headers) {
      if (h.credential) WipeString(h.value);
    }
  });
  request.headers.reserve(5 + extraHeaders_.size() + headers.size());
  request.headers.push_back({"Accept", "application/json"});
  request.headers.push_back({"Content-Type", "application/json"});
  for (const auto& h : extraHeaders_) request.headers.push_back({h.Name, h.Value});
  // Per-call headers carry per-exchange credentials (a key-storage session): like the session
  // headers, they do not follow a redirect to another origin. The application id does.
  for (const auto& h : headers) request.headers.push_back({h.Name, h.Value, true});
  if (!sessionId.empty()) request.headers.push_back({"X-HDR-Session-Id", sessionId, true});
  if (!csrfToken.empty()) request.headers.push_back({"X-CSRFToken", csrfToken, true});
  request.headers.push_back({"X-HDR-Method", "HDR"});
  if (auto problem = CheckRequest(request)) return TransportError("REQUEST_ERROR", *problem);

  logger_.Debug("API call: " + std::string(method) + " " + url);
  LogBody(logger_, "Request body: ", AsText(body));

  HttpOutcome outcome = client.Do(request);
  if (auto* failure = std::get_if<HttpFailure>(&outcome)) {
    switch (failure->kind) {
      case FailureKind::kRequest:
        return TransportError("REQUEST_ERROR", std::move(failure->text));
      case FailureKind::kNetwork:
        return TransportError("NETWORK_ERROR", std::move(failure->text));
      case FailureKind::kResponseReader:
        return TransportError("RESPONSE_READER_ERROR", std::move(failure->text));
    }
  }
  HttpResponse& response = std::get<HttpResponse>(outcome);
  // An answer may carry a credential (a session id in a header or the body): the copies held
  // here are wiped when the exchange ends; the caller gets its own copy of the body.
  std::string newSessionId, newCsrfToken;
  const ScopeGuard wipeAnswer([&] {
    WipeString(response.body);
    for (auto& [name, value] : response.headers) WipeString(value);
    WipeString(newSessionId);
    WipeString(newCsrfToken);
  });

  // Only the service we asked hands out our session: an answer that a redirect brought from
  // another origin leaves it as it was.
  if (response.fromRequestOrigin) {
    newSessionId = response.Header("X-HDR-Session-Id");
    newCsrfToken = response.Header("X-HDR-CSRF-Token");
  }
  if (!newCsrfToken.empty()) logger_.Trace("New CSRF token set");
  if (!newSessionId.empty() || !newCsrfToken.empty()) {
    std::lock_guard lock(shared_->mu);
    if (!newSessionId.empty()) shared_->sessionId.swap(newSessionId);
    if (!newCsrfToken.empty()) shared_->csrfToken.swap(newCsrfToken);
  }

  logger_.Debug("Received response, status code: " + std::to_string(response.status));
  LogBody(logger_, "Response body: ", response.body);

  if (response.status != expectedStatus) return StatusError(response.status, response.body);
  return Bytes(response.body.begin(), response.body.end());
}

}  // namespace voxil::api_helper
