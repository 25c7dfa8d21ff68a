// Backs an exported identity up on the key-storage service under the two-man rule: the
// identity is encrypted on the device with a 64-byte key the application holds (never sent),
// and the blob is pushed and searched under a service session opened by answering a challenge
// sent to one of the user's authentication factors.
//
// Stored blob ("data_b64"): standard base64 with padding of the SymKey ciphertext of the
// identity, nothing else.
//
// A plugin needs no SDK instance and keeps no two-man-rule session: the caller passes the
// session id to every operation and gets the new one back from a retrieval. Any number of
// threads may call one plugin at once; a failed operation changes nothing in the plugin.
#ifndef VOXIL_QUVO_TMR_PLUGIN_TMR_H_
#define VOXIL_QUVO_TMR_PLUGIN_TMR_H_

#include <memory>
#include <string>
#include <string_view>

#include "common_models/auth_factor.h"
#include "quvo_tmr/api_client.h"
#include "quvo_tmr/errors.h"
#include "utils/bytes.h"
#include "utils/logger.h"
#include "utils/result.h"

namespace voxil::quvo_tmr {

struct RetrieveIdentityResponse {
  Bytes Identity;
  bool ShouldRenewKey = false;         // the service did not call the session authenticated
  std::string AuthenticatedSessionId;  // the session to use from now on
};

class PluginTMR {
 public:
  // `serviceURL` loses one trailing "/"; neither it nor `appId` is checked, and every request
  // carries "X-VOXIL-APPID: <appId>". The logger writes every level, trace included, to
  // `logWriter` (empty: standard output, in colour); bodies reach it only with the blob, the
  // challenge and session ids redacted.
  PluginTMR(std::string_view serviceURL, std::string appId, Logger::Writer logWriter = {});

  // Checks, in order: `authFactor` present, `rawTwoManRuleKey` 64 bytes, `identity` not
  // empty. With a `challenge`, validates it under `sessionId` and pushes under the session it
  // opens (which is not returned); without one, pushes under `sessionId` itself.
  Result<void> SaveIdentity(std::string_view sessionId, const common_models::AuthFactor* authFactor,
                            std::string_view challenge, ByteView rawTwoManRuleKey,
                            ByteView identity);

  // Checks, in order: `rawTwoManRuleKey` 64 bytes, `authFactor` present. Always validates
  // (`challenge` may be empty: the service then carries the session on), then searches
  // under the new session. An empty stored identity comes back empty, without an error.
  Result<RetrieveIdentityResponse> RetrieveIdentity(std::string_view sessionId,
                                                    const common_models::AuthFactor* authFactor,
                                                    std::string_view challenge,
                                                    ByteView rawTwoManRuleKey);

  const std::string& AppId() const { return appId_; }
  const voxil::Logger& Logger() const { return logger_; }

 private:
  std::string appId_;
  std::unique_ptr<apiClientInterface> quvoTMRApiClient_;
  voxil::Logger logger_;
};

// The plugin for `serviceURL` and `appId`; it cannot fail.
std::shared_ptr<PluginTMR> NewPluginTMR(std::string_view serviceURL, std::string appId);

}  // namespace voxil::quvo_tmr

#endif  // VOXIL_QUVO_TMR_PLUGIN_TMR_H_
