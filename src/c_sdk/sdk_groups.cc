// Groups of users: creating one, changing its members and administrators, renewing its key.
#include <optional>
#include <string>

#include "c_sdk/api.h"
#include "c_sdk/arrays.h"
#include "c_sdk/convert.h"
#include "c_sdk/frame.h"
#include "c_sdk/sdk_handle.h"
#include "c_sdk/sdk_keys.h"
#include "sdk/groups.h"

using voxil::Result;
using voxil::sdk::PreGeneratedKeys;

// The order of the public header.
// NOLINTBEGIN(bugprone-easily-swappable-parameters)
extern "C" int VoxilSdk_CreateGroup(VoxilSdk* sdk, const char* groupName, VoxilStringArray* members,
                                    VoxilStringArray* admins, const char* encryptionKey,
                                    const char* signingKey, char** result, char** errorMsg) {
  namespace c = voxil::c_sdk;
  // Creates a group and writes its id to result as a new C text.
  return c::Call(
      errorMsg,
      [&]() -> Result<c::CText> {
        // Keys are read first, so a refusal stops the call before any other argument is read or
        // CreateGroup is sent; an absent pair is passed on as an empty optional.
        VOXIL_ASSIGN_OR_RETURN(std::optional<PreGeneratedKeys> keys,
                               c::preGeneratedKeysIn(encryptionKey, signingKey));
        // members and admins are both read through StringsOf into lists of strings, members first
        // in the call.
        VOXIL_ASSIGN_OR_RETURN(
            std::string groupId,
            voxil::sdk::CreateGroup(c::AsState(sdk), c::TextIn(groupName), c::StringsOf(members),
                                    c::StringsOf(admins), keys));
        return c::TextOut(groupId);
      },
      c::Into(result));
}

// The group id, members to add and admins to set are passed straight to AddGroupMembers; no record
// comes back.
extern "C" int VoxilSdk_AddGroupMembers(VoxilSdk* sdk, const char* groupId,
                                        VoxilStringArray* membersToAdd,
                                        VoxilStringArray* adminsToSet, char** errorMsg) {
  namespace c = voxil::c_sdk;
  return c::Call(errorMsg, [&]() -> Result<void> {
    return voxil::sdk::AddGroupMembers(c::AsState(sdk), c::TextIn(groupId),
                                       c::StringsOf(membersToAdd), c::StringsOf(adminsToSet));
  });
}

extern "C" int VoxilSdk_RemoveGroupMembers(VoxilSdk* sdk, const char* groupId,
                                           VoxilStringArray* membersToRemove, char** errorMsg) {
  namespace c = voxil::c_sdk;
  return c::Call(errorMsg, [&]() -> Result<void> {
    // Only one list here: the members to remove.
    return voxil::sdk::RemoveGroupMembers(c::AsState(sdk), c::TextIn(groupId),
                                          c::StringsOf(membersToRemove));
  });
}

extern "C" int VoxilSdk_RenewGroupKey(VoxilSdk* sdk, const char* groupId, const char* encryptionKey,
                                      const char* signingKey, char** errorMsg) {
  namespace c = voxil::c_sdk;
  return c::Call(errorMsg, [&]() -> Result<void> {
    // Reads the key pair before the group id, so a refused pair fails the call without the id
    // being read.
    VOXIL_ASSIGN_OR_RETURN(std::optional<PreGeneratedKeys> keys,
                           c::preGeneratedKeysIn(encryptionKey, signingKey));
    return voxil::sdk::RenewGroupKey(c::AsState(sdk), c::TextIn(groupId), keys);
  });
}

// The lint suppression closes inside this function, so it covers all five group entry points.
extern "C" int VoxilSdk_SetGroupAdmins(VoxilSdk* sdk, const char* groupId,
                                       VoxilStringArray* addToAdmins,
                                       VoxilStringArray* removeFromAdmins, char** errorMsg) {
  // NOLINTEND(bugprone-easily-swappable-parameters)
  namespace c = voxil::c_sdk;
  return c::Call(errorMsg, [&]() -> Result<void> {
    // Both lists go to SetGroupAdmins, the additions first and the removals second.
    return voxil::sdk::SetGroupAdmins(c::AsState(sdk), c::TextIn(groupId),
                                      c::StringsOf(addToAdmins), c::StringsOf(removeFromAdmins));
  });
}
