// The main API client's answer records: arbitrary bytes decoded as every answer the client
// reads. What decodes encodes to JSON that decodes again to a record with the same text, and
// a failed decoding leaves nothing behind (no crash, no leak, no runaway allocation).
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "api_helper/api_client.h"
#include "fuzz/fuzz_common.h"
#include "sdk/api_connector_records.h"
#include "sdk/api_group_records.h"
#include "sdk/api_missing_key_records.h"
#include "sdk/api_records.h"
#include "utils/json.h"

namespace {

namespace json = voxil::json;
namespace sdk = voxil::sdk;

template <class T>
void Check(std::string_view in) {
  auto first = json::DecodeJson<T>(in);
  if (!first.ok()) return;
  const std::string t1 = json::EncodeJson(*first);
  VOXIL_FUZZ_CHECK(!nlohmann::json::parse(t1, nullptr, false).is_discarded());
  auto second = json::DecodeJson<T>(t1);
  VOXIL_FUZZ_CHECK(second.ok());
  VOXIL_FUZZ_CHECK(json::EncodeJson(*second) == t1);
}

template <class... T>
void CheckAll(std::string_view in) {
  (Check<T>(in), ...);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  voxil::fuzz::Init();
  std::string_view in(reinterpret_cast<const char*>(data), size);
  CheckAll<voxil::api_helper::serverError, sdk::statusResponse, sdk::createAccountResponse,
           sdk::loginResponse, sdk::getChallengeResponse, sdk::pushJWTResponse, sdk::searchResponse,
           sdk::addSigChainTransactionResponse, sdk::retrieveSigchainApiResponse,
           sdk::checkUsersResponse, sdk::addDeviceResponse, sdk::validateDeviceResponse,
           sdk::renewKeysResponse, sdk::createMessageResponse, sdk::retrieveMessageResponse,
           sdk::AddKeysMultiStatusResponse, sdk::RevokeRecipientsResponse,
           sdk::apiVerifyConnectorResponse, sdk::addConnectorResponse, sdk::connectorStatusResponse,
           sdk::listConnectorsResponse, sdk::createGroupResponse, sdk::listGroupDevicesAPIResponse,
           sdk::listGroupMembersAPIResponse, sdk::renewGroupKeyResponse,
           sdk::missingMessageKeysApiResponse, sdk::addMissingKeysResponse,
           sdk::devicesMissingKeysApiResponse>(in);
  return 0;
}
