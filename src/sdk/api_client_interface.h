// What the SDK instance holds its main API client through: one operation per endpoint of the
// main API service, plus the two session operations. The only implementation sending real
// requests is dravnApiClient (sdk/api_client.h); tests of later layers may supply their own.
#ifndef VOXIL_SDK_API_CLIENT_INTERFACE_H_
#define VOXIL_SDK_API_CLIENT_INTERFACE_H_

#include <string_view>

#include "sdk/api_connector_records.h"
#include "sdk/api_group_records.h"
#include "sdk/api_missing_key_records.h"
#include "sdk/api_paging.h"
#include "sdk/api_records.h"
#include "utils/result.h"

namespace voxil::sdk {

// Every endpoint operation sends its request and returns a new answer record owned by the
// caller, or the error wrapped with the call stack (an APIError keeps its status and code).
// The paged listings return every page or nothing. Implementations are safe for concurrent
// use and keep no state between calls beyond the session.
class dravnApiClientInterface {
 public:
  virtual ~dravnApiClientInterface() = default;

  // Slot order.
  virtual Result<addConnectorResponse> addConnector(const addConnectorRequest& request) = 0;
  virtual Result<addDeviceResponse> addDevice(const addDeviceRequest& request) = 0;
  virtual Result<statusResponse> addGroupMembers(const addGroupMembersRequest& request) = 0;
  // Fails with "Must set MultiStatus to true", sending nothing, unless request.MultiStatus.
  virtual Result<AddKeysMultiStatusResponse> addKey(const addKeysRequest& request) = 0;
  virtual Result<addMissingKeysResponse> addMissingKeys(const addMissingKeysRequest& request) = 0;
  virtual Result<addSigChainTransactionResponse> addSigChainTransaction(
      const addSigChainTransactionRequest& request) = 0;
  virtual Result<checkUsersResponse> checkUsers(const checkUsersRequest& request) = 0;
  // Forgets the session (nothing is sent).
  virtual void clear() = 0;
  // `encryptionPublicKey` and `signingPublicKey`: the keys' base64 encodings.
  virtual Result<createAccountResponse> createAccount(std::string_view encryptionPublicKey,
                                                      std::string_view signingPublicKey,
                                                      const createAccountAPIOptions& options) = 0;
  virtual Result<createGroupResponse> createGroup(const createGroupRequest& request) = 0;
  virtual Result<createMessageResponse> createMessage(const createMessageRequest& request) = 0;
  virtual Result<devicesMissingKeysApiResponse> devicesMissingKeys(
      const emptyInterface& request) = 0;
  virtual Result<getChallengeResponse> getChallenge() = 0;
  virtual Result<statusResponse> heartbeat(const emptyInterface& request) = 0;
  virtual Result<statusResponse> initGroupSigchain(const initGroupSigchainRequest& request) = 0;
  // True when both the session id and the CSRF token are set.
  virtual bool isAuthenticated() const = 0;
  virtual Result<listConnectorsResponse> listConnectors(const emptyInterface& request) = 0;
  virtual Result<listGroupDevicesResponse> listGroupDevices(
      const listGroupDevicesRequest& request) = 0;
  virtual Result<listGroupMembersResponse> listGroupMembers(
      const listGroupMembersRequest& request) = 0;
  virtual Result<loginResponse> login(std::string_view userId, std::string_view deviceId,
                                      std::string_view signedChallenge) = 0;
  virtual Result<missingMessageKeyResponse> missingMessageKeys(
      const missingMessageKeyRequest& request) = 0;
  // One page of what missingMessageKeys pages through, for a caller that works on each page
  // as it comes, with the length of its body for the caller's byte bound.
  virtual Result<FetchedPage<missingMessageKeysApiResponse>> missingMessageKeysPage(
      const missingMessageKeyPageRequest& request) = 0;
  virtual Result<pushJWTResponse> pushJWT(const pushJWTRequest& request) = 0;
  virtual Result<removeConnectorResponse> removeConnector(
      const removeConnectorRequest& request) = 0;
  virtual Result<statusResponse> removeGroupMembers(const removeGroupMembersRequest& request) = 0;
  virtual Result<renewGroupKeyResponse> renewGroupKey(const renewGroupKeyRequest& request) = 0;
  virtual Result<renewKeysResponse> renewKeys(const renewKeysRequest& request) = 0;
  virtual Result<retrieveConnectorResponse> retrieveConnector(
      const retrieveConnectorRequest& request) = 0;
  virtual Result<retrieveMessageResponse> retrieveMessage(
      const retrieveMessageRequest& request) = 0;
  virtual Result<retrieveSigchainResponse> retrieveSigchain(
      const retrieveSigchainRequest& request) = 0;
  virtual Result<RevokeRecipientsResponse> revokeRecipients(
      const revokeRecipientsRequest& request) = 0;
  virtual Result<searchResponse> search(const searchRequest& request) = 0;
  virtual Result<statusResponse> setGroupAdmins(const setGroupAdminsRequest& request) = 0;
  virtual Result<validateConnectorResponse> validateConnector(
      const validateConnectorRequest& request) = 0;
  virtual Result<validateDeviceResponse> validateDevice(const validateDeviceRequest& request) = 0;
  virtual Result<verifyConnectorResponse> verifyConnector(
      const verifyConnectorRequest& request) = 0;
};

}  // namespace voxil::sdk

#endif  // VOXIL_SDK_API_CLIENT_INTERFACE_H_
