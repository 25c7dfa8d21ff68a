// What the raw sides of the benches that run whole operations against the local stand-in
// share: requests made directly with libcurl on one kept-alive connection, fields read from
// the answers by plain text search, and chain blocks written, hashed and signed directly with
// OpenSSL. None of it goes through the library; each bench checks, before timing, that these
// make the requests ours makes (the stand-in records both).
#ifndef VOXIL_BENCH_BARE_REQUESTS_H_
#define VOXIL_BENCH_BARE_REQUESTS_H_

#include <curl/curl.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bench_instances.h"
#include "stand_in/http_wire.h"
#include "stand_in/server.h"

namespace voxil::bench::bare {

// ---- HTTP ----

// One libcurl handle speaking JSON to the stand-in with the headers ours sends, in its order;
// after a login it speaks with the session the answer handed out.
class Client {
 public:
  explicit Client(std::string baseURL) : base_(std::move(baseURL)), h_(curl_easy_init()) {
    if (h_ == nullptr) Die("curl_easy_init");
    curl_easy_setopt(h_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h_, CURLOPT_PROXY, "");
    curl_easy_setopt(h_, CURLOPT_WRITEFUNCTION, &Collect);
    curl_easy_setopt(h_, CURLOPT_WRITEDATA, &answer_);
    SetSession("", "");
  }
  ~Client() {
    curl_easy_cleanup(h_);
    curl_slist_free_all(headers_);
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Speaks with this session from now on (none when empty).
  void SetSession(const std::string& sessionId, const std::string& csrfToken) {
    curl_slist_free_all(headers_);
    headers_ = nullptr;
    std::string lines[] = {"Accept: application/json",
                           "Content-Type: application/json",
                           std::string("X-VOXIL-APP-ID: ") + kBenchAppId,
                           "",
                           "",
                           "X-HDR-Method: HDR",
                           "Expect:"};
    if (!sessionId.empty()) lines[3] = "X-HDR-Session-Id: " + sessionId;
    if (!csrfToken.empty()) lines[4] = "X-CSRFToken: " + csrfToken;
    for (const std::string& l : lines) {
      if (!l.empty()) headers_ = curl_slist_append(headers_, l.c_str());
    }
    curl_easy_setopt(h_, CURLOPT_HTTPHEADER, headers_);
  }
  // Takes up the session the last answer handed out; false when it handed out none.
  bool TakeSession() {
    // A header's record lives only until the next curl_easy_header call.
    curl_header* h = nullptr;
    if (curl_easy_header(h_, "X-HDR-Session-Id", 0, CURLH_HEADER, -1, &h) != CURLHE_OK) {
      return false;
    }
    const std::string sessionId = h->value;
    if (curl_easy_header(h_, "X-HDR-CSRF-Token", 0, CURLH_HEADER, -1, &h) != CURLHE_OK) {
      return false;
    }
    SetSession(sessionId, h->value);
    return true;
  }

  // POSTs `body` to `path`; true when the answer has the status `expected`.
  bool Post(std::string_view path, const std::string& body, long expected) {
    url_.assign(base_).append(path);
    answer_.clear();
    curl_easy_setopt(h_, CURLOPT_URL, url_.c_str());
    curl_easy_setopt(h_, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(h_, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    long code = 0;
    return curl_easy_perform(h_) == CURLE_OK &&
           curl_easy_getinfo(h_, CURLINFO_RESPONSE_CODE, &code) == CURLE_OK && code == expected;
  }
  const std::string& Answer() const { return answer_; }

  // The text value of the first member `key` after the first occurrence of `after` in the last
  // answer (a compact JSON text whose values here need no unescaping); empty when absent.
  std::string_view Text(std::string_view after, std::string_view key) const {
    size_t at = after.empty() ? 0 : answer_.find(after);
    if (at == std::string::npos) return {};
    std::string pattern;
    pattern.append("\"").append(key).append("\":\"");
    at = answer_.find(pattern, at);
    if (at == std::string::npos) return {};
    at += pattern.size();
    const size_t end = answer_.find('"', at);
    if (end == std::string::npos) return {};
    return std::string_view(answer_).substr(at, end - at);
  }

 private:
  static size_t Collect(char* data, size_t size, size_t n, void* out) {
    static_cast<std::string*>(out)->append(data, size * n);
    return size * n;
  }

  const std::string base_;
  CURL* h_;
  curl_slist* headers_ = nullptr;
  std::string url_, answer_;
};

// Whether `s` at `at` holds a UUID (8-4-4-4-12 hexadecimal digits, either case).
inline bool UuidAt(std::string_view s, size_t at) {
  if (at > s.size() || s.size() - at < 36) return false;
  for (size_t i = 0; i < 36; ++i) {
    const char c = s[at + i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!std::isxdigit(static_cast<unsigned char>(c))) {
      return false;
    }
  }
  return true;
}

// The UUIDs in `s`, in order.
inline std::vector<std::string> UuidsIn(std::string_view s) {
  std::vector<std::string> out;
  for (size_t at = 0; at + 36 <= s.size();) {
    if (UuidAt(s, at)) {
      out.emplace_back(s.substr(at, 36));
      at += 36;
    } else {
      ++at;
    }
  }
  return out;
}

// The targets (path and query) of one side's requests with the ids generated for that side's
// run masked: a UUID found nowhere in `other`'s requests (targets and bodies) becomes
// "{id<k>}", k numbering those ids in order of first appearance, so that an id the service
// handed out to one side (a new group's, say) compares equal to the one it handed to the other
// side in the same places, while ids both sides use (a member's, a known user's) stay as they
// are and compare exactly.
inline std::vector<std::string> MaskedTargets(const std::vector<testing::RecordedRequest>& side,
                                              const std::vector<testing::RecordedRequest>& other) {
  std::vector<std::string> shared;
  for (const auto& r : other) {
    for (std::string& id : UuidsIn(r.target)) shared.push_back(std::move(id));
    for (std::string& id : UuidsIn(r.body)) shared.push_back(std::move(id));
  }
  std::vector<std::string> generated;
  std::vector<std::string> out;
  for (const auto& r : side) {
    std::string masked;
    const std::string_view t = r.target;
    for (size_t at = 0; at < t.size();) {
      if (at + 36 <= t.size() && UuidAt(t, at)) {
        const std::string id(t.substr(at, 36));
        if (std::find(shared.begin(), shared.end(), id) == shared.end()) {
          auto k = std::find(generated.begin(), generated.end(), id) - generated.begin();
          if (static_cast<size_t>(k) == generated.size()) generated.push_back(id);
          masked += "{id" + std::to_string(k) + "}";
        } else {
          masked += id;
        }
        at += 36;
      } else {
        masked += t[at++];
      }
    }
    out.push_back(std::move(masked));
  }
  return out;
}

// The headers whose values belong to one side's session: their values differ between the
// sides and are not compared.
inline bool SessionHeader(std::string_view name) {
  return testing::EqualsIgnoreCase(name, "X-HDR-Session-Id") ||
         testing::EqualsIgnoreCase(name, "X-CSRFToken");
}

// Before timing: the two sides made the same requests, in the same order: the same methods,
// the same targets (path and query) once the ids generated for each side's run are masked
// (MaskedTargets), the same headers in the same order with the same values (the session's
// and the CSRF token's excepted), and bodies of the same length (their random parts differ).
// The index of `byteEqual` requests whose bodies must match byte for byte. Any difference
// ends the run (Die).
inline void CheckSameRequests(const char* pair, const std::vector<testing::RecordedRequest>& ours,
                              const std::vector<testing::RecordedRequest>& bare,
                              const std::vector<size_t>& byteEqual = {}) {
  const std::string name(pair);
  if (ours.size() != bare.size()) {
    Die(name + ": ours made " + std::to_string(ours.size()) + " requests, the bare side " +
        std::to_string(bare.size()));
  }
  const std::vector<std::string> oursTargets = MaskedTargets(ours, bare);
  const std::vector<std::string> bareTargets = MaskedTargets(bare, ours);
  for (size_t i = 0; i < ours.size(); ++i) {
    const auto& a = ours[i];
    const auto& b = bare[i];
    const std::string which = name + ": request " + std::to_string(i) + " (" + a.path + ")";
    if (a.method != b.method || oursTargets[i] != bareTargets[i]) {
      Die(which + " differs between the sides: ours " + a.method + " " + oursTargets[i] +
          ", bare " + b.method + " " + bareTargets[i]);
    }
    if (a.HeaderNames() != b.HeaderNames()) {
      std::string oursNames, bareNames;
      for (const std::string& n : a.HeaderNames()) oursNames += n + ";";
      for (const std::string& n : b.HeaderNames()) bareNames += n + ";";
      Die(which + ": the headers differ (ours " + oursNames + " bare " + bareNames + ")");
    }
    for (size_t h = 0; h < a.headers.size(); ++h) {
      const auto& [headerName, oursValue] = a.headers[h];
      const std::string& bareValue = b.headers[h].second;
      if (!SessionHeader(headerName) && oursValue != bareValue) {
        Die(which + ": header " + headerName + " differs (ours \"" + oursValue + "\", bare \"" +
            bareValue + "\")");
      }
    }
    if (a.body.size() != b.body.size()) {
      Die(which + ": the bodies differ in length (ours " + std::to_string(a.body.size()) +
          ", bare " + std::to_string(b.body.size()) + ")");
    }
  }
  for (size_t i : byteEqual) {
    if (ours.at(i).body != bare.at(i).body) {
      Die(name + ": request " + std::to_string(i) + " body differs between the sides");
    }
  }
}

// Before timing: runs `ours` and then `bare` once each while `server` records, checks that
// ours made `count` requests, and compares the two sequences as CheckSameRequests does.
// Each side reports its own failure (dies).
template <class Ours, class Bare>
void RecordAndCompare(testing::Server& server, const char* pair, size_t count, Ours&& ours,
                      Bare&& bare, const std::vector<size_t>& byteEqual) {
  server.ClearRequests();
  ours();
  const auto oursMade = server.Requests();
  server.ClearRequests();
  bare();
  const auto bareMade = server.Requests();
  server.ClearRequests();
  if (oursMade.size() != count) {
    Die(std::string(pair) + ": ours made " + std::to_string(oursMade.size()) + " requests");
  }
  CheckSameRequests(pair, oursMade, bareMade, byteEqual);
}

// ---- JSON text ----

// `s` as a JSON string in the canonical form (only `"`, `\` and control characters escaped)
// or the standard one (also "<", ">" and "&"). The benches' texts are ASCII.
inline void Quote(std::string& out, std::string_view s, bool canonical) {
  static constexpr char kUpper[] = "0123456789ABCDEF";
  static constexpr char kLower[] = "0123456789abcdef";
  out += '"';
  // Most texts (ids, base64, hex) need no escape: checked, then appended at once.
  const bool plain = std::all_of(s.begin(), s.end(), [canonical](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 0x20 && u < 0x80 && c != '"' && c != '\\' &&
           (canonical || (c != '<' && c != '>' && c != '&'));
  });
  if (plain) {
    out.append(s);
    out += '"';
    return;
  }
  for (char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x80) Die("a bench text is not ASCII");
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20 || (!canonical && (c == '<' || c == '>' || c == '&'))) {
      const char* hex = canonical ? kUpper : kLower;
      if (c == '\t') {
        out += "\\t";
      } else if (c == '\n') {
        out += "\\n";
      } else if (c == '\r') {
        out += "\\r";
      } else if (canonical && c == '\b') {
        out += "\\b";
      } else if (canonical && c == '\f') {
        out += "\\f";
      } else {
        out += "\\u00";
        out += hex[u >> 4];
        out += hex[u & 0xf];
      }
    } else {
      out += c;
    }
  }
  out += '"';
}

inline void Int(std::string& out, int64_t v) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, end);
}

// A list of texts as a JSON array.
inline void List(std::string& out, const std::vector<std::string>& items, bool canonical) {
  out += '[';
  for (size_t i = 0; i < items.size(); ++i) {
    if (i != 0) out += ',';
    Quote(out, items[i], canonical);
  }
  out += ']';
}

// ---- chain blocks ----

struct Device {
  std::string_view id, encryptionKeyHash, signingKeyHash;
};

// The signed part of a block, as views of its texts.
struct Tx {
  std::string_view signerUser, signerDevice;
  int64_t position = 0;
  std::string_view previousHash;
  int64_t createdAt = 0, expireAt = 0;
  std::string_view type;
  const Device* device = nullptr;                     // absent when null
  const std::vector<std::string>* members = nullptr;  // absent when null
};

// The canonical text (keys in byte order) that is hashed.
inline void Canonical(std::string& out, const Tx& tx) {
  out.clear();
  out += "{\"created_at\":";
  Int(out, tx.createdAt);
  out += ",\"expire_at\":";
  Int(out, tx.expireAt);
  out += ",\"operation\":{";
  if (tx.device != nullptr) {
    out += "\"device\":{\"encryption_pubkey_hash\":";
    Quote(out, tx.device->encryptionKeyHash, true);
    out += ",\"id\":";
    Quote(out, tx.device->id, true);
    out += ",\"signing_pubkey_hash\":";
    Quote(out, tx.device->signingKeyHash, true);
    out += "},";
  }
  if (tx.members != nullptr) {
    out += "\"members\":";
    List(out, *tx.members, true);
    out += ',';
  }
  out += "\"type\":";
  Quote(out, tx.type, true);
  out += "},\"position\":";
  Int(out, tx.position);
  out += ",\"previous_hash\":";
  Quote(out, tx.previousHash, true);
  out += ",\"signer\":{\"device_id\":";
  Quote(out, tx.signerDevice, true);
  out += ",\"user\":";
  Quote(out, tx.signerUser, true);
  out += "}}";
}

// The hash text of a canonical text: lowercase hex of its SHA-256.
inline std::string HashText(std::string_view canonical) {
  uint8_t digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const uint8_t*>(canonical.data()), canonical.size(), digest);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex(2 * SHA256_DIGEST_LENGTH, '\0');
  for (size_t j = 0; j < SHA256_DIGEST_LENGTH; ++j) {
    hex[2 * j] = kHex[digest[j] >> 4];
    hex[2 * j + 1] = kHex[digest[j] & 0x0f];
  }
  return hex;
}

// Standard padded base64.
inline std::string Base64(const uint8_t* data, size_t n) {
  std::string out(4 * ((n + 2) / 3) + 1, '\0');
  const int len =
      EVP_EncodeBlock(reinterpret_cast<uint8_t*>(out.data()), data, static_cast<int>(n));
  out.resize(static_cast<size_t>(len));
  return out;
}

// ---- symmetric sealing ----

// IV || AES-256-CBC(clear) || HMAC-SHA-256(IV || ciphertext) under a 64-byte key (the HMAC
// key, then the AES key) and a fresh random IV, written into `out` (room for the clear
// length + 64 bytes) as the clear text arrives piece by piece; AES and HMAC are interleaved
// in 64 KiB slices, so the HMAC reads each slice while it is in the cache.
class Sealer {
 public:
  Sealer(const uint8_t* key, uint8_t* out) : w_(out + 16), out_(out) {
    static EVP_MAC* const hmac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);  // fetched once
    if (RAND_bytes(out, 16) != 1) Die("RAND_bytes");
    aes_ = EVP_CIPHER_CTX_new();
    mac_ = hmac != nullptr ? EVP_MAC_CTX_new(hmac) : nullptr;
    char digest[] = "SHA256";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                           OSSL_PARAM_construct_end()};
    if (aes_ == nullptr || mac_ == nullptr ||
        EVP_EncryptInit_ex(aes_, EVP_aes_256_cbc(), nullptr, key + 32, out) != 1 ||
        EVP_MAC_init(mac_, key, 32, params) != 1 || EVP_MAC_update(mac_, out, 16) != 1) {
      Die("AES/HMAC set-up");
    }
  }
  ~Sealer() {
    EVP_CIPHER_CTX_free(aes_);
    EVP_MAC_CTX_free(mac_);
  }
  Sealer(const Sealer&) = delete;
  Sealer& operator=(const Sealer&) = delete;

  void Add(const uint8_t* clear, size_t n) {
    constexpr size_t kSlice = 64 << 10;
    for (size_t at = 0; at < n; at += kSlice) {
      int len = 0;
      const size_t take = std::min(kSlice, n - at);
      if (EVP_EncryptUpdate(aes_, w_, &len, clear + at, static_cast<int>(take)) != 1 ||
          EVP_MAC_update(mac_, w_, static_cast<size_t>(len)) != 1) {
        Die("AES/HMAC");
      }
      w_ += len;
    }
  }
  // The sealed length.
  size_t Finish() {
    int fin = 0;
    size_t macLen = 0;
    if (EVP_EncryptFinal_ex(aes_, w_, &fin) != 1 ||
        EVP_MAC_update(mac_, w_, static_cast<size_t>(fin)) != 1 ||
        EVP_MAC_final(mac_, w_ + fin, &macLen, 32) != 1) {
      Die("AES/HMAC final");
    }
    return static_cast<size_t>(w_ + fin + macLen - out_);
  }

 private:
  EVP_CIPHER_CTX* aes_ = nullptr;
  EVP_MAC_CTX* mac_ = nullptr;
  uint8_t* w_;
  uint8_t* out_;
};

// `n` clear bytes sealed at once; the sealed length.
inline size_t Seal(const uint8_t* key, const uint8_t* clear, size_t n, uint8_t* out) {
  Sealer sealer(key, out);
  sealer.Add(clear, n);
  return sealer.Finish();
}

// ---- session-key copies ----

// The clear text of a copy of a 64-byte key: its CRC-32 (little-endian), then the key.
inline void CopyClearText(const uint8_t* key, uint8_t out[68]) {
  const uLong crc = crc32(0L, key, 64);
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(crc >> (8 * i));
  std::copy(key, key + 64, out + 4);
}

// A copy: RSA-OAEP (SHA-1, MGF1-SHA-1, no label) of `clear` under `key` with a context of its
// own (as ours sets one up per copy), in base64.
inline std::string OaepCopy(EVP_PKEY* key, const uint8_t* clear, size_t n) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
  uint8_t sealed[1024];
  size_t len = sizeof sealed;
  if (ctx == nullptr || EVP_PKEY_encrypt_init(ctx) <= 0 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_OAEP_PADDING) <= 0 ||
      EVP_PKEY_CTX_set_rsa_oaep_md(ctx, EVP_sha1()) <= 0 ||
      EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, EVP_sha1()) <= 0 ||
      EVP_PKEY_encrypt(ctx, sealed, &len, clear, n) <= 0) {
    Die("RSA-OAEP encryption");
  }
  EVP_PKEY_CTX_free(ctx);
  return Base64(sealed, len);
}

// RSASSA-PSS (SHA-256, MGF1-SHA-256, the longest salt) over SHA-256(data), in base64.
inline std::string Sign(EVP_PKEY* key, std::string_view data) {
  uint8_t digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const uint8_t*>(data.data()), data.size(), digest);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
  uint8_t sig[1024];
  size_t len = sizeof sig;
  if (ctx == nullptr || EVP_PKEY_sign_init(ctx) <= 0 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PSS_PADDING) <= 0 ||
      EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha256()) <= 0 ||
      EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, EVP_sha256()) <= 0 ||
      EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx, RSA_PSS_SALTLEN_MAX) <= 0 ||
      EVP_PKEY_sign(ctx, sig, &len, digest, sizeof digest) <= 0) {
    Die("RSA-PSS signing");
  }
  EVP_PKEY_CTX_free(ctx);
  return Base64(sig, len);
}

// A block for `tx` signed with `key`, in the standard JSON form ours sends (members in
// declaration order); `extraKey` is the base64 signing key the block introduces, if any.
// `hash` receives the block's hash text.
inline void SignedBlock(std::string& out, const Tx& tx, EVP_PKEY* key, std::string_view extraKey,
                        std::string& hash) {
  thread_local std::string canonical;
  Canonical(canonical, tx);
  hash = HashText(canonical);
  const std::string signature = Sign(key, hash);
  out += "{\"transaction\":{\"signer\":{\"user\":";
  Quote(out, tx.signerUser, false);
  out += ",\"device_id\":";
  Quote(out, tx.signerDevice, false);
  out += "},\"position\":";
  Int(out, tx.position);
  out += ",\"previous_hash\":";
  Quote(out, tx.previousHash, false);
  out += ",\"created_at\":";
  Int(out, tx.createdAt);
  out += ",\"expire_at\":";
  Int(out, tx.expireAt);
  out += ",\"operation\":{\"type\":";
  Quote(out, tx.type, false);
  if (tx.device != nullptr) {
    out += ",\"device\":{\"id\":";
    Quote(out, tx.device->id, false);
    out += ",\"encryption_pubkey_hash\":";
    Quote(out, tx.device->encryptionKeyHash, false);
    out += ",\"signing_pubkey_hash\":";
    Quote(out, tx.device->signingKeyHash, false);
    out += '}';
  }
  if (tx.members != nullptr) {
    out += ",\"members\":";
    List(out, *tx.members, false);
  }
  out += "}},\"extras\":{\"pubkeys\":[";
  if (!extraKey.empty()) Quote(out, extraKey, false);
  out += "]},\"signature\":{\"protocol\":\"2\",\"hash\":";
  Quote(out, hash, false);
  out += ",\"signature\":";
  Quote(out, signature, false);
  out += "}}";
}

}  // namespace voxil::bench::bare

#endif  // VOXIL_BENCH_BARE_REQUESTS_H_
