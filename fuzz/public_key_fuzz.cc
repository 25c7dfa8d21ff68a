// SubjectPublicKeyInfo decoding: a key that decodes is an RSA key whose own encoding decodes
// to the same key and hash, and the quick reader of canonical keys answers exactly as
// OpenSSL's general decoder does.
#include <cstddef>
#include <cstdint>

#include "asymkey/public_key.h"
#include "asymkey/rsa_spki.h"
#include "fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  voxil::fuzz::Init();
  namespace asymkey = voxil::asymkey;
  auto key = asymkey::PublicKeyDecode(voxil::ByteView(data, size));
  auto general = asymkey::internal::PublicKeyDecodeGeneral(voxil::ByteView(data, size));
  VOXIL_FUZZ_CHECK(key.ok() == general.ok());
  if (!key.ok()) {
    VOXIL_FUZZ_CHECK(key.error().Text() == general.error().Text());
    return 0;
  }
  VOXIL_FUZZ_CHECK((*key)->Encode() == (*general)->Encode());
  VOXIL_FUZZ_CHECK((*key)->GetHash() == (*general)->GetHash());
  VOXIL_FUZZ_CHECK((*key)->BitLen() > 0 && (*key)->GetHash().size() == 44);
  const voxil::Bytes der = (*key)->Encode();
  auto again = asymkey::PublicKeyDecode(der);
  VOXIL_FUZZ_CHECK(again.ok() && (*again)->Encode() == der);
  VOXIL_FUZZ_CHECK((*again)->GetHash() == (*key)->GetHash());
  return 0;
}
