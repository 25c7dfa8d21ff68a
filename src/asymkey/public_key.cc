#include "asymkey/public_key.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <zlib.h>

#include <climits>
#include <optional>

#include "asymkey/errors.h"
#include "asymkey/ossl.h"
#include "asymkey/rsa_spki.h"
#include "utils/base64.h"

namespace voxil::asymkey {

void PublicKey::PKeyDeleter::operator()(EVP_PKEY* p) const noexcept { EVP_PKEY_free(p); }

namespace {

std::string HashOf(ByteView der) {
  uint8_t digest[SHA256_DIGEST_LENGTH];
  SHA256(der.data(), der.size(), digest);
  return utils::Base64Encode(ByteView(digest, sizeof digest));
}

}  // namespace

PublicKey::PublicKey(Token, PKeyPtr pkey, Bytes der)
    : pkey_(std::move(pkey)), der_(std::move(der)), hash_(HashOf(der_)) {}

std::string PublicKey::ToB64() const { return utils::Base64Encode(der_); }

int PublicKey::BitLen() const { return EVP_PKEY_get_bits(pkey_.get()); }

namespace {

// OAEP over CRC-32(data) little-endian || data with a context set up for encryption.
Result<Bytes> Seal(EVP_PKEY_CTX* ctx, size_t size, ByteView data) {
  // CRC-32 and data may be a session key: the plaintext buffer is wiped on release.
  if (data.size() > static_cast<size_t>(UINT_MAX)) return Error::Plain("data too long").Wrap();
  SecureBytes plain(4 + data.size());
  uLong crc = crc32(0L, data.data(), static_cast<uInt>(data.size()));
  for (int i = 0; i < 4; ++i) plain[i] = static_cast<uint8_t>(crc >> (8 * i));
  std::copy(data.begin(), data.end(), plain.begin() + 4);

  size_t outLen = size;
  Bytes out(outLen);
  if (EVP_PKEY_encrypt(ctx, out.data(), &outLen, plain.data(), plain.size()) <= 0) {
    return ossl::Failure("RSA-OAEP encryption").Wrap();
  }
  out.resize(outLen);
  return out;
}

}  // namespace

Result<Bytes> PublicKey::Encrypt(ByteView data) const {
  ossl::CtxPtr ctx = ossl::OaepContext(pkey_.get(), ossl::OaepUse::kEncrypt);
  if (!ctx) return ossl::Failure("RSA-OAEP encryption").Wrap();
  return Seal(ctx.get(), Size(), data);
}

Result<PublicKey::Encryptor> PublicKey::NewEncryptor() const {
  PKeyPtr copy(EVP_PKEY_dup(pkey_.get()));
  ossl::CtxPtr ctx = copy ? ossl::OaepContext(copy.get(), ossl::OaepUse::kEncrypt) : nullptr;
  if (!ctx) return ossl::Failure("RSA-OAEP encryption").Wrap();
  return Encryptor(std::move(copy), std::move(ctx), Size());
}

Result<Bytes> PublicKey::Encryptor::Encrypt(ByteView data) { return Seal(ctx_.get(), size_, data); }

namespace {

// A context for RSASSA-PSS verification with SHA-256, MGF1-SHA-256 and the salt length
// detected from the signature; null when OpenSSL refuses any step.
ossl::CtxPtr NewVerifyContext(EVP_PKEY* pkey) {
  ossl::CtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, pkey, nullptr));
  if (!ctx || EVP_PKEY_verify_init(ctx.get()) <= 0 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PSS_PADDING) <= 0 ||
      EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha256()) <= 0 ||
      EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), EVP_sha256()) <= 0 ||
      EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx.get(), RSA_PSS_SALTLEN_AUTO) <= 0) {
    ossl::ClearErrors();
    return nullptr;
  }
  return ctx;
}

}  // namespace

PublicKey::~PublicKey() { EVP_PKEY_CTX_free(verifyTemplate_); }

EVP_PKEY_CTX* PublicKey::verifyTemplate() const {
  std::call_once(verifyOnce_,
                 [this] { verifyTemplate_ = NewVerifyContext(pkey_.get()).release(); });
  return verifyTemplate_;
}

Result<void> PublicKey::Verify(ByteView data, ByteView signature) const {
  // A signature is exactly one modulus long (RFC 8017, 8.1.2 step 1).
  if (signature.size() != Size()) return ErrorVerification;
  uint8_t digest[SHA256_DIGEST_LENGTH];
  SHA256(data.data(), data.size(), digest);
  ossl::CtxPtr ctx;
  if (EVP_PKEY_CTX* tmpl = verifyTemplate(); tmpl != nullptr) {
    // OpenSSL does not promise that copying one context from several threads at once is
    // safe, so copies are taken one at a time; the copy itself is short.
    std::lock_guard lock(verifyTemplateMu_);
    ctx.reset(EVP_PKEY_CTX_dup(tmpl));
  }
  if (!ctx) ctx = NewVerifyContext(pkey_.get());
  if (!ctx ||
      EVP_PKEY_verify(ctx.get(), signature.data(), signature.size(), digest, sizeof digest) != 1) {
    ossl::ClearErrors();
    return ErrorVerification;
  }
  return Ok();
}

Result<std::shared_ptr<const PublicKey>> PublicKeyDecode(ByteView der) {
  // Canonical DER is the key's own encoding: kept as it is, so its hash is that of the key.
  if (std::optional<internal::RsaPublicParts> parts = internal::ParseCanonicalRsaSpki(der)) {
    if (PublicKey::PKeyPtr pkey = internal::RsaPublicKeyFromParts(*parts)) {
      return std::shared_ptr<const PublicKey>(std::make_shared<PublicKey>(
          PublicKey::Token(), std::move(pkey), Bytes(der.begin(), der.end())));
    }
  }
  // Every other input, and the rare key OpenSSL will not build from its parts: errors and
  // their frames are the general path's own.
  return internal::PublicKeyDecodeGeneral(der);
}

namespace internal {

Result<std::shared_ptr<const PublicKey>> PublicKeyDecodeGeneral(ByteView der) {
  if (der.size() > static_cast<size_t>(LONG_MAX)) {
    return Error::Plain("PublicKeyDecode: input too long").Wrap();
  }
  const unsigned char* p = der.data();
  PublicKey::PKeyPtr pkey(d2i_PUBKEY(nullptr, &p, static_cast<long>(der.size())));
  if (!pkey) return ossl::Failure("PublicKeyDecode: invalid SubjectPublicKeyInfo").Wrap();
  if (p != der.data() + der.size()) {
    return Error::Plain("PublicKeyDecode: trailing data after SubjectPublicKeyInfo").Wrap();
  }
  if (EVP_PKEY_get_base_id(pkey.get()) != EVP_PKEY_RSA) {
    return ErrorPublicKeyDecodeUnknownKeyType.AddDetails(ossl::KindOf(pkey.get())).Wrap();
  }
  // Re-encode: the key's DER form (and so its hash) is that of the key, not of the input.
  int len = i2d_PUBKEY(pkey.get(), nullptr);
  if (len <= 0) return ossl::Failure("PublicKeyDecode: cannot encode the key").Wrap();
  Bytes out(static_cast<size_t>(len));
  unsigned char* w = out.data();
  if (i2d_PUBKEY(pkey.get(), &w) != len) {
    return ossl::Failure("PublicKeyDecode: cannot encode the key").Wrap();
  }
  return std::shared_ptr<const PublicKey>(
      std::make_shared<PublicKey>(PublicKey::Token(), std::move(pkey), std::move(out)));
}

}  // namespace internal

Result<std::shared_ptr<const PublicKey>> PublicKeyFromB64(std::string_view b64) {
  VOXIL_ASSIGN_OR_RETURN(Bytes der, utils::Base64Decode(b64));
  VOXIL_ASSIGN_OR_RETURN(auto key, PublicKeyDecode(der));
  return key;
}

}  // namespace voxil::asymkey
