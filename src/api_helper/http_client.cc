#include "api_helper/http_client.h"

#include <curl/curl.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>

namespace voxil::api_helper {
namespace {

using Clock = std::chrono::steady_clock;

constexpr long kConnectTimeoutMs = 30'000;  // covers the TLS handshake too
constexpr long kKeepAliveSeconds = 30;
constexpr long kIdleConnectionSeconds = 90;  // an idle connection older than this is not reused
constexpr size_t kMaxIdleHandles = 100;
constexpr size_t kMaxIdleHandlesPerOrigin = 2;
constexpr int kMaxRedirects = 10;

// Zero: kStallLimit.
std::atomic<int64_t> stallLimitForTestingMs{0};

std::chrono::milliseconds StallLimit() {
  const int64_t ms = stallLimitForTestingMs.load(std::memory_order_relaxed);
  return ms > 0 ? std::chrono::milliseconds(ms)
                : std::chrono::duration_cast<std::chrono::milliseconds>(kStallLimit);
}

// Zero: the system's own, self-tuning send buffer.
std::atomic<int> sendBufferForTestingBytes{0};

int OnSocketOpened(void*, curl_socket_t fd, curlsocktype purpose) noexcept {
  const int bytes = sendBufferForTestingBytes.load(std::memory_order_relaxed);
  if (purpose == CURLSOCKTYPE_IPCXN && bytes > 0) {
    (void)setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
  }
  return CURL_SOCKOPT_OK;
}

bool IsTokenChar(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~':
      return true;
    default:
      return false;
  }
}

bool IsToken(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!IsTokenChar(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// Control bytes (but horizontal tab) would end the header line early or smuggle another one.
bool IsValidHeaderValue(std::string_view v) {
  for (char ch : v) {
    auto c = static_cast<unsigned char>(ch);
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  }
  return true;
}

bool IsBlank(std::string_view v) { return v.find_first_not_of(" \t") == std::string_view::npos; }

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && Lower(a) == Lower(b);
}

struct Origin {
  std::string scheme;
  std::string host;
  std::string port;

  bool operator==(const Origin& o) const {
    return scheme == o.scheme && host == o.host && port == o.port;
  }
  std::string Key() const { return scheme + "://" + host + ":" + port; }
};

struct CurlUrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

std::string GetPart(CURLU* u, CURLUPart part, unsigned flags) {
  char* p = nullptr;
  if (curl_url_get(u, part, &p, flags) != CURLUE_OK || p == nullptr) return {};
  std::string out(p);
  curl_free(p);
  return out;
}

// libcurl refuses longer URLs.
constexpr size_t kMaxUrlLength = 8'000'000;

// "scheme://authority" of `url`, the part that decides its origin; empty when `url` has no
// "://".
std::string_view OriginPart(std::string_view url) {
  size_t sep = url.find("://");
  if (sep == std::string_view::npos) return {};
  return url.substr(0, url.find_first_of("/?#", sep + 3));
}

// The origin of an http or https URL; nullopt with the reason in `error` otherwise.
//
// Parsing a URL with libcurl costs about as much as the rest of a small request's own work,
// and a client sends its requests to few services. So each thread remembers the last
// "scheme://authority" that parsed and its origin: a URL with the same part, no control
// character or space and a length libcurl takes has that origin too (the path, query and
// fragment never make libcurl refuse a URL otherwise, nor change its origin).
std::optional<Origin> ParseOrigin(std::string_view url, std::string* error) {
  for (char ch : url) {
    auto c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c == 0x7f) {
      *error = "parse \"" + std::string(url) + "\": invalid control character or space in URL";
      return std::nullopt;
    }
  }
  struct Last {
    std::string part;  // empty: nothing remembered
    Origin origin;
  };
  thread_local Last last;
  const std::string_view part = OriginPart(url);
  if (!part.empty() && part == last.part && url.size() <= kMaxUrlLength) return last.origin;

  std::unique_ptr<CURLU, CurlUrlDeleter> u(curl_url());
  if (!u) {
    *error = "out of memory";
    return std::nullopt;
  }
  std::string copy(url);
  if (CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, copy.c_str(), 0); rc != CURLUE_OK) {
    *error = "parse \"" + copy + "\": " + curl_url_strerror(rc);
    return std::nullopt;
  }
  Origin o{Lower(GetPart(u.get(), CURLUPART_SCHEME, 0)), Lower(GetPart(u.get(), CURLUPART_HOST, 0)),
           GetPart(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT)};
  if (o.scheme != "http" && o.scheme != "https") {
    *error = "unsupported protocol scheme \"" + o.scheme + "\" in \"" + copy + "\"";
    return std::nullopt;
  }
  if (o.host.empty()) {
    *error = "no host in request URL \"" + copy + "\"";
    return std::nullopt;
  }
  if (!part.empty()) last = Last{std::string(part), o};
  return o;
}

// Read at every request, so that a change of the settings applies to the next request.
// Readers may run on any number of threads; an application that changes the environment
// while requests run races with them, as with every reader of the environment.
std::string Env(const char* upper, const char* lower) {
  for (const char* name : {upper, lower}) {
    const char* v = std::getenv(name);  // NOLINT(concurrency-mt-unsafe): see above
    if (v != nullptr && *v != '\0') return v;
  }
  return {};
}

// What one transfer (no redirect followed) brought back.
struct Attempt {
  CURLcode rc = CURLE_OK;
  char errbuf[CURL_ERROR_SIZE] = {};
  bool headersDone = false;  // the final answer's header block arrived whole
  // Why a callback stopped the transfer (a static text: nothing is allocated to report it).
  const char* stopped = nullptr;
  size_t headerBytes = 0;  // every header line of this transfer, interim answers included
  // The stall watch: when a byte last went either way, how many had gone then, and for how
  // long the transfer may stand still.
  Clock::time_point lastByteAt = Clock::now();
  curl_off_t bytesMoved = 0;
  std::chrono::milliseconds stallLimit = StallLimit();
  bool stalled = false;  // the progress callback stopped the transfer: nothing moved
  HttpResponse response;
  std::string redirectUrl;
};

// The value of a Content-Length line as a number; nullopt when it is not one.
std::optional<uint64_t> ParseLength(std::string_view v) {
  if (v.empty() || v.size() > 19) return std::nullopt;
  uint64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  return n;
}

// Takes one header line of the answer; false stops the transfer (reason in `stopped`).
bool OnHeaderLine(Attempt* a, std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.rfind("HTTP/", 0) == 0) {
    // A new status line: an interim (1xx) answer's headers are not the answer's.
    a->response.headers.clear();
    a->headersDone = false;
    size_t sp = line.find(' ');
    a->response.status = sp == std::string_view::npos ? 0 : std::atoi(line.data() + sp + 1);
  } else if (line.empty()) {
    if (a->response.status >= 200) a->headersDone = true;
  } else if (size_t colon = line.find(':'); colon != std::string_view::npos) {
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
      value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    std::string_view name = line.substr(0, colon);
    if (a->response.status >= 200 && EqualsIgnoreCase(name, "Content-Length")) {
      // An announced body beyond the bound is refused before any of it arrives.
      std::optional<uint64_t> announced = ParseLength(value);
      if (announced && *announced > kMaxAnswerBodyBytes) {
        a->stopped = "answer body larger than 64 MiB";
        return false;
      }
      if (announced) a->response.body.reserve(static_cast<size_t>(*announced));
    }
    a->response.headers.emplace_back(std::string(name), std::string(value));
  }
  return true;
}

// libcurl callbacks must not throw: returning a count other than the one offered stops the
// transfer with a write error, which Do reports with the reason left in `stopped`.
size_t OnBody(char* data, size_t size, size_t n, void* userdata) noexcept {
  auto* a = static_cast<Attempt*>(userdata);
  size_t len = size * n;
  a->lastByteAt = Clock::now();
  if (len > kMaxAnswerBodyBytes - a->response.body.size()) {
    a->stopped = "answer body larger than 64 MiB";
    return 0;
  }
  try {
    std::string& body = a->response.body;
    if (len > body.capacity() - body.size()) {
      // The body may carry a credential (a session id): grown by hand so that the buffer it
      // leaves is wiped, not released as it is.
      std::string grown;
      grown.reserve(
          std::max(body.size() + len, std::min(2 * body.capacity(), kMaxAnswerBodyBytes)));
      grown.append(body);
      WipeString(body);
      body.swap(grown);
    }
    body.append(data, len);
  } catch (...) {
    a->stopped = "out of memory while reading the answer";
    return 0;
  }
  return len;
}

size_t OnHeader(char* data, size_t size, size_t n, void* userdata) noexcept {
  auto* a = static_cast<Attempt*>(userdata);
  size_t len = size * n;
  a->lastByteAt = Clock::now();  // header bytes are not counted by the progress callback
  a->headerBytes += len;
  if (a->headerBytes > kMaxAnswerHeaderBytes) {
    a->stopped = "answer headers larger than 64 KiB";
    return 0;
  }
  try {
    return OnHeaderLine(a, std::string_view(data, len)) ? len : 0;
  } catch (...) {
    a->stopped = "out of memory while reading the answer";
    return 0;
  }
}

// Called by libcurl while the transfer runs, about once a second even when nothing arrives;
// a non-zero answer stops the transfer.
int OnProgress(void* userdata, curl_off_t, curl_off_t downloaded, curl_off_t,
               curl_off_t uploaded) noexcept {
  auto* a = static_cast<Attempt*>(userdata);
  const Clock::time_point now = Clock::now();
  if (downloaded + uploaded != a->bytesMoved) {
    a->bytesMoved = downloaded + uploaded;
    a->lastByteAt = now;
    return 0;
  }
  if (now - a->lastByteAt < a->stallLimit) return 0;
  a->stalled = true;
  return 1;
}

bool IsFollowedRedirect(int64_t status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// "60 s", or "250 ms" for a limit that is no whole number of seconds.
std::string StallText(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000) + " s";
  return std::to_string(limit.count()) + " ms";
}

std::string Quoted(std::string_view method, std::string_view url) {
  return std::string(method) + " \"" + std::string(url) + "\"";
}

}  // namespace

std::string_view HttpResponse::Header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (EqualsIgnoreCase(n, name)) return v;
  }
  return {};
}

namespace {

// CheckRequest, giving the URL's origin when the request can be sent (one parse of the URL).
std::optional<Origin> CheckRequestOrigin(const HttpRequest& request, std::string* error) {
  if (!IsToken(request.method)) {
    *error = "invalid method \"" + std::string(request.method) + "\"";
    return std::nullopt;
  }
  std::optional<Origin> origin = ParseOrigin(request.url, error);
  if (!origin) return std::nullopt;
  for (const auto& h : request.headers) {
    if (!IsToken(h.name)) {
      *error = "invalid header field name \"" + h.name + "\"";
      return std::nullopt;
    }
    if (!IsValidHeaderValue(h.value)) {
      *error = "invalid header field value for \"" + h.name + "\"";
      return std::nullopt;
    }
  }
  return origin;
}

}  // namespace

std::optional<std::string> CheckRequest(const HttpRequest& request) {
  std::string error;
  if (!CheckRequestOrigin(request, &error)) return error;
  return std::nullopt;
}

struct HttpClient::Impl {
  struct Idle {
    CURL* handle;
    Clock::time_point since;
  };

  CURLSH* share = nullptr;
  std::mutex shareLocks[CURL_LOCK_DATA_LAST];

  std::mutex poolMu;  // guards idle and idleCount; never held around a transfer or a cleanup
  std::map<std::string, std::vector<Idle>> idle;  // by proxy and origin; most recent last
  size_t idleCount = 0;

  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    if (data < CURL_LOCK_DATA_LAST) static_cast<Impl*>(self)->shareLocks[data].lock();
  }
  static void Unlock(CURL*, curl_lock_data data, void* self) {
    if (data < CURL_LOCK_DATA_LAST) static_cast<Impl*>(self)->shareLocks[data].unlock();
  }

  // An easy handle for `key`, holding a live connection there when one is idle.
  CURL* Take(const std::string& key) {
    std::vector<CURL*> expired;
    CURL* h = nullptr;
    {
      std::lock_guard lock(poolMu);
      Sweep(&expired);
      if (auto it = idle.find(key); it != idle.end() && !it->second.empty()) {
        h = it->second.back().handle;
        it->second.pop_back();
        --idleCount;
      }
    }
    for (CURL* e : expired) curl_easy_cleanup(e);
    if (h == nullptr) {
      h = curl_easy_init();
      if (h != nullptr) curl_easy_setopt(h, CURLOPT_SHARE, share);
    }
    return h;
  }

  // Returns `h` (and the connection it keeps) to the pool. When its origin already has its
  // share of idle handles, `h` is freed; when the whole pool is full, the handle idle for the
  // longest time makes room.
  void Give(const std::string& key, CURL* h) noexcept {
    curl_easy_reset(h);  // keeps the live connection and the share; drops our pointers
    bool pooled = false;
    CURL* evicted = nullptr;
    // Swept here too, so that idle connections close in time even when no request follows.
    std::vector<CURL*> expired;
    {
      std::lock_guard lock(poolMu);
      try {
        Sweep(&expired);
        auto it = idle.find(key);
        if (it == idle.end() || it->second.size() < kMaxIdleHandlesPerOrigin) {
          // Both allocations come first (either may throw); `h` is then freed, not pooled.
          auto& list = idle[key];
          list.reserve(list.size() + 1);
          list.push_back({h, Clock::now()});
          ++idleCount;
          pooled = true;
          // When the pool is full, the handle idle for the longest time makes room.
          if (idleCount > kMaxIdleHandles) evicted = TakeOldest();
        }
      } catch (...) {
        // Out of memory: the handle is freed rather than pooled.
      }
    }
    if (!pooled) curl_easy_cleanup(h);
    if (evicted != nullptr) curl_easy_cleanup(evicted);
    for (CURL* e : expired) curl_easy_cleanup(e);
  }

  // Removes and returns the handle idle for the longest time. poolMu held; the pool is not empty.
  CURL* TakeOldest() {
    auto oldest = idle.end();
    for (auto it = idle.begin(); it != idle.end(); ++it) {
      if (it->second.empty()) continue;
      if (oldest == idle.end() || it->second.front().since < oldest->second.front().since) {
        oldest = it;
      }
    }
    CURL* h = oldest->second.front().handle;
    oldest->second.erase(oldest->second.begin());
    if (oldest->second.empty()) idle.erase(oldest);
    --idleCount;
    return h;
  }

  // Moves handles idle for longer than a connection may be reused into `out`. poolMu held.
  void Sweep(std::vector<CURL*>* out) {
    out->reserve(out->size() + idleCount);  // may throw, before anything is changed
    auto limit = Clock::now() - std::chrono::seconds(kIdleConnectionSeconds);
    for (auto it = idle.begin(); it != idle.end();) {
      auto& list = it->second;
      size_t kept = 0;
      for (auto& e : list) {
        if (e.since < limit) {
          out->push_back(e.handle);
          --idleCount;
        } else {
          list[kept++] = e;
        }
      }
      list.resize(kept);
      it = list.empty() ? idle.erase(it) : std::next(it);
    }
  }

  void Perform(std::string_view method, const std::string& url, const Origin& origin, ByteView body,
               const std::vector<OutgoingHeader>& headers, Attempt* a);
};

HttpClient::HttpClient() : impl_(new Impl) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  impl_->share = curl_share_init();
  curl_share_setopt(impl_->share, CURLSHOPT_LOCKFUNC, &Impl::Lock);
  curl_share_setopt(impl_->share, CURLSHOPT_UNLOCKFUNC, &Impl::Unlock);
  curl_share_setopt(impl_->share, CURLSHOPT_USERDATA, impl_);
  curl_share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
}

HttpClient& HttpClient::Shared() {
  static HttpClient* client = new HttpClient();  // never destroyed: see the header
  return *client;
}

void HttpClient::Impl::Perform(std::string_view method, const std::string& url,
                               const Origin& origin, ByteView body,
                               const std::vector<OutgoingHeader>& headers, Attempt* a) {
  std::string proxy = origin.scheme == "https" ? Env("HTTPS_PROXY", "https_proxy")
                                               : Env("HTTP_PROXY", "http_proxy");
  std::string noProxy = Env("NO_PROXY", "no_proxy");
  std::string key = proxy + " " + origin.Key();

  CURL* h = Take(key);
  if (h == nullptr) {
    a->rc = CURLE_OUT_OF_MEMORY;
    return;
  }
  curl_slist* list = nullptr;
  // However this ends (an exception included), the handle goes back to the pool, then the
  // header list it pointed to is freed.
  struct Lease {
    Impl* impl;
    const std::string& key;
    CURL* h;
    curl_slist*& list;
    ~Lease() {
      impl->Give(key, h);
      curl_slist_free_all(list);
    }
  } lease{this, key, h, list};
  bool listOk = true;
  for (const auto& hd : headers) {
    // libcurl leaves out a header written "Name:"; "Name;" sends it with an empty value.
    std::string line = IsBlank(hd.value) ? hd.name + ";" : hd.name + ": " + hd.value;
    // A credential's line is wiped here; libcurl keeps its own copy in the list, which
    // curl_slist_free_all releases unwiped, out of our reach.
    const ScopeGuard wipeLine([&line, &hd] {
      if (hd.credential) WipeString(line);
    });
    curl_slist* next = curl_slist_append(list, line.c_str());
    if (next == nullptr)
      listOk = false;
    else
      list = next;
  }
  // No "Expect: 100-continue" round trip before a body.
  if (curl_slist* next = curl_slist_append(list, "Expect:"); next != nullptr)
    list = next;
  else
    listOk = false;
  if (!listOk) {
    a->rc = CURLE_OUT_OF_MEMORY;
    return;
  }

  std::string methodText(method);
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);  // followed here, to drop credentials
  curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);      // the path goes out as the caller built it
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
  curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(h, CURLOPT_TCP_KEEPIDLE, kKeepAliveSeconds);
  curl_easy_setopt(h, CURLOPT_TCP_KEEPINTVL, kKeepAliveSeconds);
  curl_easy_setopt(h, CURLOPT_MAXAGE_CONN, kIdleConnectionSeconds);
  curl_easy_setopt(h, CURLOPT_MAXCONNECTS, 1L);  // the handle keeps only its last connection
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  // An empty proxy turns off libcurl's own reading of the environment: ours decides.
  curl_easy_setopt(h, CURLOPT_PROXY, proxy.c_str());
  curl_easy_setopt(h, CURLOPT_NOPROXY, noProxy.c_str());
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, a->errbuf);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &OnBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, a);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &OnHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, a);
  curl_easy_setopt(h, CURLOPT_SOCKOPTFUNCTION, &OnSocketOpened);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &OnProgress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, a);
  bool sendsBody = !body.empty() || method == "POST" || method == "PUT" || method == "PATCH";
  if (sendsBody) {
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    // libcurl sends the body from the caller's buffer; a small one is first copied with the
    // request head into libcurl's send buffer, which it releases unwiped, out of our reach.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS,
                     body.empty() ? "" : reinterpret_cast<const char*>(body.data()));
    if (method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, methodText.c_str());
  } else if (method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    if (method != "GET") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, methodText.c_str());
  }

  a->lastByteAt = Clock::now();
  a->rc = curl_easy_perform(h);
  if (a->rc == CURLE_OK) {
    long code = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
    a->response.status = code;
    char* redirect = nullptr;
    if (curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &redirect) == CURLE_OK && redirect) {
      a->redirectUrl = redirect;
    }
  }
}

void SetStallLimitForTesting(std::chrono::milliseconds limit) {
  stallLimitForTestingMs.store(limit.count() > 0 ? limit.count() : 0, std::memory_order_relaxed);
}

void SetSendBufferForTesting(int bytes) {
  sendBufferForTestingBytes.store(bytes > 0 ? bytes : 0, std::memory_order_relaxed);
}

HttpOutcome HttpClient::Do(const HttpRequest& request) noexcept {
  try {
    return DoOrThrow(request);
  } catch (...) {
    // Out of memory (nothing else throws here): short texts need no allocation.
    return HttpFailure{FailureKind::kResponseReader, "out of memory"};
  }
}

HttpOutcome HttpClient::DoOrThrow(const HttpRequest& request) {
  std::string error;
  const std::optional<Origin> checked = CheckRequestOrigin(request, &error);
  if (!checked) return HttpFailure{FailureKind::kRequest, error};
  const Origin& first = *checked;

  std::string method(request.method);
  std::string url(request.url);
  ByteView body = request.body;
  std::vector<OutgoingHeader> headers = request.headers;
  // This copy of the credential headers is wiped however the exchange ends.
  const ScopeGuard wipeHeaders([&headers] {
    for (OutgoingHeader& h : headers) {
      if (h.credential) WipeString(h.value);
    }
  });
  for (int redirects = 0;; ++redirects) {
    // The first URL was parsed by the check above; each redirect's target is parsed here.
    std::optional<Origin> origin = redirects == 0 ? checked : ParseOrigin(url, &error);
    if (!origin) return HttpFailure{FailureKind::kNetwork, Quoted(method, url) + ": " + error};
    Attempt a;
    impl_->Perform(method, url, *origin, body, headers, &a);
    if (a.stalled) {
      return HttpFailure{FailureKind::kNetwork,
                         Quoted(method, url) +
                             ": the service stopped answering: nothing arrived for " +
                             StallText(a.stallLimit)};
    }
    if (a.stopped != nullptr) {
      return HttpFailure{FailureKind::kResponseReader, Quoted(method, url) + ": " + a.stopped};
    }
    if (a.rc != CURLE_OK) {
      std::string text =
          Quoted(method, url) + ": " +
          (a.errbuf[0] != '\0' ? std::string(a.errbuf) : std::string(curl_easy_strerror(a.rc)));
      return HttpFailure{a.headersDone ? FailureKind::kResponseReader : FailureKind::kNetwork,
                         std::move(text)};
    }
    int64_t status = a.response.status;
    if (!IsFollowedRedirect(status) || a.response.Header("Location").empty()) {
      a.response.fromRequestOrigin = *origin == first;
      return std::move(a.response);
    }
    if (redirects == kMaxRedirects) {
      return HttpFailure{FailureKind::kNetwork,
                         Quoted(method, url) + ": stopped after 10 redirects"};
    }
    std::optional<Origin> next =
        a.redirectUrl.empty() ? std::nullopt : ParseOrigin(a.redirectUrl, &error);
    if (!next) {
      return HttpFailure{FailureKind::kNetwork,
                         Quoted(method, url) + ": cannot follow the redirect to \"" +
                             std::string(a.response.Header("Location")) + "\""};
    }
    if (!(*next == first)) {
      std::erase_if(headers, [](OutgoingHeader& h) {
        if (h.credential) WipeString(h.value);
        return h.credential;
      });
    }
    if (status == 301 || status == 302 || status == 303) {
      // As browsers do: the redirected request is a GET without the body.
      if (method != "GET" && method != "HEAD") method = "GET";
      body = {};
    }
    url = std::move(a.redirectUrl);
  }
}

}  // namespace voxil::api_helper
