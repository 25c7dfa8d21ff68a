// A group's key pairs and members as a member device sees them.
//
// A group key pair (two RSA private keys) travels to the members under a fresh symmetric
// "message key": each private key's PKCS#8 DER encrypted with it (SymKey ciphertext, standard
// padded base64), and the message key itself shared with every member device as a token
// (sdk/tokens.h) that the service keeps under a message id. A member reads a pair back by
// fetching that message's token made for it, opening it, and decrypting both private keys.
//
// None of these operations takes a lock: they run under the locks of their caller (the
// instance lock, and the keyed lock of the group where its caller takes one). The stores
// guard themselves; a group record is read, copied, changed and stored back whole.
#ifndef VOXIL_SDK_GROUP_KEYS_H_
#define VOXIL_SDK_GROUP_KEYS_H_

#include <string>
#include <string_view>
#include <vector>

#include "sdk/sigchain/sigchain.h"
#include "sdk/state.h"
#include "sdk/tokens.h"
#include "utils/result.h"

namespace voxil::sdk {

// The message key of `messageId` from the one token the service holds for the current
// device. Refused when the answer names a group (ErrorGroupsUnexpectedGroupMessage), holds
// other than one token (ErrorGroupsRetrievedUnexpectedNumEncMK) or a token made for another
// device (ErrorGroupsUnexpectedDeviceId); otherwise decryptMessageKey's errors.
Result<SymKeyPtr> retrieveMessageKeyDirectOnly(State& state, std::string_view messageId);

// The RSA private key of an encrypted private key text: base64, then SymKey::Decrypt under
// `messageKey`, then PKCS#8. The first failure is returned. The clear DER is wiped.
Result<PrivateKeyPtr> decryptPrivateKey(const symmetric_key::SymKey& messageKey,
                                        std::string_view encryptedKey);

// The encrypted private key text of `key` under `messageKey` (what decryptPrivateKey reads).
Result<std::string> encryptPrivateKey(const symmetric_key::SymKey& messageKey,
                                      const asymkey::PrivateKey& key);

// Fetches the group's key pairs newer than the stored current key (every pair for a group not
// stored yet), decrypts them and stores them: the last one received becomes the current key,
// the earlier current key and the other new pairs go to the end of the old keys. Receiving
// none stores and writes nothing. Any failure stores nothing.
Result<void> retrieveGroupKeys(State& state, std::string_view groupId,
                               std::string_view groupDeviceId);

// Refreshes the stored group's members from the service after checking them against the
// member list of the contact's chain (ErrorGroupsMemberDifferFromSigchain). A group not
// stored fails with ErrorGroupsRetrieveInfoNoGroup. When the current user is no longer a
// member the group is removed from the store. Returns the refreshed record either way.
Result<GroupPtr> retrieveGroupInfo(State& state, const contact& groupContact);

// The member list of the chain's last "members" block: empty when there is none, and for a
// block without a list. "server-remove-members" blocks are not applied.
std::vector<std::string> chainMembers(const sigchain::Sigchain& chain);

// Whether the two lists hold the same ids the same number of times, in any order.
bool sameMembers(std::vector<std::string> a, std::vector<std::string> b);

}  // namespace voxil::sdk

#endif  // VOXIL_SDK_GROUP_KEYS_H_
