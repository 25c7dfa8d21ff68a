// The bare primitives the raw sides of the file and message pairs are made of: AES-256-CBC
// without padding and HMAC-SHA-256 through OpenSSL's EVP interfaces, the algorithms fetched
// once for the process (an implicit fetch on every call takes a lock in the provider store),
// a context per operation. Any failure ends the bench: a raw side that fails must not be timed.
#ifndef VOXIL_BENCH_BARE_CRYPTO_H_
#define VOXIL_BENCH_BARE_CRYPTO_H_

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "symmetric_key/sym_key.h"

namespace voxil::bench {

[[noreturn]] inline void BareFailure(const char* what) {
  std::fprintf(stderr, "bench: bare %s failed\n", what);
  std::abort();
}

// The two halves of a session key as SymKey::Encode lays them out: the HMAC key, then the AES
// key. The raw sides use the key of our side, so that both can give the same bytes.
struct BareKey {
  uint8_t mac[32];
  uint8_t aes[32];

  static BareKey Of(const symmetric_key::SymKey& key) {
    const SecureBytes encoded = key.Encode();
    if (encoded.size() != sizeof(BareKey)) BareFailure("key");
    BareKey k;
    std::memcpy(k.mac, encoded.data(), 32);
    std::memcpy(k.aes, encoded.data() + 32, 32);
    return k;
  }
};

// Writes an IV at `at`: `given` (16 bytes) when not null, else a fresh random one.
inline void BareIv(uint8_t* at, const uint8_t* given) {
  if (given != nullptr) {
    std::memcpy(at, given, 16);
  } else if (RAND_bytes(at, 16) != 1) {
    BareFailure("IV");
  }
}

class BareCbc {
 public:
  BareCbc(const uint8_t* key, const uint8_t* iv, bool encrypt) : BareCbc() {
    Start(key, iv, encrypt);
  }
  // A context to be started once the IV is known.
  BareCbc() : ctx_(EVP_CIPHER_CTX_new()) {}
  void Start(const uint8_t* key, const uint8_t* iv, bool encrypt) {
    static const EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr);
    if (!ctx_ || cipher == nullptr ||
        EVP_CipherInit_ex2(ctx_.get(), cipher, key, iv, encrypt ? 1 : 0, nullptr) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx_.get(), 0) != 1) {
      BareFailure("AES init");
    }
  }
  // `n` a multiple of 16 (and below 2 GiB).
  void Update(const uint8_t* in, uint8_t* out, size_t n) {
    int written = 0;
    if (EVP_CipherUpdate(ctx_.get(), out, &written, in, static_cast<int>(n)) != 1 ||
        static_cast<size_t>(written) != n) {
      BareFailure("AES");
    }
  }

 private:
  struct Free {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
  };
  std::unique_ptr<EVP_CIPHER_CTX, Free> ctx_;
};

class BareMac {
 public:
  explicit BareMac(const uint8_t* key) {
    static EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    ctx_.reset(mac != nullptr ? EVP_MAC_CTX_new(mac) : nullptr);
    char digest[] = "SHA256";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                           OSSL_PARAM_construct_end()};
    if (!ctx_ || EVP_MAC_init(ctx_.get(), key, 32, params) != 1) BareFailure("HMAC init");
  }
  void Update(const uint8_t* in, size_t n) {
    if (EVP_MAC_update(ctx_.get(), in, n) != 1) BareFailure("HMAC");
  }
  void Final(uint8_t* out) {
    size_t len = 0;
    if (EVP_MAC_final(ctx_.get(), out, &len, 32) != 1 || len != 32) BareFailure("HMAC final");
  }

 private:
  struct Free {
    void operator()(EVP_MAC_CTX* c) const { EVP_MAC_CTX_free(c); }
  };
  std::unique_ptr<EVP_MAC_CTX, Free> ctx_;
};

}  // namespace voxil::bench

#endif  // VOXIL_BENCH_BARE_CRYPTO_H_
