/*
 * Recognises the canonical DER of an RSA SubjectPublicKeyInfo with a strict reader of its own,
 * writes that same form back, and builds an OpenSSL key directly from the modulus and exponent.
 * ParseCanonicalRsaSpki peels the layers in order (outer SEQUENCE, the AlgorithmIdentifier
 * compared as fixed bytes, BIT STRING, inner SEQUENCE, two INTEGERs) and returns views into the
 * caller's buffer, which must outlive them. EncodeRsaSpki works out every length from the inside
 * out before writing, then writes from the outside in. RsaPublicKeyFromParts turns the big-endian
 * magnitudes into OpenSSL integer parameters in native byte order.
 */
#include "asymkey/rsa_spki.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>

#include "asymkey/ossl.h"

namespace voxil::asymkey::internal {
namespace {

enum class Tag : uint8_t { kInteger = 0x02, kBitString = 0x03, kSequence = 0x30 };

// AlgorithmIdentifier { OID 1.2.840.113549.1.1.1, NULL }, whole.
constexpr uint8_t kRsaAlgorithm[] = {0x30, 0x0d, 0x06, 0x09, 0x2a, 0x86, 0x48, 0x86,
                                     0xf7, 0x0d, 0x01, 0x01, 0x01, 0x05, 0x00};

constexpr size_t kMinModulusBits = 512;
constexpr size_t kMaxModulusBits = 16384;
// 2048 bytes: sizes the stack buffers in RsaPublicKeyFromParts; the bit bounds in
// ParseCanonicalRsaSpki keep every accepted modulus within it.
constexpr size_t kMaxModulusBytes = kMaxModulusBits / 8;

// Reads DER elements front to back; every read fails on anything but the canonical form.
class Reader {
 public:
  explicit Reader(ByteView in) : in_(in) {}

  bool AtEnd() const { return in_.empty(); }

  // One element with tag `tag` and a minimal definite length (one or two length bytes are
  // plenty for the largest key taken here); its contents go to `contents`.
  bool Element(Tag tag, ByteView* contents) {
    if (in_.size() < 2 || in_[0] != static_cast<uint8_t>(tag)) return false;
    size_t len = in_[1];
    size_t header = 2;
    // The 0x81 form is minimal only for lengths 0x80 to 0xff, because anything shorter fits the
    // one-byte form.
    if (len == 0x81) {
      if (in_.size() < 3 || in_[2] < 0x80) return false;
      len = in_[2];
      header = 3;
    } else if (len == 0x82) {
      // A zero first length byte would mean the 0x81 or short form sufficed; with it non-zero the
      // length is 256 to 65535, e.g. 300 is 82 01 2c.
      if (in_.size() < 4 || in_[2] == 0) return false;
      len = static_cast<size_t>(in_[2]) << 8 | in_[3];
      header = 4;
    } else if (len >= 0x80) {
      return false;
    }
    // in_.size() >= header already holds, so the subtraction cannot wrap, and comparing this way
    // avoids adding header + len.
    if (in_.size() - header < len) return false;
    *contents = in_.subspan(header, len);
    in_ = in_.subspan(header + len);
    return true;
  }

  // A minimal INTEGER that is positive; `magnitude` gets its value without the sign byte.
  bool PositiveInteger(ByteView* magnitude) {
    ByteView c;
    // An empty INTEGER, or one whose first bit is set (negative), is not a positive minimal
    // integer.
    if (!Element(Tag::kInteger, &c) || c.empty() || (c[0] & 0x80) != 0) return false;
    if (c[0] == 0) {
      // The zero byte is there only to keep a set high bit positive.
      if (c.size() < 2 || (c[1] & 0x80) == 0) return false;
      c = c.subspan(1);
    }
    *magnitude = c;
    return true;
  }

 private:
  ByteView in_;
};

// Appends a DER header: `tag` and the minimal definite length.
void PutHeader(Tag tag, size_t len, Bytes& out) {
  out.push_back(static_cast<uint8_t>(tag));
  if (len < 0x80) {
    out.push_back(static_cast<uint8_t>(len));
    return;
  }
  // Counts the significant bytes of len for the long form: 300 needs 2, giving 82 01 2c.
  int bytes = 0;
  for (size_t l = len; l != 0; l >>= 8) ++bytes;
  out.push_back(static_cast<uint8_t>(0x80 | bytes));
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(len >> (8 * i)));
}

// Mirrors PutHeader: tag plus length byte plus one byte per significant length byte, so 5 gives 2
// and 300 gives 4.
size_t HeaderLen(size_t len) {
  if (len < 0x80) return 2;
  size_t n = 2;
  for (size_t l = len; l != 0; l >>= 8) ++n;
  return n;
}

ByteView StripZeros(ByteView magnitude) {
  while (!magnitude.empty() && magnitude[0] == 0) magnitude = magnitude.subspan(1);
  return magnitude;
}

// The contents length of the minimal INTEGER holding the non-negative `magnitude`.
size_t IntegerContentLen(ByteView magnitude) {
  // A 128-byte magnitude starting 0xae needs a sign byte, giving 129; an empty magnitude gives 1,
  // the zero byte.
  return magnitude.empty() || (magnitude[0] & 0x80) != 0 ? magnitude.size() + 1 : magnitude.size();
}

void PutInteger(ByteView magnitude, Bytes& out) {
  const size_t len = IntegerContentLen(magnitude);
  PutHeader(Tag::kInteger, len, out);
  if (len != magnitude.size()) out.push_back(0);
  out.insert(out.end(), magnitude.begin(), magnitude.end());
}

size_t BitLength(ByteView magnitude) {
  // Needs a non-empty magnitude with a non-zero first byte, which PositiveInteger ensures: 129
  // bytes with top byte 0x09 give 128 * 8 + 4 = 1028 bits.
  return (magnitude.size() - 1) * 8 + static_cast<size_t>(std::bit_width(magnitude[0]));
}

// `out` gets `in` in the byte order OpenSSL's integer parameters use.
void ToNativeOrder(ByteView in, uint8_t* out) {
  // OSSL_PARAM_construct_BN takes the integer in native byte order, so little-endian hosts get the
  // bytes reversed.
  if constexpr (std::endian::native == std::endian::little) {
    std::reverse_copy(in.begin(), in.end(), out);
  } else {
    std::copy(in.begin(), in.end(), out);
  }
}

}  // namespace

std::optional<RsaPublicParts> ParseCanonicalRsaSpki(ByteView der) {
  Reader outer(der);
  ByteView spki;
  // The SubjectPublicKeyInfo must be the whole input: a trailing byte sends it to the general
  // path.
  if (!outer.Element(Tag::kSequence, &spki) || !outer.AtEnd()) return std::nullopt;
  // Comparing fixed bytes means any other algorithm, a missing NULL or a longer length form falls
  // through.
  if (spki.size() < sizeof kRsaAlgorithm ||
      !std::equal(std::begin(kRsaAlgorithm), std::end(kRsaAlgorithm), spki.begin())) {
    return std::nullopt;
  }
  Reader fields(spki.subspan(sizeof kRsaAlgorithm));
  ByteView bits;
  if (!fields.Element(Tag::kBitString, &bits) || !fields.AtEnd()) return std::nullopt;
  // The first BIT STRING content byte is the unused-bit count; only zero is taken.
  if (bits.empty() || bits[0] != 0) return std::nullopt;  // unused-bit count
  Reader key(bits.subspan(1));
  ByteView rsa;
  if (!key.Element(Tag::kSequence, &rsa) || !key.AtEnd()) return std::nullopt;
  Reader ints(rsa);
  RsaPublicParts parts;
  // Exactly two integers, n then e, and nothing after them.
  if (!ints.PositiveInteger(&parts.n) || !ints.PositiveInteger(&parts.e) || !ints.AtEnd()) {
    return std::nullopt;
  }
  const size_t nBits = BitLength(parts.n);
  if (nBits < kMinModulusBits || nBits > kMaxModulusBits || (parts.n.back() & 1) == 0) {
    return std::nullopt;
  }
  // e no longer than n, odd, and at least 3; the one-byte test rules out e = 1.
  if (parts.e.size() > parts.n.size() || (parts.e.back() & 1) == 0 ||
      (parts.e.size() == 1 && parts.e[0] < 3)) {
    return std::nullopt;
  }
  return parts;
}

Bytes EncodeRsaSpki(const RsaPublicParts& parts) {
  const ByteView n = StripZeros(parts.n);
  const ByteView e = StripZeros(parts.e);
  const size_t nLen = IntegerContentLen(n);
  const size_t eLen = IntegerContentLen(e);
  // Each layer's content length includes the headers of the layers inside it; the BIT STRING adds
  // one byte for its unused-bit count.
  const size_t rsaLen = HeaderLen(nLen) + nLen + HeaderLen(eLen) + eLen;
  const size_t bitsLen = 1 + HeaderLen(rsaLen) + rsaLen;
  // kRsaAlgorithm already holds its own header.
  const size_t spkiLen = sizeof kRsaAlgorithm + HeaderLen(bitsLen) + bitsLen;
  Bytes out;
  // Every length is known, so the buffer is reserved once for the whole encoding.
  out.reserve(HeaderLen(spkiLen) + spkiLen);
  PutHeader(Tag::kSequence, spkiLen, out);
  out.insert(out.end(), std::begin(kRsaAlgorithm), std::end(kRsaAlgorithm));
  PutHeader(Tag::kBitString, bitsLen, out);
  out.push_back(0);  // unused-bit count
  PutHeader(Tag::kSequence, rsaLen, out);
  PutInteger(n, out);
  PutInteger(e, out);
  return out;
}

PublicKey::PKeyPtr RsaPublicKeyFromParts(const RsaPublicParts& parts) {
  // The stack arrays below hold kMaxModulusBytes, so longer inputs are refused here; e is capped
  // by n's length and so fits too.
  if (parts.n.empty() || parts.n.size() > kMaxModulusBytes || parts.e.empty() ||
      parts.e.size() > parts.n.size()) {
    return nullptr;
  }
  std::array<uint8_t, kMaxModulusBytes> n;
  std::array<uint8_t, kMaxModulusBytes> e;
  ToNativeOrder(parts.n, n.data());
  ToNativeOrder(parts.e, e.data());
  // Only the first size() bytes of each array are filled, and only those are handed to OpenSSL.
  OSSL_PARAM params[] = {OSSL_PARAM_construct_BN(OSSL_PKEY_PARAM_RSA_N, n.data(), parts.n.size()),
                         OSSL_PARAM_construct_BN(OSSL_PKEY_PARAM_RSA_E, e.data(), parts.e.size()),
                         OSSL_PARAM_construct_end()};
  ossl::CtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  EVP_PKEY* raw = nullptr;
  if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) <= 0 ||
      EVP_PKEY_fromdata(ctx.get(), &raw, EVP_PKEY_PUBLIC_KEY, params) <= 0) {
    // Empties this thread's OpenSSL error queue, so when PublicKeyDecode falls back to the general
    // path the errors are that path's own.
    ossl::ClearErrors();
    return nullptr;
  }
  return PublicKey::PKeyPtr(raw);
}

}  // namespace voxil::asymkey::internal
