// The SDK instance's client of the main API service: one request per endpoint through the
// request helper, bodies and paths built from the request records, answers decoded into new
// records. It keeps no state of its own beyond the helper's (base URL, extra headers,
// logger, session id and CSRF token).
#ifndef VOXIL_SDK_API_CLIENT_H_
#define VOXIL_SDK_API_CLIENT_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "api_helper/api_client.h"
#include "sdk/api_client_interface.h"
#include "sdk/api_paging.h"
#include "utils/bytes.h"
#include "utils/json.h"
#include "utils/logger.h"
#include "utils/result.h"

namespace voxil::sdk {

// The header that names the application on every request.
inline constexpr std::string_view kAppIdHeader = "X-VOXIL-APP-ID";

// Safe for concurrent use from any number of threads (see api_helper::ApiClient).
class dravnApiClient final : public dravnApiClientInterface {
 public:
  explicit dravnApiClient(api_helper::ApiClient api) : api_(std::move(api)) {}

  // The instance's client: `serviceURL` loses one trailing "/", every request carries
  // "X-VOXIL-APP-ID: <appId>", and `logger` gains the field component=dravnApiClient.
  static dravnApiClient New(std::string serviceURL, std::string appId, const Logger& logger);

  // The request helper underneath (the login reads and stores the session through it).
  api_helper::ApiClient& Helper() { return api_; }
  const api_helper::ApiClient& Helper() const { return api_; }

  Result<addConnectorResponse> addConnector(const addConnectorRequest& request) override;
  Result<addDeviceResponse> addDevice(const addDeviceRequest& request) override;
  Result<statusResponse> addGroupMembers(const addGroupMembersRequest& request) override;
  Result<AddKeysMultiStatusResponse> addKey(const addKeysRequest& request) override;
  Result<addMissingKeysResponse> addMissingKeys(const addMissingKeysRequest& request) override;
  Result<addSigChainTransactionResponse> addSigChainTransaction(
      const addSigChainTransactionRequest& request) override;
  Result<checkUsersResponse> checkUsers(const checkUsersRequest& request) override;
  void clear() override;
  Result<createAccountResponse> createAccount(std::string_view encryptionPublicKey,
                                              std::string_view signingPublicKey,
                                              const createAccountAPIOptions& options) override;
  Result<createGroupResponse> createGroup(const createGroupRequest& request) override;
  Result<createMessageResponse> createMessage(const createMessageRequest& request) override;
  Result<devicesMissingKeysApiResponse> devicesMissingKeys(const emptyInterface& request) override;
  Result<getChallengeResponse> getChallenge() override;
  Result<statusResponse> heartbeat(const emptyInterface& request) override;
  Result<statusResponse> initGroupSigchain(const initGroupSigchainRequest& request) override;
  bool isAuthenticated() const override;
  Result<listConnectorsResponse> listConnectors(const emptyInterface& request) override;
  Result<listGroupDevicesResponse> listGroupDevices(
      const listGroupDevicesRequest& request) override;
  Result<listGroupMembersResponse> listGroupMembers(
      const listGroupMembersRequest& request) override;
  Result<loginResponse> login(std::string_view userId, std::string_view deviceId,
                              std::string_view signedChallenge) override;
  Result<missingMessageKeyResponse> missingMessageKeys(
      const missingMessageKeyRequest& request) override;
  Result<FetchedPage<missingMessageKeysApiResponse>> missingMessageKeysPage(
      const missingMessageKeyPageRequest& request) override;
  Result<pushJWTResponse> pushJWT(const pushJWTRequest& request) override;
  Result<removeConnectorResponse> removeConnector(const removeConnectorRequest& request) override;
  Result<statusResponse> removeGroupMembers(const removeGroupMembersRequest& request) override;
  Result<renewGroupKeyResponse> renewGroupKey(const renewGroupKeyRequest& request) override;
  Result<renewKeysResponse> renewKeys(const renewKeysRequest& request) override;
  Result<retrieveConnectorResponse> retrieveConnector(
      const retrieveConnectorRequest& request) override;
  Result<retrieveMessageResponse> retrieveMessage(const retrieveMessageRequest& request) override;
  Result<retrieveSigchainResponse> retrieveSigchain(
      const retrieveSigchainRequest& request) override;
  Result<RevokeRecipientsResponse> revokeRecipients(
      const revokeRecipientsRequest& request) override;
  Result<searchResponse> search(const searchRequest& request) override;
  Result<statusResponse> setGroupAdmins(const setGroupAdminsRequest& request) override;
  Result<validateConnectorResponse> validateConnector(
      const validateConnectorRequest& request) override;
  Result<validateDeviceResponse> validateDevice(const validateDeviceRequest& request) override;
  Result<verifyConnectorResponse> verifyConnector(const verifyConnectorRequest& request) override;

 private:
  // One request; the answer decoded as `Answer`. Both failures come back wrapped.
  template <class Answer>
  Result<Answer> Call(std::string_view method, std::string_view path, std::string_view body,
                      int64_t expectedStatus);
  // One page of a paged listing (GET, no body, status 200), with the length of its body.
  template <class Answer>
  Result<FetchedPage<Answer>> CallPage(std::string_view path);

  api_helper::ApiClient api_;
};

template <class Answer>
Result<Answer> dravnApiClient::Call(std::string_view method, std::string_view path,
                                    std::string_view body, int64_t expectedStatus) {
  VOXIL_ASSIGN_OR_RETURN(Bytes answer,
                         api_.MakeRequest(method, path, AsBytes(body), expectedStatus));
  VOXIL_ASSIGN_OR_RETURN(Answer decoded, json::DecodeJson<Answer>(AsText(answer)));
  return decoded;
}

template <class Answer>
Result<FetchedPage<Answer>> dravnApiClient::CallPage(std::string_view path) {
  VOXIL_ASSIGN_OR_RETURN(Bytes answer, api_.MakeRequest("GET", path, {}, 200));
  VOXIL_ASSIGN_OR_RETURN(json::Document doc, json::Document::Parse(AsText(answer)));
  FetchedPage<Answer> fetched{{}, answer.size(), doc.ValueCount()};
  VOXIL_TRY(json::DecodeValue(doc.root(), fetched.page));
  return fetched;
}

}  // namespace voxil::sdk

#endif  // VOXIL_SDK_API_CLIENT_H_
