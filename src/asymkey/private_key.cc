/*
 * Implements RSA private keys on OpenSSL's EVP_PKEY. Generation and PKCS#8 parsing both end in
 * Make, which stores the key's PKCS#8 DER beside it and builds a separate public key from n and e.
 * Decrypt and a prepared Decryptor share Open, which runs OAEP and then checks and strips a 4-byte
 * CRC-32 prefix. Sign does PSS over a SHA-256 digest. Every decoding path (base64, BSON value,
 * BSON text) funnels into PrivateKeyDecode, which checks that the RSA values fit together before
 * Make.
 */
#include "asymkey/private_key.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <zlib.h>

#include <climits>
#include <string>
#include <vector>

#include "asymkey/errors.h"
#include "asymkey/latin1.h"
#include "asymkey/ossl.h"
#include "asymkey/rsa_spki.h"
#include "utils/base64.h"

namespace voxil::asymkey {

namespace {

// Lets unique_ptr free PKCS#8 structures on every return path in EncodePKCS8 and PrivateKeyDecode.
struct P8Deleter {
  // PKCS8_PRIV_KEY_INFO_free wipes the key octets it holds.
  void operator()(PKCS8_PRIV_KEY_INFO* p) const noexcept { PKCS8_PRIV_KEY_INFO_free(p); }
};
using P8Ptr = std::unique_ptr<PKCS8_PRIV_KEY_INFO, P8Deleter>;

// Bounds the factor loop in Consistent: factors 1 to 10 are requested, and the first absent one
// ends the list.
constexpr int kMaxPrimes = 10;  // OpenSSL's limit for multi-prime RSA keys

// Returns an owned copy of the named parameter, or null when the key lacks it. The queued error is
// dropped because a missing factor 3 is the normal end of the loop in Consistent.
ossl::BnPtr GetBn(const EVP_PKEY* pkey, const std::string& name) {
  BIGNUM* bn = nullptr;
  if (EVP_PKEY_get_bn_param(pkey, name.c_str(), &bn) != 1) {
    ossl::ClearErrors();
    return nullptr;
  }
  return ossl::BnPtr(bn);
}

// Whether the values of a parsed RSA private key fit together: the primes multiply to the
// modulus, d inverts e modulo each prime minus one, and the stored CRT values are those of
// d and the primes. No primality test: that costs far more than the key is worth checking.
bool Consistent(const EVP_PKEY* pkey) {
  ossl::BnPtr n = GetBn(pkey, OSSL_PKEY_PARAM_RSA_N);
  ossl::BnPtr e = GetBn(pkey, OSSL_PKEY_PARAM_RSA_E);
  ossl::BnPtr d = GetBn(pkey, OSSL_PKEY_PARAM_RSA_D);
  // Refused before any arithmetic: e must exceed 1, and d must lie in 1..n-1.
  if (!n || !e || !d || BN_is_negative(n.get()) || BN_cmp(e.get(), BN_value_one()) <= 0 ||
      BN_is_negative(d.get()) || BN_is_zero(d.get()) || BN_cmp(d.get(), n.get()) >= 0) {
    return false;
  }
  std::vector<ossl::BnPtr> primes;
  for (int i = 1; i <= kMaxPrimes; ++i) {
    ossl::BnPtr r = GetBn(pkey, OSSL_PKEY_PARAM_RSA_FACTOR + std::to_string(i));
    if (!r) break;
    primes.push_back(std::move(r));
  }
  // A key with fewer than two factors cannot be checked and is refused.
  if (primes.size() < 2) return false;

  // A secure-heap context, because the temporaries are computed from private values.
  ossl::BnCtxPtr ctx(BN_CTX_secure_new());
  ossl::BnPtr product(BN_new()), de(BN_new()), rMinus1(BN_new()), t(BN_new());
  if (!ctx || !product || !de || !rMinus1 || !t) return false;
  // d*e is formed once and reduced modulo each r-1 below. Example with p=5, q=11, n=55, e=3, d=27:
  // de=81, 81 mod 4 = 1 and 81 mod 10 = 1, so both primes pass.
  if (!BN_one(product.get()) || !BN_mul(de.get(), d.get(), e.get(), ctx.get())) return false;
  for (size_t i = 0; i < primes.size(); ++i) {
    const BIGNUM* r = primes[i].get();
    if (BN_is_negative(r) || BN_cmp(r, BN_value_one()) <= 0) return false;
    if (!BN_sub(rMinus1.get(), r, BN_value_one())) return false;
    // d * e = 1 (mod r - 1)
    if (!BN_mod(t.get(), de.get(), rMinus1.get(), ctx.get()) || !BN_is_one(t.get())) {
      return false;
    }
    // exponent_i = d mod (r_i - 1)
    ossl::BnPtr exp = GetBn(pkey, OSSL_PKEY_PARAM_RSA_EXPONENT + std::to_string(i + 1));
    // In the example the stored exponents must be 27 mod 4 = 3 and 27 mod 10 = 7.
    if (!exp || !BN_mod(t.get(), d.get(), rMinus1.get(), ctx.get()) ||
        BN_cmp(t.get(), exp.get()) != 0) {
      return false;
    }
    // coefficient1 * r_2 = 1 (mod r_1); coefficient_(i) * (r_1 ... r_i) = 1 (mod r_(i+1))
    if (i >= 1) {
      // At index 1 the stored coefficient times r_2 must be 1 mod r_1: in the example 1 * 11 mod 5
      // = 1, so the coefficient must be 1. At index 2, product still holds r_1*r_2, since r is
      // multiplied in only afterwards.
      ossl::BnPtr coef = GetBn(pkey, OSSL_PKEY_PARAM_RSA_COEFFICIENT + std::to_string(i));
      if (!coef) return false;
      const BIGNUM* base = i == 1 ? primes[1].get() : product.get();
      const BIGNUM* mod = i == 1 ? primes[0].get() : r;
      if (!BN_mod_mul(t.get(), coef.get(), base, mod, ctx.get()) || !BN_is_one(t.get())) {
        return false;
      }
    }
    // product grows only after the coefficient check, so at index i it holds exactly the primes
    // before r.
    if (!BN_mul(product.get(), product.get(), r, ctx.get())) return false;
  }
  // Last check: the primes must multiply to n, as in 5 * 11 = 55.
  return BN_cmp(product.get(), n.get()) == 0;
}

// Two passes: a null output pointer returns the length, then the second pass writes into the
// buffer and must produce exactly that length.
Result<SecureBytes> EncodePKCS8(EVP_PKEY* pkey) {
  P8Ptr p8(EVP_PKEY2PKCS8(pkey));
  if (!p8) return ossl::Failure("cannot encode the key as PKCS#8").Wrap();
  int len = i2d_PKCS8_PRIV_KEY_INFO(p8.get(), nullptr);
  if (len <= 0) return ossl::Failure("cannot encode the key as PKCS#8").Wrap();
  SecureBytes der(static_cast<size_t>(len));
  unsigned char* w = der.data();
  if (i2d_PKCS8_PRIV_KEY_INFO(p8.get(), &w) != len) {
    return ossl::Failure("cannot encode the key as PKCS#8").Wrap();
  }
  return der;
}

// Builds the key object from a parsed RSA private key: its PKCS#8 form and its public key,
// parsed on its own so that the public object holds no private value.
Result<std::shared_ptr<const PrivateKey>> Make(PublicKey::PKeyPtr pkey) {
  // A PKCS#8 encoding failure returns before any public key is built.
  VOXIL_ASSIGN_OR_RETURN(SecureBytes der, EncodePKCS8(pkey.get()));
  // Written from n and e directly: OpenSSL's encoder costs more than the rest of the key.
  ossl::BnPtr n = GetBn(pkey.get(), OSSL_PKEY_PARAM_RSA_N);
  ossl::BnPtr e = GetBn(pkey.get(), OSSL_PKEY_PARAM_RSA_E);
  // A negative value has no unsigned big-endian form to put in the SPKI.
  if (!n || !e || BN_is_negative(n.get()) || BN_is_negative(e.get())) {
    return Error::Plain("cannot encode the public key").Wrap();
  }
  // BN_num_bytes is the minimal big-endian length: a 1024-bit n takes 128 bytes, and e = 65537
  // takes 3.
  Bytes nBytes(static_cast<size_t>(BN_num_bytes(n.get())));
  Bytes eBytes(static_cast<size_t>(BN_num_bytes(e.get())));
  BN_bn2bin(n.get(), nBytes.data());
  BN_bn2bin(e.get(), eBytes.data());
  Bytes spki = internal::EncodeRsaSpki({nBytes, eBytes});
  // Parsing the freshly written SPKI gives the public key its own EVP_PKEY, built from n and e
  // alone.
  VOXIL_ASSIGN_OR_RETURN(auto pub, PublicKeyDecode(spki));
  return std::shared_ptr<const PrivateKey>(std::make_shared<PrivateKey>(
      PrivateKey::Token(), std::move(pkey), std::move(der), std::move(pub)));
}

// A bare context; Sign sets it up for PSS itself.
ossl::CtxPtr NewCtx(EVP_PKEY* pkey) {
  return ossl::CtxPtr(EVP_PKEY_CTX_new_from_pkey(nullptr, pkey, nullptr));
}

}  // namespace

// Token limits construction to this file's factories, while std::make_shared can still call the
// constructor.
PrivateKey::PrivateKey(Token, PublicKey::PKeyPtr pkey, SecureBytes der,
                       std::shared_ptr<const PublicKey> pub)
    : pkey_(std::move(pkey)), der_(std::move(der)), public_(std::move(pub)) {}

std::string PrivateKey::ToB64() const { return utils::Base64Encode(der_); }

// For an RSA key, i2d_PrivateKey writes the PKCS#1 RSAPrivateKey. It uses the same size-then-write
// passes as EncodePKCS8.
Result<SecureBytes> PrivateKey::EncodePKCS1DER() const {
  int len = i2d_PrivateKey(pkey_.get(), nullptr);
  if (len <= 0) return ossl::Failure("cannot encode the key as PKCS#1").Wrap();
  SecureBytes der(static_cast<size_t>(len));
  unsigned char* w = der.data();
  if (i2d_PrivateKey(pkey_.get(), &w) != len) {
    return ossl::Failure("cannot encode the key as PKCS#1").Wrap();
  }
  return der;
}

namespace {

// OAEP with a context set up for decryption, then the CRC-32 in front checked and removed.
Result<SecureBytes> Open(EVP_PKEY_CTX* ctx, size_t size, ByteView ciphertext) {
  // size is the buffer capacity; OpenSSL lowers outLen to the length it recovered.
  size_t outLen = size;
  SecureBytes out(outLen);
  if (EVP_PKEY_decrypt(ctx, out.data(), &outLen, ciphertext.data(), ciphertext.size()) <= 0) {
    // One text for every failure: the reason must not tell a padding error from another.
    ossl::ClearErrors();
    return Error::Plain("RSA-OAEP decryption error").Wrap();
  }
  out.resize(outLen);
  // Checked only after OAEP succeeds, so a plaintext of 0 to 3 bytes gets this error rather than
  // the primitive's.
  if (outLen < 4) return ErrorDecryptTooShort.Wrap();
  // The CRC covers only the bytes after the 4-byte prefix and starts from crc32's zero seed. For
  // 64 data bytes the plaintext is 68 bytes, and the CRC is taken over bytes 4 to 67.
  uLong crc = crc32(0L, out.data() + 4, static_cast<uInt>(outLen - 4));
  uint8_t expected[4];
  // The expected CRC is laid out little-endian: byte 0 holds its lowest 8 bits.
  for (int i = 0; i < 4; ++i) expected[i] = static_cast<uint8_t>(crc >> (8 * i));
  // CRYPTO_memcmp takes the same time whichever bytes differ.
  if (CRYPTO_memcmp(expected, out.data(), 4) != 0) return ErrorDecryptInvalidCRC.Wrap();
  // The prefix is removed only after the match; a 4-byte plaintext leaves an empty result.
  out.erase(out.begin(), out.begin() + 4);
  return out;
}

}  // namespace

Result<SecureBytes> PrivateKey::Decrypt(ByteView ciphertext) const {
  // A new context per call lets many threads decrypt with one key at once.
  ossl::CtxPtr ctx = ossl::OaepContext(pkey_.get(), ossl::OaepUse::kDecrypt);
  if (!ctx) return ossl::Failure("RSA-OAEP decryption").Wrap();
  return Open(ctx.get(), public_->Size(), ciphertext);
}

Result<PrivateKey::Decryptor> PrivateKey::NewDecryptor() const {
  // The duplicate key carries its own blinding state. If EVP_PKEY_dup fails, ctx stays null and
  // the same failure path is taken.
  PublicKey::PKeyPtr copy(EVP_PKEY_dup(pkey_.get()));
  ossl::CtxPtr ctx = copy ? ossl::OaepContext(copy.get(), ossl::OaepUse::kDecrypt) : nullptr;
  if (!ctx) return ossl::Failure("RSA-OAEP decryption").Wrap();
  // The Decryptor owns both the key copy and the context that refers to it.
  return Decryptor(std::move(copy), std::move(ctx), public_->Size());
}

Result<SecureBytes> PrivateKey::Decryptor::Decrypt(ByteView ciphertext) {
  // Reuses the one prepared context, so calls on the same Decryptor must not overlap.
  return Open(ctx_.get(), size_, ciphertext);
}

Result<Bytes> PrivateKey::Sign(ByteView data) const {
  uint8_t digest[SHA256_DIGEST_LENGTH];
  // The digest, not the data, is what gets signed, so a verifier must hash the data the same way
  // first.
  SHA256(data.data(), data.size(), digest);
  ossl::CtxPtr ctx = NewCtx(pkey_.get());
  size_t len = 0;
  // RSA_PSS_SALTLEN_MAX picks the largest salt: 128 - 32 - 2 = 94 bytes for a 128-byte modulus.
  // The last call, with a null buffer, only reports the signature length.
  if (!ctx || EVP_PKEY_sign_init(ctx.get()) <= 0 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PSS_PADDING) <= 0 ||
      EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha256()) <= 0 ||
      EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), EVP_sha256()) <= 0 ||
      EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx.get(), RSA_PSS_SALTLEN_MAX) <= 0 ||
      EVP_PKEY_sign(ctx.get(), nullptr, &len, digest, sizeof digest) <= 0) {
    return ossl::Failure("RSA-PSS signing").Wrap();
  }
  Bytes sig(len);
  if (EVP_PKEY_sign(ctx.get(), sig.data(), &len, digest, sizeof digest) <= 0) {
    return ossl::Failure("RSA-PSS signing").Wrap();
  }
  // The writing call may report fewer bytes than the sizing call did, so the vector is trimmed.
  sig.resize(len);
  return sig;
}

BSONValue PrivateKey::MarshalBSONValue() const {
  // The text length is measured first so the buffer is reserved once: 4 length bytes, the text,
  // then the terminator.
  size_t textLen = Latin1ToUtf8Len(der_);
  BSONValue v;
  v.type = kBSONTypeString;
  v.bytes.reserve(4 + textLen + 1);
  // The BSON length counts the trailing zero. For example, 1200 bytes of text announce 1201,
  // written as B1 04 00 00.
  uint32_t announced = static_cast<uint32_t>(textLen + 1);
  for (int i = 0; i < 4; ++i) v.bytes.push_back(static_cast<uint8_t>(announced >> (8 * i)));
  // Each DER byte becomes one ISO-8859-1 character. In UTF-8 that is one byte below 0x80 and two
  // bytes otherwise.
  SecureBytes text = Latin1ToUtf8(der_);
  v.bytes.insert(v.bytes.end(), text.begin(), text.end());
  v.bytes.push_back(0);
  return v;
}

Result<std::shared_ptr<const PrivateKey>> Generate(int bits) {
  // Only these three sizes are accepted; 3072 and 8192 are refused too.
  if (bits != 1024 && bits != 2048 && bits != 4096) {
    return ErrorGenerateInvalidSize.AddDetails(std::to_string(bits) + " is invalid").Wrap();
  }
  ossl::CtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  ossl::BnPtr e(BN_new());
  EVP_PKEY* raw = nullptr;
  // Two primes and e = 65537 (RSA_F4) are set explicitly. The first refused step ends the chain,
  // and its queued reason goes into the error.
  if (!ctx || !e || !BN_set_word(e.get(), RSA_F4) || EVP_PKEY_keygen_init(ctx.get()) <= 0 ||
      EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), bits) <= 0 ||
      EVP_PKEY_CTX_set_rsa_keygen_primes(ctx.get(), 2) <= 0 ||
      EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx.get(), e.get()) <= 0 ||
      EVP_PKEY_generate(ctx.get(), &raw) <= 0) {
    return ossl::Failure("RSA key generation").Wrap();
  }
  // Generated keys skip Consistent and go straight to Make.
  VOXIL_ASSIGN_OR_RETURN(auto key, Make(PublicKey::PKeyPtr(raw)));
  return key;
}

Result<std::shared_ptr<const PrivateKey>> PrivateKeyDecode(ByteView der) {
  // d2i takes a long length, so longer input is refused before the cast.
  if (der.size() > static_cast<size_t>(LONG_MAX)) {
    return Error::Plain("PrivateKeyDecode: input too long").Wrap();
  }
  const unsigned char* p = der.data();
  P8Ptr p8(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(der.size())));
  if (!p8) return ossl::Failure("PrivateKeyDecode: invalid PKCS#8").Wrap();
  // The parser moves p past what it consumed; any byte left over is refused.
  if (p != der.data() + der.size()) {
    return Error::Plain("PrivateKeyDecode: trailing data after PKCS#8").Wrap();
  }
  const ASN1_OBJECT* algorithm = nullptr;
  // The algorithm OID is read before conversion, so a key that OpenSSL cannot load can still be
  // named.
  if (PKCS8_pkey_get0(&algorithm, nullptr, nullptr, nullptr, p8.get()) != 1) {
    return ossl::Failure("PrivateKeyDecode: invalid PKCS#8").Wrap();
  }
  PublicKey::PKeyPtr pkey(EVP_PKCS82PKEY(p8.get()));
  if (!pkey) {
    // A failed rsaEncryption key is reported with OpenSSL's reason; any other algorithm is
    // reported as an unknown type.
    if (OBJ_obj2nid(algorithm) != NID_rsaEncryption) {
      // An algorithm OpenSSL cannot load: name it by its OID.
      ossl::ClearErrors();
      char name[128];
      int n = OBJ_obj2txt(name, sizeof name, algorithm, 0);
      // OBJ_obj2txt returns the full length even when it truncated, so the length is clamped to
      // the buffer minus its terminator.
      std::string kind =
          n > 0 ? std::string(name, std::min<size_t>(n, sizeof name - 1)) : std::string("unknown");
      return ErrorPrivateKeyDecodeUnknownKeyType.AddDetails(kind).Wrap();
    }
    return ossl::Failure("PrivateKeyDecode: invalid RSA key").Wrap();
  }
  // Keys OpenSSL did load but that are not RSA, such as EC or Ed25519, are refused under OpenSSL's
  // name for them.
  if (EVP_PKEY_get_base_id(pkey.get()) != EVP_PKEY_RSA) {
    return ErrorPrivateKeyDecodeUnknownKeyType.AddDetails(ossl::KindOf(pkey.get())).Wrap();
  }
  if (!Consistent(pkey.get())) {
    // BN calls inside Consistent may have queued errors; they are cleared so none reach a later
    // Failure.
    ossl::ClearErrors();
    return Error::Plain("PrivateKeyDecode: inconsistent RSA key values").Wrap();
  }
  VOXIL_ASSIGN_OR_RETURN(auto key, Make(std::move(pkey)));
  return key;
}

Result<std::shared_ptr<const PrivateKey>> PrivateKeyFromB64(std::string_view b64) {
  VOXIL_ASSIGN_OR_RETURN(auto raw, utils::Base64Decode(b64));
  // The decoded bytes are key material, so they move into SecureBytes and the plain buffer is
  // wiped.
  SecureBytes der(raw.begin(), raw.end());
  WipeMemory(raw.data(), raw.size());
  VOXIL_ASSIGN_OR_RETURN(auto key, PrivateKeyDecode(der));
  return key;
}

Result<std::shared_ptr<const PrivateKey>> PrivateKeyFromBSONString(std::string_view text) {
  // Each character must map back to one byte; otherwise the converter fails and its error is
  // returned.
  VOXIL_ASSIGN_OR_RETURN(SecureBytes der, Utf8ToLatin1(text));
  VOXIL_ASSIGN_OR_RETURN(auto key, PrivateKeyDecode(der));
  return key;
}

Result<std::shared_ptr<const PrivateKey>> UnmarshalBSONValue(uint8_t type, ByteView bytes) {
  if (type != kBSONTypeString) return ErrorUnmarshalBSONValueInvalidType.Wrap();
  if (bytes.size() < 4) return ErrorUnmarshalBSONValueTooShort.Wrap();
  // The int32 length is little-endian.
  int32_t announced = static_cast<int32_t>(
      static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
      static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24);
  // bytes.size() is at least 4 here, so the subtraction cannot wrap, and announced must fit in
  // what follows the length.
  if (announced <= 0 || bytes.size() - 4 < static_cast<size_t>(announced)) {
    return ErrorUnmarshalBSONValueTooShort.Wrap();
  }
  // The announced count includes the terminating zero; without it the string is cut short.
  if (bytes[4 + announced - 1] != 0) return ErrorUnmarshalBSONValueTooShort.Wrap();
  VOXIL_ASSIGN_OR_RETURN(auto key,
                         PrivateKeyFromBSONString(AsText(bytes.subspan(4, announced - 1))));
  return key;
}

}  // namespace voxil::asymkey
