/*
 * Wraps OpenSSL's EVP interfaces as the PKCS#7 padding helpers, the one-shot HMAC and AES
 * functions, and the streaming HmacSha256 and AesCbc classes. Each class owns one OpenSSL context
 * through a unique_ptr with a custom deleter and is built only by its New factory. OpenSSL
 * failures become plain errors that carry OpenSSL's own error text. The one-shot functions build a
 * fresh object, feed it once and return.
 */
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <climits>
#include <string>

#include "symmetric_key/internal.h"

namespace voxil::symmetric_key::internal {
namespace {

// The algorithm objects are fetched once: an implicit fetch on every call takes a lock in
// OpenSSL's provider store. Both live for the whole process.
const EVP_CIPHER* Aes256Cbc() {
  // A failed fetch leaves null here for the rest of the process, and each caller then reports the
  // algorithm as unavailable.
  static const EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr);
  return cipher;
}

EVP_MAC* HmacAlgorithm() {
  static EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  return mac;
}

Error OpenSSLFailure(std::string_view what) {
  // Takes the earliest queued error on this thread, then clears the queue so that a later failure
  // does not report this one's leftovers.
  unsigned long code = ERR_get_error();
  std::string text(what);
  if (code != 0) {
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    text += ": ";
    text += buf;
  }
  ERR_clear_error();
  return Error::Plain(std::move(text));
}

}  // namespace

Result<Bytes> pkcs7Pad(ByteView data, int blockLen) {
  if (blockLen <= 0 || blockLen > UCHAR_MAX) {
    return ErrorPadInvalidBlockLen.AddDetails(std::to_string(blockLen)).Wrap();
  }
  const size_t n = static_cast<size_t>(blockLen);
  // A full block is added when the length is already a multiple. Example: 20 bytes with blockLen
  // 16 gives p = 12 and a 32-byte result, while 16 bytes or 0 bytes gives p = 16.
  const size_t p = n - data.size() % n;
  Bytes out;
  out.reserve(data.size() + p);
  out.assign(data.begin(), data.end());
  out.insert(out.end(), p, static_cast<uint8_t>(p));
  return out;
}

Result<ByteView> pkcs7Unpad(ByteView data, int blockLen) {
  if (blockLen <= 0) return ErrorUnpadInvalidBlockLen.AddDetails(std::to_string(blockLen)).Wrap();
  const size_t n = static_cast<size_t>(blockLen);
  if (data.empty() || data.size() % n != 0) {
    return ErrorUnpadInvalidDataLen.AddDetails(std::to_string(data.size())).Wrap();
  }
  const size_t p = data.back();
  // Bounding p by n also keeps the loop start from wrapping, since data.size() is at least n here.
  // Example with blockLen 16: a last byte of 3 requires the last three bytes to be 3 and leaves
  // size - 3 bytes.
  if (p == 0 || p > n) return ErrorUnpadInvalidPadLen.Wrap();
  for (size_t i = data.size() - p; i < data.size(); ++i) {
    if (data[i] != p) return ErrorUnpadInvalidPad.Wrap();
  }
  return data.first(data.size() - p);
}

void HmacSha256::Free::operator()(EVP_MAC_CTX* ctx) const { EVP_MAC_CTX_free(ctx); }

Result<HmacSha256> HmacSha256::New(ByteView key) {
  EVP_MAC* mac = HmacAlgorithm();
  if (mac == nullptr) return OpenSSLFailure("HMAC is not available");
  HmacSha256 h(EVP_MAC_CTX_new(mac));
  if (!h.ctx_) return OpenSSLFailure("HMAC context");
  // This is a writable array because the parameter constructor takes a non-const char pointer, and
  // the params refer to it until EVP_MAC_init returns.
  char digest[] = "SHA256";
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_end(),
  };
  // OpenSSL refuses a null key pointer even for an empty key.
  static const uint8_t kEmpty = 0;
  if (EVP_MAC_init(h.ctx_.get(), key.empty() ? &kEmpty : key.data(), key.size(), params) != 1) {
    return OpenSSLFailure("HMAC init");
  }
  return h;
}

Result<void> HmacSha256::Update(ByteView data) {
  if (data.empty()) return Ok();
  if (EVP_MAC_update(ctx_.get(), data.data(), data.size()) != 1) {
    return OpenSSLFailure("HMAC update");
  }
  return Ok();
}

Result<Mac> HmacSha256::Final() {
  Mac out;
  size_t len = 0;
  // The length is checked too, so output of any size other than the Mac array counts as a failure.
  if (EVP_MAC_final(ctx_.get(), out.data(), &len, out.size()) != 1 || len != out.size()) {
    return OpenSSLFailure("HMAC final");
  }
  return out;
}

Result<Mac> calculateHMAC(ByteView key, ByteView data) {
  VOXIL_ASSIGN_OR_RETURN(auto h, HmacSha256::New(key));
  VOXIL_TRY(h.Update(data));
  return h.Final();
}

void AesCbc::Free::operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }

Result<AesCbc> AesCbc::New(ByteView iv, ByteView key, bool encrypt) {
  if (key.size() != SymKey::kKeyLen || iv.size() != SymKey::kIvLen) {
    return Error::Plain("AES-256-CBC needs a 32-byte key and a 16-byte IV");
  }
  const EVP_CIPHER* cipher = Aes256Cbc();
  if (cipher == nullptr) return OpenSSLFailure("AES-256-CBC is not available");
  AesCbc c(EVP_CIPHER_CTX_new());
  if (!c.ctx_) return OpenSSLFailure("cipher context");
  // With padding off, each update yields exactly as many bytes as it takes and nothing is held
  // back for a final call; the written == n check in Update relies on this.
  if (EVP_CipherInit_ex2(c.ctx_.get(), cipher, key.data(), iv.data(), encrypt ? 1 : 0, nullptr) !=
          1 ||
      EVP_CIPHER_CTX_set_padding(c.ctx_.get(), 0) != 1) {
    return OpenSSLFailure("AES-256-CBC init");
  }
  return c;
}

Result<void> AesCbc::Update(ByteView in, uint8_t* out) {
  if (in.size() % SymKey::kBlockLen != 0) {
    return Error::Plain("AES-256-CBC input is not a whole number of blocks");
  }
  // EVP takes an int length: feed large inputs in slices.
  constexpr size_t kSlice = size_t{1} << 30;
  // Example: a 3 GiB input goes in as three 1 GiB slices, each a multiple of 16 and within int
  // range.
  for (size_t off = 0; off < in.size(); off += kSlice) {
    const size_t n = std::min(kSlice, in.size() - off);
    int written = 0;
    if (EVP_CipherUpdate(ctx_.get(), out + off, &written, in.data() + off, static_cast<int>(n)) !=
            1 ||
        static_cast<size_t>(written) != n) {
      return OpenSSLFailure("AES-256-CBC update");
    }
  }
  return Ok();
}

Result<Bytes> aesEncrypt(ByteView iv, ByteView key, ByteView data) {
  VOXIL_ASSIGN_OR_RETURN(auto c, AesCbc::New(iv, key, true));
  Bytes out(data.size());
  VOXIL_TRY(c.Update(data, out.data()));
  return out;
}

Result<Bytes> aesDecrypt(ByteView iv, ByteView key, ByteView data) {
  VOXIL_ASSIGN_OR_RETURN(auto c, AesCbc::New(iv, key, false));
  Bytes out(data.size());
  VOXIL_TRY(c.Update(data, out.data()));
  return out;
}

}  // namespace voxil::symmetric_key::internal
