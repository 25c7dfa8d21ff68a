// The key-storage plugins without an instance: the password plugin and the two-man-rule
// plugin, each behind its own handle.
//
// Passwords, raw keys, identities, two-man-rule session ids and challenges are secrets. This layer
// reads them in place for the length of the call instead of copying them, so it leaves no unwiped
// copy behind.
#include <memory>
#include <string_view>

#include "c_sdk/api.h"
#include "c_sdk/convert.h"
#include "c_sdk/frame.h"
#include "c_sdk/handles.h"
#include "common_models/auth_factor.h"
#include "quvo_password/plugin_password.h"
#include "quvo_tmr/plugin_tmr.h"
#include "utils/bytes.h"

namespace voxil::c_sdk {

// Maps the password plugin type to its C handle type, the mapping the generic handle helpers look
// up through HandleOf.
template <>
struct HandleOf<quvo_password::PluginPassword> {
  using type = VoxilQuvoPasswordPlugin;
};

// The same mapping for the two-man-rule plugin and its VoxilQuvoTMRPlugin handle.
template <>
struct HandleOf<quvo_tmr::PluginTMR> {
  using type = VoxilQuvoTMRPlugin;
};

namespace {

// A secret C text for the call's duration; NULL reads as "".
std::string_view SecretText(const char* text) {
  // A view, not a copy: it points into the caller's buffer and is valid only while the C call
  // runs, so no copy of the secret exists that would need wiping.
  return text == nullptr ? std::string_view() : std::string_view(text);
}

// Secret C bytes for the call's duration; a length of 0 reads nothing, a negative one is
// refused as any byte input is.
Result<ByteView> SecretBytes(const unsigned char* data, int length) {
  // Zero and negative lengths both go through BytesIn so its checks decide; VOXIL_TRY returns its
  // error, and when it passes, its result is dropped and an empty view returned instead.
  if (length <= 0) {
    VOXIL_TRY(BytesIn(data, length));
    return ByteView();
  }
  // A positive length is viewed in place, for example 32 gives a 32-byte view over the caller's
  // data with no allocation.
  return ByteView(data, static_cast<std::size_t>(length));
}

// The identity as a fresh C buffer; the library's copy is wiped once it is handed over.
Result<CBytes> IdentityOut(Bytes& identity) {
  // BytesOut makes the C buffer first; the wipe follows whether or not that succeeded, so a failed
  // copy still leaves no identity in the library's bytes.
  Result<CBytes> out = BytesOut(identity);
  WipeMemory(identity.data(), identity.size());
  return out;
}

}  // namespace
}  // namespace voxil::c_sdk

using voxil::Bytes;
using voxil::ByteView;
using voxil::Result;
using voxil::quvo_password::PluginPassword;
using voxil::quvo_tmr::PluginTMR;
using voxil::quvo_tmr::RetrieveIdentityResponse;
namespace c = voxil::c_sdk;

// ---- password plugin ----

extern "C" int VoxilQuvoPasswordPlugin_Initialize(const char* serviceURL, const char* appId,
                                                  VoxilQuvoPasswordPlugin** result,
                                                  char** errorMsg) {
  // Register turns the new plugin into a handle of the type HandleOf maps it to; the value is
  // passed on to Into(result), while errorMsg goes to Call for the failure path.
  return c::Call(
      errorMsg,
      [&]() -> Result<VoxilQuvoPasswordPlugin*> {
        // The URL and app id are not secrets, so they go through TextIn rather than SecretText.
        return c::Register(
            voxil::quvo_password::NewPluginPassword(c::TextIn(serviceURL), c::TextIn(appId)));
      },
      c::Into(result));
}

extern "C" void VoxilQuvoPasswordPlugin_Free(VoxilQuvoPasswordPlugin* plugin) {
  // Release is given the object type, so the handle is resolved as a password plugin.
  c::Guard([plugin] { c::Release<PluginPassword>(plugin); });
}

extern "C" int VoxilQuvoPasswordPlugin_SaveIdentityFromPassword(VoxilQuvoPasswordPlugin* plugin,
                                                                const char* userId,
                                                                const char* password,
                                                                const unsigned char* identity,
                                                                int identityLen, char** errorMsg) {
  return c::Call(errorMsg, [&]() -> Result<void> {
    // The identity length is checked first, so a negative one fails before the plugin is looked up
    // or reached.
    VOXIL_ASSIGN_OR_RETURN(ByteView identityIn, c::SecretBytes(identity, identityLen));
    return c::ObjectOf<PluginPassword>(plugin).SaveIdentityFromPassword(
        c::TextIn(userId), c::SecretText(password), identityIn);
  });
}

extern "C" int VoxilQuvoPasswordPlugin_SaveIdentityFromRawKeys(
    VoxilQuvoPasswordPlugin* plugin, const char* userId, const char* rawStorageKey,
    const unsigned char* rawEncryptionKey, int rawEncryptionKeyLen, const unsigned char* identity,
    int identityLen, char** errorMsg) {
  return c::Call(errorMsg, [&]() -> Result<void> {
    // Both lengths are checked before the plugin is reached, key first: with both negative, the
    // key's error is the one returned.
    VOXIL_ASSIGN_OR_RETURN(ByteView key, c::SecretBytes(rawEncryptionKey, rawEncryptionKeyLen));
    VOXIL_ASSIGN_OR_RETURN(ByteView identityIn, c::SecretBytes(identity, identityLen));
    return c::ObjectOf<PluginPassword>(plugin).SaveIdentityFromRawKeys(
        c::TextIn(userId), c::SecretText(rawStorageKey), key, identityIn);
  });
}

extern "C" int VoxilQuvoPasswordPlugin_RetrieveIdentityFromPassword(
    VoxilQuvoPasswordPlugin* plugin, const char* userId, const char* password,
    unsigned char** result, int* resultLen, char** errorMsg) {
  return c::Call(
      errorMsg,
      [&]() -> Result<c::CBytes> {
        // The library returns the identity as owned bytes, which must not outlive this lambda
        // unwiped.
        VOXIL_ASSIGN_OR_RETURN(Bytes identity,
                               c::ObjectOf<PluginPassword>(plugin).RetrieveIdentityFromPassword(
                                   c::TextIn(userId), c::SecretText(password)));
        // IdentityOut copies the identity into a C buffer and wipes the library's bytes; the
        // second callable then moves that buffer into *result and its size into *resultLen.
        return c::IdentityOut(identity);
      },
      [&](c::CBytes out) {
        *result = out.data.release();
        *resultLen = out.size;
      });
}

extern "C" int VoxilQuvoPasswordPlugin_RetrieveIdentityFromRawKeys(
    VoxilQuvoPasswordPlugin* plugin, const char* userId, const char* rawStorageKey,
    const unsigned char* rawEncryptionKey, int rawEncryptionKeyLen, unsigned char** result,
    int* resultLen, char** errorMsg) {
  return c::Call(
      errorMsg,
      [&]() -> Result<c::CBytes> {
        // The key length is validated before the plugin is reached, so a negative one fails
        // without any request.
        VOXIL_ASSIGN_OR_RETURN(ByteView key, c::SecretBytes(rawEncryptionKey, rawEncryptionKeyLen));
        VOXIL_ASSIGN_OR_RETURN(Bytes identity,
                               c::ObjectOf<PluginPassword>(plugin).RetrieveIdentityFromRawKeys(
                                   c::TextIn(userId), c::SecretText(rawStorageKey), key));
        return c::IdentityOut(identity);
      },
      [&](c::CBytes out) {
        *result = out.data.release();
        *resultLen = out.size;
      });
}

extern "C" int VoxilQuvoPasswordPlugin_ChangeIdentityPassword(VoxilQuvoPasswordPlugin* plugin,
                                                              const char* userId,
                                                              const char* currentPassword,
                                                              const char* newPassword,
                                                              char** errorMsg) {
  return c::Call(errorMsg, [&]() -> Result<void> {
    // Both passwords are viewed in place with SecretText; only the user id, not secret, goes
    // through TextIn.
    return c::ObjectOf<PluginPassword>(plugin).ChangeIdentityPassword(
        c::TextIn(userId), c::SecretText(currentPassword), c::SecretText(newPassword));
  });
}

// ---- two-man-rule plugin ----

extern "C" int VoxilQuvoTMRPlugin_Initialize(const char* serviceURL, const char* appId,
                                             VoxilQuvoTMRPlugin** result, char** errorMsg) {
  return c::Call(
      errorMsg,
      [&]() -> Result<VoxilQuvoTMRPlugin*> {
        // Same shape as the password plugin's Initialize, registering the new two-man-rule plugin
        // under its own handle type.
        return c::Register(voxil::quvo_tmr::NewPluginTMR(c::TextIn(serviceURL), c::TextIn(appId)));
      },
      c::Into(result));
}

extern "C" void VoxilQuvoTMRPlugin_Free(VoxilQuvoTMRPlugin* plugin) {
  c::Guard([plugin] { c::Release<PluginTMR>(plugin); });
}

// The factor is always given from C, its NULL texts read as "": a caller cannot leave it out.
extern "C" int VoxilQuvoTMRPlugin_SaveIdentity(
    VoxilQuvoTMRPlugin* plugin, const char* sessionId, const char* authFactorType,
    const char* authFactorValue, const char* challenge, const unsigned char* rawTwoManRuleKey,
    int rawTwoManRuleKeyLen, const unsigned char* identity, int identityLen, char** errorMsg) {
  return c::Call(errorMsg, [&]() -> Result<void> {
    // Both byte inputs are checked in order, key then identity, before the factor is built or the
    // plugin is reached.
    VOXIL_ASSIGN_OR_RETURN(ByteView key, c::SecretBytes(rawTwoManRuleKey, rawTwoManRuleKeyLen));
    VOXIL_ASSIGN_OR_RETURN(ByteView identityIn, c::SecretBytes(identity, identityLen));
    // The factor type and value are not secrets and go through TextIn; the factor lives on this
    // frame and is passed by address for the call only.
    const voxil::common_models::AuthFactor factor{c::TextIn(authFactorType),
                                                  c::TextIn(authFactorValue)};
    // The session id and challenge are viewed in place, so a NULL one is sent as an empty text.
    return c::ObjectOf<PluginTMR>(plugin).SaveIdentity(c::SecretText(sessionId), &factor,
                                                       c::SecretText(challenge), key, identityIn);
  });
}

extern "C" int VoxilQuvoTMRPlugin_RetrieveIdentity(
    VoxilQuvoTMRPlugin* plugin, const char* sessionId, const char* authFactorType,
    const char* authFactorValue, const char* challenge, const unsigned char* rawTwoManRuleKey,
    int rawTwoManRuleKeyLen, VoxilQuvoTMRPluginRetrieveIdentityResponse** result, char** errorMsg) {
  using Record = c::CRecord<VoxilQuvoTMRPluginRetrieveIdentityResponse>;
  return c::Call(
      errorMsg,
      [&]() -> Result<Record> {
        VOXIL_ASSIGN_OR_RETURN(ByteView key, c::SecretBytes(rawTwoManRuleKey, rawTwoManRuleKeyLen));
        const voxil::common_models::AuthFactor factor{c::TextIn(authFactorType),
                                                      c::TextIn(authFactorValue)};
        // The response holds library copies of the identity and the new session id, which the
        // guard below clears on every path out of this lambda.
        VOXIL_ASSIGN_OR_RETURN(
            RetrieveIdentityResponse response,
            c::ObjectOf<PluginTMR>(plugin).RetrieveIdentity(c::SecretText(sessionId), &factor,
                                                            c::SecretText(challenge), key));
        // The identity and the new session id are secrets: the library's copies are wiped
        // once the C record holds its own, or when building it fails.
        const voxil::ScopeGuard wipe([&response] {
          voxil::WipeMemory(response.Identity.data(), response.Identity.size());
          // TextOut only copies the session id below, so this guard is what clears the library's
          // string.
          voxil::WipeString(response.AuthenticatedSessionId);
        });
        // If copying the identity fails, the lambda returns here before any record exists, and the
        // guard still clears the session id.
        VOXIL_ASSIGN_OR_RETURN(c::CBytes identity, c::IdentityOut(response.Identity));
        // The record is made with the response's _Free as its release function, the one that wipes
        // Identity and AuthenticatedSessionId before freeing them.
        Record record = c::NewRecord(&VoxilQuvoTMRPluginRetrieveIdentityResponse_Free);
        record->IdentityLen = identity.size;
        // release() hands the buffer to the record, so the CBytes no longer owns it when the
        // lambda ends.
        record->Identity = identity.data.release();
        // The boolean becomes 1 or 0 for the C int field.
        record->ShouldRenewKey = response.ShouldRenewKey ? 1 : 0;
        // The C record gets its own copy of the session id, and the guard then wipes the library's
        // string when the lambda returns.
        record->AuthenticatedSessionId = c::TextOut(response.AuthenticatedSessionId).release();
        return record;
      },
      c::Into(result));
}
