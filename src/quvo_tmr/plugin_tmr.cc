/*
 * Implements the two-man-rule plugin: each operation first checks its arguments locally, then
 * decodes the 64-byte key with SymKey, then talks to the service through the owned apiClient.
 * Saving may validate a challenge, then encrypts and pushes a base64 blob. Retrieving always
 * validates, then searches and decrypts. Session ids held locally are wiped by scope guards on
 * every exit path. The plugin keeps only the app id, the client and the logger, and none of these
 * change after construction.
 */
#include "quvo_tmr/plugin_tmr.h"

#include <utility>

#include "symmetric_key/sym_key.h"
#include "utils/base64.h"

namespace voxil::quvo_tmr {
namespace {

using common_models::AuthFactor;
using symmetric_key::SymKey;

// Fixes the level at trace so that every message reaches the writer, and leaves the writer choice
// to Logger when it is empty.
voxil::Logger MakeLogger(Logger::Writer writer) {
  Logger::Options options;
  options.level = LogLevel::kTrace;
  options.writer = std::move(writer);
  return voxil::Logger(std::move(options));
}

}  // namespace

// The client gets the app-id header and a child logger tagged "quvoTMRApiClient". This is why that
// component name appears in the plugin's log lines.
PluginTMR::PluginTMR(std::string_view serviceURL, std::string appId, Logger::Writer logWriter)
    : appId_(std::move(appId)), logger_(MakeLogger(std::move(logWriter))) {
  quvoTMRApiClient_ = std::make_unique<apiClient>(
      api_helper::NewApiClient(std::string(serviceURL), {{"X-VOXIL-APPID", appId_}},
                               logger_.With("component", "quvoTMRApiClient")));
}

// Uses the default log writer.
std::shared_ptr<PluginTMR> NewPluginTMR(std::string_view serviceURL, std::string appId) {
  return std::make_shared<PluginTMR>(serviceURL, std::move(appId));
}

// The order of the C entry points. NOLINTBEGIN(bugprone-easily-swappable-parameters)
Result<void> PluginTMR::SaveIdentity(std::string_view sessionId, const AuthFactor* authFactor,
                                     std::string_view challenge, ByteView rawTwoManRuleKey,
                                     ByteView identity) {
  // NOLINTEND(bugprone-easily-swappable-parameters)
  if (authFactor == nullptr) return ErrorSaveIdentityNoAuthFactor.Wrap();
  VOXIL_ASSIGN_OR_RETURN(auto key, SymKey::Decode(rawTwoManRuleKey));
  if (identity.empty()) return ErrorSaveIdentityNoIdentity.Wrap();

  // Session ids are credentials: the copies held here are wiped on every path.
  std::string pushSession(sessionId);
  const ScopeGuard wipeSession([&pushSession] { WipeString(pushSession); });
  // An empty challenge skips validation, and the push then goes out under the caller's own session
  // id.
  if (!challenge.empty()) {
    VOXIL_ASSIGN_OR_RETURN(auto validated,
                           quvoTMRApiClient_->challengeValidate(challenge, *authFactor, sessionId));
    // Wipes the caller's copy before the swap. After the swap, `validated` holds that wiped text
    // and pushSession holds the new session, which the guard wipes on return.
    WipeString(pushSession);
    pushSession.swap(validated.NewSessionId);
  }
  // Encryption happens only after any validation succeeded, so a rejected challenge never produces
  // ciphertext or a push.
  VOXIL_ASSIGN_OR_RETURN(Bytes ciphertext, key->Encrypt(identity));
  VOXIL_TRY(quvoTMRApiClient_->push(utils::Base64Encode(ciphertext), pushSession));
  return Ok();
}

Result<RetrieveIdentityResponse> PluginTMR::RetrieveIdentity(std::string_view sessionId,
                                                             const AuthFactor* authFactor,
                                                             std::string_view challenge,
                                                             ByteView rawTwoManRuleKey) {
  VOXIL_ASSIGN_OR_RETURN(auto key, SymKey::Decode(rawTwoManRuleKey));
  // Unlike SaveIdentity, the key is checked before the factor here, so a bad key with no factor
  // reports the key error.
  if (authFactor == nullptr) return ErrorRetrieveIdentityNoAuthFactor.Wrap();

  VOXIL_ASSIGN_OR_RETURN(auto validated,
                         quvoTMRApiClient_->challengeValidate(challenge, *authFactor, sessionId));
  // The new session id is a credential: wiped here unless it is handed to the caller.
  const ScopeGuard wipeSession([&validated] { WipeString(validated.NewSessionId); });
  VOXIL_ASSIGN_OR_RETURN(auto found, quvoTMRApiClient_->search(validated.NewSessionId));

  // Decodes with a decoder that skips line ends. Its error text goes into the details, giving a
  // message of the form "cannot unb64 returned value : <decoder text>".
  Result<Bytes> blob = utils::Base64DecodeSkippingLineEnds(found.EncryptedDataB64);
  if (!blob.ok()) {
    return ErrorRetrieveIdentityCannotUnb64Data.AddDetails(blob.error().Text()).Wrap();
  }
  Result<Bytes> clear = key->Decrypt(*blob);
  if (!clear.ok()) {
    return ErrorRetrieveIdentityCannotDecryptData.AddDetails(clear.error().Text()).Wrap();
  }
  // The new session id is moved into the response before the guard runs, so the guard wipes only
  // the moved-from string. A missing "authenticated" field keeps the default false, which makes
  // ShouldRenewKey true.
  return RetrieveIdentityResponse{std::move(*clear), !found.Authenticated,
                                  std::move(validated.NewSessionId)};
}

}  // namespace voxil::quvo_tmr
