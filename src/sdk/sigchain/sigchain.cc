#include "sdk/sigchain/sigchain.h"

#include <openssl/sha.h>

#include "utils/base64.h"

namespace voxil::sdk::sigchain {

std::string HashCanonicalText(std::string_view canonical) {
  uint8_t digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const uint8_t*>(canonical.data()), canonical.size(), digest);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex(2 * sizeof digest, '\0');
  for (size_t i = 0; i < sizeof digest; ++i) {
    hex[2 * i] = kHex[digest[i] >> 4];
    hex[2 * i + 1] = kHex[digest[i] & 0x0f];
  }
  return hex;
}

Result<std::string> Transaction::Hash() const {
  // The service hashes the same text; any difference in the canonical form would make
  // every block fail verification. The text goes into one buffer per thread, reused: a
  // chain's verification hashes a thousand texts of similar sizes.
  constexpr size_t kKeptCapacity = size_t{64} * 1024;
  thread_local std::string canonical;
  canonical.clear();
  json::Writer w(canonical, json::Mode::kCanonical);
  json::JsonCodec<Transaction>::Write(w, *this);
  std::string hash = HashCanonicalText(canonical);
  if (canonical.capacity() > kKeptCapacity) std::string().swap(canonical);
  return hash;
}

Result<std::string> SignHashText(const asymkey::PrivateKey& key, std::string_view hashText) {
  VOXIL_ASSIGN_OR_RETURN(Bytes signature, key.Sign(AsBytes(hashText)));
  return utils::Base64Encode(signature);
}

Result<std::shared_ptr<Block>> Transaction::Sign(const asymkey::PrivateKey& key) const {
  VOXIL_ASSIGN_OR_RETURN(std::string hash, Hash());
  VOXIL_ASSIGN_OR_RETURN(std::string signature, SignHashText(key, hash));
  auto block = std::make_shared<Block>();
  block->Transaction = *this;
  block->Extras.PublicKeys.push_back(key.Public()->ToB64());
  block->Signature = {std::string(kSignatureProtocol), std::move(hash), std::move(signature)};
  return block;
}

std::shared_ptr<const Block> Sigchain::GetLastBlock() const {
  if (Blocks.empty()) return nullptr;
  return Blocks.back();
}

}  // namespace voxil::sdk::sigchain
