// PKCS#8 private key decoding: a key that decodes is an RSA key whose own encoding decodes to
// the same key, and whose public half decodes as a public key.
#include <cstddef>
#include <cstdint>

#include "asymkey/private_key.h"
#include "asymkey/public_key.h"
#include "fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  voxil::fuzz::Init();
  namespace asymkey = voxil::asymkey;
  auto key = asymkey::PrivateKeyDecode(voxil::ByteView(data, size));
  if (!key.ok()) return 0;
  VOXIL_FUZZ_CHECK((*key)->BitLen() > 0);
  const voxil::SecureBytes der = (*key)->Encode();
  auto again = asymkey::PrivateKeyDecode(der);
  VOXIL_FUZZ_CHECK(again.ok() && (*again)->Encode() == der);
  auto pub = asymkey::PublicKeyDecode((*key)->Public()->Encode());
  VOXIL_FUZZ_CHECK(pub.ok() && (*pub)->GetHash() == (*key)->Public()->GetHash());
  return 0;
}
