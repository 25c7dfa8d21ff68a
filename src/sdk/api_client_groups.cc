// The connector, group and missing-key endpoints of dravnApiClient.
#include <string>
#include <utility>

#include "sdk/api_client.h"
#include "sdk/api_paging.h"
#include "sdk/api_path.h"
#include "utils/json.h"

namespace voxil::sdk {
namespace {

// Page `page` of the missing keys of `listing`'s device (its id already checked).
std::string MissingKeysPath(const missingMessageKeyRequest& listing, int64_t page) {
  // Builds the target of one missing-keys page and always sends the provisioning flag, as true or
  // false. For device "d1", page 1 and the flag set, the target is
  // "/api/device/d1/missing_encrypted_message_keys/?page=1&error_if_not_provisioned=true".
  return PagePath(
      "/api/device/" + listing.DeviceId + "/missing_encrypted_message_keys/?page=", page,
      listing.ErrorIfNotProvisioned ? "&error_if_not_provisioned=true"
                                    : "&error_if_not_provisioned=false");
}

}  // namespace

// Decodes into the API's own record, then copies each found connector's VoxilId, Type and Value
// into a common_models::Connector, keeping the service's order. The strings are moved because the
// decoded answer is a local that ends on return.
Result<verifyConnectorResponse> dravnApiClient::verifyConnector(
    const verifyConnectorRequest& request) {
  VOXIL_ASSIGN_OR_RETURN(auto answer,
                         Call<apiVerifyConnectorResponse>("POST", "/api/trustedconnector/verify/",
                                                          json::EncodeJson(request), 200));
  verifyConnectorResponse out;
  // The count is known from the decoded answer, so one allocation holds all results.
  out.Results.reserve(answer.Results.size());
  for (apiVerifyConnectorResponseConnector& found : answer.Results) {
    common_models::Connector c;
    c.VoxilId = std::move(found.VoxilId);
    c.Type = std::move(found.Type);
    c.Value = std::move(found.Value);
    out.Results.push_back(std::move(c));
  }
  return out;
}

// The body is the request as JSON. Per the request tests, an unset pre-validation token is left
// out, while an empty one still sends its three members.
Result<addConnectorResponse> dravnApiClient::addConnector(const addConnectorRequest& request) {
  VOXIL_ASSIGN_OR_RETURN(auto answer,
                         Call<addConnectorResponse>("POST", "/api/trustedconnector/add/",
                                                    json::EncodeJson(request), 200));
  return answer;
}

Result<validateConnectorResponse> dravnApiClient::validateConnector(
    const validateConnectorRequest& request) {
  // The id is spliced into the path unescaped, so it is checked first; a refused id fails here and
  // no request is sent.
  VOXIL_TRY(CheckPathValue(request.ConnectorId));
  VOXIL_ASSIGN_OR_RETURN(auto answer,
                         Call<validateConnectorResponse>(
                             "POST", "/api/trustedconnector/" + request.ConnectorId + "/validate/",
                             json::EncodeJson(request), 200));
  return answer;
}

Result<removeConnectorResponse> dravnApiClient::removeConnector(
    const removeConnectorRequest& request) {
  VOXIL_TRY(CheckPathValue(request.ConnectorId));
  // Removal is a GET with an empty body, and the request's only use is the id in the path.
  VOXIL_ASSIGN_OR_RETURN(
      auto answer,
      Call<removeConnectorResponse>(
          "GET", "/api/trustedconnector/" + request.ConnectorId + "/remove/", "", 200));
  return answer;
}

// The argument is unused; the listing takes no parameters.
Result<listConnectorsResponse> dravnApiClient::listConnectors(const emptyInterface&) {
  VOXIL_ASSIGN_OR_RETURN(
      auto answer, Call<listConnectorsResponse>("GET", "/api/trustedconnector/list/", "", 200));
  return answer;
}

Result<retrieveConnectorResponse> dravnApiClient::retrieveConnector(
    const retrieveConnectorRequest& request) {
  VOXIL_TRY(CheckPathValue(request.ConnectorId));
  VOXIL_ASSIGN_OR_RETURN(auto answer,
                         Call<retrieveConnectorResponse>(
                             "GET", "/api/trustedconnector/" + request.ConnectorId + "/", "", 200));
  return answer;
}

Result<createGroupResponse> dravnApiClient::createGroup(const createGroupRequest& request) {
  VOXIL_ASSIGN_OR_RETURN(auto answer, Call<createGroupResponse>("POST", "/api/group/",
                                                                json::EncodeJson(request), 200));
  return answer;
}

Result<statusResponse> dravnApiClient::initGroupSigchain(const initGroupSigchainRequest& request) {
  // Checked before the path is built; the group id travels only in the path, and the transaction
  // blocks go in the body.
  VOXIL_TRY(CheckPathValue(request.GroupId));
  VOXIL_ASSIGN_OR_RETURN(
      auto answer, Call<statusResponse>("POST", "/api/group/" + request.GroupId + "/init_sigchain/",
                                        json::EncodeJson(request), 200));
  return answer;
}

Result<listGroupDevicesResponse> dravnApiClient::listGroupDevices(
    const listGroupDevicesRequest& request) {
  VOXIL_TRY(CheckPathValue(request.GroupId));
  // AfterMessage is checked too because it lands in the query, where "&" or "#" would change the
  // request. An empty value passes the check and drops the after_message parameter.
  VOXIL_TRY(CheckPathValue(request.AfterMessage));
  const std::string prefix = "/api/group/" + request.GroupId + "/groupdevices/?page=";
  const std::string suffix =
      request.AfterMessage.empty() ? std::string() : "&after_message=" + request.AfterMessage;
  listGroupDevicesResponse out;
  // Pages are fetched from page 1, and each page's results are appended in order. An error on any
  // page returns at once and drops what was gathered, so the caller gets every page or nothing.
  VOXIL_TRY(ForEachPage(
      [&](int64_t page) {
        return CallPage<listGroupDevicesAPIResponse>(PagePath(prefix, page, suffix));
      },
      [&](listGroupDevicesAPIResponse&& page) {
        for (groupDeviceKey& key : page.Results) out.DeviceKeys.push_back(std::move(key));
      }));
  return out;
}

Result<listGroupMembersResponse> dravnApiClient::listGroupMembers(
    const listGroupMembersRequest& request) {
  VOXIL_TRY(CheckPathValue(request.GroupId));
  const std::string prefix = "/api/group/" + request.GroupId + "/members/?page=";
  listGroupMembersResponse out;
  VOXIL_TRY(ForEachPage(
      [&](int64_t page) {
        // No suffix: members are listed without extra query parameters.
        return CallPage<listGroupMembersAPIResponse>(PagePath(prefix, page, ""));
      },
      [&](listGroupMembersAPIResponse&& page) {
        for (apiGroupMember& m : page.Results) out.GroupMember.push_back(std::move(m));
      }));
  return out;
}

Result<statusResponse> dravnApiClient::addGroupMembers(const addGroupMembersRequest& request) {
  VOXIL_TRY(CheckPathValue(request.GroupId));
  VOXIL_ASSIGN_OR_RETURN(auto answer,
                         Call<statusResponse>("POST", "/api/group/" + request.GroupId + "/members/",
                                              json::EncodeJson(request), 200));
  return answer;
}

Result<statusResponse> dravnApiClient::removeGroupMembers(
    const removeGroupMembersRequest& request) {
  VOXIL_TRY(CheckPathValue(request.GroupId));
  // A DELETE that still carries a JSON body; as with any non-GET, the request carries a
  // Content-Length.
  VOXIL_ASSIGN_OR_RETURN(
      auto answer, Call<statusResponse>("DELETE", "/api/group/" + request.GroupId + "/members/",
                                        json::EncodeJson(request), 200));
  return answer;
}

Result<statusResponse> dravnApiClient::setGroupAdmins(const setGroupAdminsRequest& request) {
  VOXIL_TRY(CheckPathValue(request.GroupId));
  // Admin changes use PATCH on the same members route that add uses with POST and remove uses with
  // DELETE.
  VOXIL_ASSIGN_OR_RETURN(
      auto answer, Call<statusResponse>("PATCH", "/api/group/" + request.GroupId + "/members/",
                                        json::EncodeJson(request), 200));
  return answer;
}

Result<renewGroupKeyResponse> dravnApiClient::renewGroupKey(const renewGroupKeyRequest& request) {
  VOXIL_TRY(CheckPathValue(request.GroupId));
  VOXIL_ASSIGN_OR_RETURN(
      auto answer, Call<renewGroupKeyResponse>("POST", "/api/group/" + request.GroupId + "/renew/",
                                               json::EncodeJson(request), 200));
  return answer;
}

Result<missingMessageKeyResponse> dravnApiClient::missingMessageKeys(
    const missingMessageKeyRequest& request) {
  // MaxResults is never sent: it only decides whether another page is fetched, so the last
  // page comes back whole.
  VOXIL_TRY(CheckPathValue(request.DeviceId));
  missingMessageKeyResponse out;
  VOXIL_TRY(ForEachPage(
      [&](int64_t page) {
        return CallPage<missingMessageKeysApiResponse>(MissingKeysPath(request, page));
      },
      [&](missingMessageKeysApiResponse&& page) {
        for (missingMessageKey& key : page.Data) out.MissingMessageKey.push_back(std::move(key));
        // Returning false asks for no further page. With MaxResults 10, a first page of 6 keys
        // gives 10 > 6, so another page is fetched; a second page of 7 gives 10 > 13, false, so 13
        // keys come back. MaxResults 0 or below stops after the first page.
        return request.MaxResults > static_cast<int64_t>(out.MissingMessageKey.size());
      }));
  return out;
}

Result<FetchedPage<missingMessageKeysApiResponse>> dravnApiClient::missingMessageKeysPage(
    const missingMessageKeyPageRequest& request) {
  VOXIL_TRY(CheckPathValue(request.Listing.DeviceId));
  // A single page chosen by the caller, with no MaxResults logic. The id inside Listing is checked
  // here because MissingKeysPath does not check it.
  return CallPage<missingMessageKeysApiResponse>(MissingKeysPath(request.Listing, request.Page));
}

Result<addMissingKeysResponse> dravnApiClient::addMissingKeys(
    const addMissingKeysRequest& request) {
  VOXIL_TRY(CheckPathValue(request.DeviceId));
  VOXIL_ASSIGN_OR_RETURN(
      auto answer, Call<addMissingKeysResponse>(
                       "POST", "/api/device/" + request.DeviceId + "/add_encrypted_message_keys/",
                       json::EncodeJson(request), 200));
  return answer;
}

Result<devicesMissingKeysApiResponse> dravnApiClient::devicesMissingKeys(const emptyInterface&) {
  VOXIL_ASSIGN_OR_RETURN(auto answer, Call<devicesMissingKeysApiResponse>(
                                          "GET", "/api/device/devices_missing_keys/", "", 200));
  return answer;
}

}  // namespace voxil::sdk
