// The signature chain of a user or a group: an ordered, hash-linked list of signed blocks,
// each recording one change of the owner's devices or members. The records here are plain
// values with their JSON forms; a chain holds its blocks by shared, immutable reference.
#ifndef VOXIL_SDK_SIGCHAIN_SIGCHAIN_H_
#define VOXIL_SDK_SIGCHAIN_SIGCHAIN_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "asymkey/private_key.h"
#include "utils/json.h"
#include "utils/result.h"

namespace voxil::sdk::sigchain {

// The operation type of a block. Texts other than the five below are carried as they are
// and verified without type-specific checks.
using Type = std::string;
inline constexpr std::string_view kTypeCreation = "creation";
inline constexpr std::string_view kTypeRenewal = "renewal";
inline constexpr std::string_view kTypeMembers = "members";
inline constexpr std::string_view kTypeRevocation = "revocation";
inline constexpr std::string_view kTypeServerRemoveMembers = "server-remove-members";

// The signer "user" of every block signed by one of the owner's own devices (or by a
// group's own key). Blocks written by the service carry something else and no signature.
inline constexpr std::string_view kSignerSelf = "self";
// The only signature protocol in use.
inline constexpr std::string_view kSignatureProtocol = "2";

struct SigchainDevice {
  std::string Id;
  std::string EncryptionPublicKeyHash;  // PublicKey::GetHash of the encryption key
  std::string SigningPublicKeyHash;     // PublicKey::GetHash of the signing key

  bool operator==(const SigchainDevice&) const = default;

  static constexpr auto kJsonFields = std::tuple{
      json::Field("Id", "id", &SigchainDevice::Id),
      json::Field("EncryptionPublicKeyHash", "encryption_pubkey_hash",
                  &SigchainDevice::EncryptionPublicKeyHash),
      json::Field("SigningPublicKeyHash", "signing_pubkey_hash",
                  &SigchainDevice::SigningPublicKeyHash),
  };
};

struct Operation {
  sigchain::Type Type;
  // The device the operation concerns; absent for "members" and "server-remove-members".
  std::optional<SigchainDevice> Device;
  // User ids. Absent and empty are different values: an empty list is written as [].
  std::optional<std::vector<std::string>> Members;

  bool operator==(const Operation&) const = default;

  static constexpr auto kJsonFields = std::tuple{
      json::Field("Type", "type", &Operation::Type),
      json::Field("Device", "device", &Operation::Device, json::kOptional),
      json::Field("Members", "members", &Operation::Members, json::kOptional),
  };
};

struct Signer {
  std::string User;  // "self" for the owner's own devices
  std::string DeviceId;

  bool operator==(const Signer&) const = default;

  static constexpr auto kJsonFields = std::tuple{
      json::Field("User", "user", &Signer::User),
      json::Field("DeviceId", "device_id", &Signer::DeviceId),
  };
};

struct Block;

// The signed part of a block.
struct Transaction {
  sigchain::Signer Signer;
  int64_t Position = 0;      // index of the block in its chain, from 0
  std::string PreviousHash;  // Signature.Hash of the block before; empty at position 0
  int64_t CreatedAt = 0;     // Unix seconds
  int64_t ExpireAt = 0;      // Unix seconds; 0 for operations that carry no expiry
  sigchain::Operation Operation;

  bool operator==(const Transaction&) const = default;

  // The transaction hash: the SHA-256 of the canonical JSON text (keys sorted, no white
  // space, absent optional members left out), as 64 lowercase hexadecimal characters.
  Result<std::string> Hash() const;

  // A block for this transaction signed with `key`, whose extras list holds `key`'s own
  // public key (so it suits a self-signed first block). On failure no block is returned.
  Result<std::shared_ptr<Block>> Sign(const asymkey::PrivateKey& key) const;

  static constexpr auto kJsonFields = std::tuple{
      json::Field("Signer", "signer", &Transaction::Signer),
      json::Field("Position", "position", &Transaction::Position),
      json::Field("PreviousHash", "previous_hash", &Transaction::PreviousHash),
      json::Field("CreatedAt", "created_at", &Transaction::CreatedAt),
      json::Field("ExpireAt", "expire_at", &Transaction::ExpireAt),
      json::Field("Operation", "operation", &Transaction::Operation),
  };
};

struct Signature {
  std::string Protocol;  // always "2"
  std::string Hash;      // Transaction::Hash of the block's transaction
  // Standard base64 of the RSA-PSS signature over the bytes of the hash text; empty only in
  // unsigned blocks written by the service.
  std::string SignatureString;

  bool operator==(const Signature&) const = default;

  static constexpr auto kJsonFields = std::tuple{
      json::Field("Protocol", "protocol", &Signature::Protocol),
      json::Field("Hash", "hash", &Signature::Hash),
      json::Field("SignatureString", "signature", &Signature::SignatureString),
  };
};

struct Extras {
  // Standard base64 SubjectPublicKeyInfo of the signing keys the block introduces. Always
  // written, as [] when empty.
  std::vector<std::string> PublicKeys;

  bool operator==(const Extras&) const = default;

  static constexpr auto kJsonFields = std::tuple{
      json::Field("PublicKeys", "pubkeys", &Extras::PublicKeys),
  };
};

struct Block {
  sigchain::Transaction Transaction;
  sigchain::Extras Extras;
  sigchain::Signature Signature;

  bool operator==(const Block&) const = default;

  static constexpr auto kJsonFields = std::tuple{
      json::Field("Transaction", "transaction", &Block::Transaction),
      json::Field("Extras", "extras", &Block::Extras),
      json::Field("Signature", "signature", &Block::Signature),
  };
};

struct Sigchain {
  // The block at index i has position i.
  std::vector<std::shared_ptr<const Block>> Blocks;

  // The block at the last index, or nullptr for an empty chain.
  std::shared_ptr<const Block> GetLastBlock() const;

  // The JSON key is the field name itself.
  static constexpr auto kJsonFields = std::tuple{
      json::Field("Blocks", "Blocks", &Sigchain::Blocks),
  };
};

// The transaction hash of a canonical JSON text: lowercase hex of its SHA-256.
std::string HashCanonicalText(std::string_view canonical);

// Signs the bytes of `hashText` with `key` and returns the standard base64 signature.
Result<std::string> SignHashText(const asymkey::PrivateKey& key, std::string_view hashText);

}  // namespace voxil::sdk::sigchain

#endif  // VOXIL_SDK_SIGCHAIN_SIGCHAIN_H_
