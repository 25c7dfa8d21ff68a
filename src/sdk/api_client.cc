/*
 * Implements dravnApiClient's requests to the main API. Each method checks any id it puts into a
 * path with CheckPathValue, encodes its request as JSON, and passes method, path, body and the
 * expected success status to Call<T>, which reads the answer as T. New builds the underlying
 * client, sending the app id as a header on every request and logging under the "dravnApiClient"
 * component. isAuthenticated and clear report and drop that client's session. retrieveSigchain is
 * the one paged call: it joins the blocks of every page. The expected status is 201 for account
 * and message creation, 207 for addKey and 200 elsewhere.
 */
#include "sdk/api_client.h"

#include <map>
#include <string>
#include <tuple>
#include <utility>

#include "sdk/api_paging.h"
#include "sdk/api_path.h"
#include "utils/bytes.h"
#include "utils/json.h"

namespace voxil::sdk {
namespace {

// The body of addSigChainTransaction, keys in byte order.
struct sigChainTransactionBody {
  bool IntegrityCheck = false;
  BlockPtr TransactionData;
  // Pairs each member with the JSON key it is written under, in the order the encoder emits them.
  static constexpr auto kJsonFields = std::tuple{
      json::Field("IntegrityCheck", "integrity_check", &sigChainTransactionBody::IntegrityCheck),
      json::Field("TransactionData", "transaction_data",
                  &sigChainTransactionBody::TransactionData)};
};

}  // namespace

dravnApiClient dravnApiClient::New(std::string serviceURL, std::string appId,
                                   const Logger& logger) {
  return dravnApiClient(api_helper::NewApiClient(
      std::move(serviceURL), {api_helper::Header{std::string(kAppIdHeader), std::move(appId)}},
      logger.With("component", "dravnApiClient")));
}

bool dravnApiClient::isAuthenticated() const { return api_.HasSession(); }

void dravnApiClient::clear() { api_.ClearSession(); }

Result<createAccountResponse> dravnApiClient::createAccount(
    std::string_view encryptionPublicKey, std::string_view signingPublicKey,
    const createAccountAPIOptions& options) {
  // std::map keeps the keys sorted by byte, from additional_jwt to signing_pub_key.
  const std::map<std::string, std::string> body{
      {"additional_jwt", options.SignupJWT},
      {"device_name", options.DeviceName},
      {"display_name", options.DisplayName},
      {"encryption_pub_key", std::string(encryptionPublicKey)},
      {"signing_pub_key", std::string(signingPublicKey)},
  };
  // Account creation succeeds with 201, not 200.
  VOXIL_ASSIGN_OR_RETURN(
      auto answer, Call<createAccountResponse>("POST", "/api/user/", json::EncodeJson(body), 201));
  return answer;
}

Result<loginResponse> dravnApiClient::login(std::string_view userId, std::string_view deviceId,
                                            std::string_view signedChallenge) {
  // The device id is sent twice, as both "device_id" and "key_id".
  const std::map<std::string, std::string> body{
      {"device_id", std::string(deviceId)},
      {"key_id", std::string(deviceId)},
      {"signed_challenge", std::string(signedChallenge)},
      {"uid", std::string(userId)},
  };
  VOXIL_ASSIGN_OR_RETURN(
      auto answer, Call<loginResponse>("POST", "/api/user/login/", json::EncodeJson(body), 200));
  return answer;
}

// The challenge request carries an empty JSON object as its body.
Result<getChallengeResponse> dravnApiClient::getChallenge() {
  VOXIL_ASSIGN_OR_RETURN(
      auto answer, Call<getChallengeResponse>("POST", "/api/user/create_challenge/", "{}", 200));
  return answer;
}

Result<statusResponse> dravnApiClient::heartbeat(const emptyInterface&) {
  VOXIL_ASSIGN_OR_RETURN(auto answer, Call<statusResponse>("GET", "/api/user/heartbeat/", "", 200));
  return answer;
}

Result<pushJWTResponse> dravnApiClient::pushJWT(const pushJWTRequest& request) {
  VOXIL_ASSIGN_OR_RETURN(auto answer, Call<pushJWTResponse>("POST", "/api/user/push_jwt/",
                                                            json::EncodeJson(request), 200));
  return answer;
}

Result<searchResponse> dravnApiClient::search(const searchRequest& request) {
  VOXIL_ASSIGN_OR_RETURN(auto answer, Call<searchResponse>("POST", "/api/user/search/",
                                                           json::EncodeJson(request), 200));
  return answer;
}

Result<addSigChainTransactionResponse> dravnApiClient::addSigChainTransaction(
    const addSigChainTransactionRequest& request) {
  // The request is copied into the local body type so that its keys come from kJsonFields.
  sigChainTransactionBody body{request.IntegrityCheck, request.TransactionData};
  VOXIL_ASSIGN_OR_RETURN(
      auto answer, Call<addSigChainTransactionResponse>("POST", "/api/sigchain/add_transaction/",
                                                        json::EncodeJson(body), 200));
  return answer;
}

Result<retrieveSigchainResponse> dravnApiClient::retrieveSigchain(
    const retrieveSigchainRequest& request) {
  // The user id goes into the path, so it is checked before any request is made.
  VOXIL_TRY(CheckPathValue(request.UserId));
  const std::string prefix = "/api/sigchain/" + request.UserId + "/?page=";
  // With FromTransaction 0 the "from" parameter is left out, so paging starts from the beginning.
  // With 5, every page path ends in "&from=5".
  const std::string suffix = request.FromTransaction != 0
                                 ? "&from=" + std::to_string(request.FromTransaction)
                                 : std::string();
  retrieveSigchainResponse out;
  // The first function fetches a given page and the second receives each page read. Blocks are
  // appended in the order the pages arrive.
  VOXIL_TRY(ForEachPage(
      [&](int64_t page) {
        return CallPage<retrieveSigchainApiResponse>(PagePath(prefix, page, suffix));
      },
      [&](retrieveSigchainApiResponse&& page) {
        // Only the Transaction of each wrapped entry is kept, moved out of the page.
        for (wrappedBlock& entry : page.Results) out.Blocks.push_back(std::move(entry.Transaction));
      }));
  return out;
}

Result<checkUsersResponse> dravnApiClient::checkUsers(const checkUsersRequest& request) {
  VOXIL_ASSIGN_OR_RETURN(auto answer, Call<checkUsersResponse>("POST", "/api/sigchain/check_users/",
                                                               json::EncodeJson(request), 200));
  return answer;
}

Result<addDeviceResponse> dravnApiClient::addDevice(const addDeviceRequest& request) {
  VOXIL_ASSIGN_OR_RETURN(auto answer, Call<addDeviceResponse>("POST", "/api/device/add_device/",
                                                              json::EncodeJson(request), 200));
  return answer;
}

Result<validateDeviceResponse> dravnApiClient::validateDevice(
    const validateDeviceRequest& request) {
  VOXIL_TRY(CheckPathValue(request.DeviceId));
  VOXIL_ASSIGN_OR_RETURN(
      auto answer, Call<validateDeviceResponse>(
                       "POST", "/api/device/" + request.DeviceId + "/validate_pending_device/",
                       json::EncodeJson(request), 200));
  return answer;
}

Result<renewKeysResponse> dravnApiClient::renewKeys(const renewKeysRequest& request) {
  VOXIL_TRY(CheckPathValue(request.DeviceId));
  VOXIL_ASSIGN_OR_RETURN(
      auto answer, Call<renewKeysResponse>("POST", "/api/device/" + request.DeviceId + "/renew/",
                                           json::EncodeJson(request), 200));
  return answer;
}

Result<createMessageResponse> dravnApiClient::createMessage(const createMessageRequest& request) {
  VOXIL_ASSIGN_OR_RETURN(auto answer, Call<createMessageResponse>("POST", "/api/message/",
                                                                  json::EncodeJson(request), 201));
  return answer;
}

Result<retrieveMessageResponse> dravnApiClient::retrieveMessage(
    const retrieveMessageRequest& request) {
  VOXIL_TRY(CheckPathValue(request.Id));
  VOXIL_ASSIGN_OR_RETURN(auto answer, Call<retrieveMessageResponse>(
                                          "GET", "/api/message/" + request.Id + "/", "", 200));
  return answer;
}

Result<AddKeysMultiStatusResponse> dravnApiClient::addKey(const addKeysRequest& request) {
  // This call expects the 207 multi-status answer, so a request without MultiStatus is refused
  // before its id is checked or anything is sent.
  if (!request.MultiStatus) return Error::Plain("Must set MultiStatus to true").Wrap();
  VOXIL_TRY(CheckPathValue(request.Id));
  VOXIL_ASSIGN_OR_RETURN(auto answer, Call<AddKeysMultiStatusResponse>(
                                          "POST", "/api/message/" + request.Id + "/add_key/",
                                          json::EncodeJson(request), 207));
  return answer;
}

Result<RevokeRecipientsResponse> dravnApiClient::revokeRecipients(
    const revokeRecipientsRequest& request) {
  // The message id is checked before it goes into the revoke path.
  VOXIL_TRY(CheckPathValue(request.MessageId));
  VOXIL_ASSIGN_OR_RETURN(auto answer, Call<RevokeRecipientsResponse>(
                                          "POST", "/api/message/" + request.MessageId + "/revoke/",
                                          json::EncodeJson(request), 200));
  return answer;
}

}  // namespace voxil::sdk
