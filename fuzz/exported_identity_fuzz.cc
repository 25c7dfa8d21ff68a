// The exported identity's BSON document: a record that reads leaves it changed only on
// success, and what reads writes a document that reads back to the same ids and keys.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "exported_identity/exported_identity.h"
#include "fuzz/fuzz_common.h"

namespace {

using voxil::exported_identity::ExportedIdentity;
using KeyPtr = std::shared_ptr<const voxil::asymkey::PrivateKey>;

// Two keys match when both are null, or both are set and encode to the same bytes; a null key
// never matches a set one.
bool SameKey(const KeyPtr& a, const KeyPtr& b) {
  if (!a || !b) return !a && !b;
  return a->Encode() == b->Encode();
}

// Compares the lists position by position, so the same keys in another order count as different.
bool SameKeys(const std::vector<KeyPtr>& a, const std::vector<KeyPtr>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!SameKey(a[i], b[i])) return false;
  }
  return true;
}

// Round-trip equality: both ids match and every key, current and old, encodes the same.
bool Same(const ExportedIdentity& a, const ExportedIdentity& b) {
  return a.UserId == b.UserId && a.KeyId == b.KeyId && SameKey(a.EncryptionKey, b.EncryptionKey) &&
         SameKey(a.SigningKey, b.SigningKey) &&
         SameKeys(a.SerializedOldEncryptionKeys, b.SerializedOldEncryptionKeys) &&
         SameKeys(a.SerializedOldSigningKeys, b.SerializedOldSigningKeys);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  voxil::fuzz::Init();
  ExportedIdentity identity;
  // Marker values that a failed UnmarshalBSON must leave in place; the check below also needs both
  // keys null and both old-key lists empty afterwards.
  identity.UserId = "untouched";
  identity.KeyId = "untouched";
  if (!identity.UnmarshalBSON(voxil::ByteView(data, size)).ok()) {
    VOXIL_FUZZ_CHECK(identity.UserId == "untouched" && identity.KeyId == "untouched" &&
                     !identity.EncryptionKey && !identity.SigningKey &&
                     identity.SerializedOldEncryptionKeys.empty() &&
                     identity.SerializedOldSigningKeys.empty());
    return 0;
  }
  // Only input that read successfully gets here; writing it must succeed, and reading the written
  // bytes into a fresh record must give the same ids and keys.
  auto written = identity.MarshalBSON();
  VOXIL_FUZZ_CHECK(written.ok());
  ExportedIdentity back;
  VOXIL_FUZZ_CHECK(back.UnmarshalBSON(*written).ok());
  VOXIL_FUZZ_CHECK(Same(identity, back));
  return 0;
}
