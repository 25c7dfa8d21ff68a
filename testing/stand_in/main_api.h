// The stand-in main API service: every endpoint the library's main API client calls, served
// on the stand-in harness (`Server`) and kept in memory, refusing what the real service
// refuses. Tests start one per test (it serves from construction), point the library at
// BaseURL() and read back what the library did through the controls below.
//
// The service reads and writes JSON on its own (nlohmann), independently of the library's
// codec, so that it checks what the client really sends. It verifies login signatures with
// the device's signing key and every appended signature-chain block with the library's
// chain verifier, as the real service does.
//
//   MainApiService api("00000000-0000-4000-8000-000000000001");
//   ... library with service URL api.BaseURL() and that application id ...
//   api.ExpireSessions();                 // the next call must log in again
//   api.SetPageSize(2);                   // listings answer in pages of two
//   api.Server().InjectFault("GET", "/api/user/heartbeat/", Fault::Status(500, "{}"));
//
// Choices made where the service is left open are in README.md beside this file.
#ifndef VOXIL_TESTING_STAND_IN_MAIN_API_H_
#define VOXIL_TESTING_STAND_IN_MAIN_API_H_

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "asymkey/public_key.h"
#include "sdk/sigchain/sigchain.h"
#include "stand_in/server.h"

namespace voxil::testing {

// Device states as the service names them.
inline constexpr std::string_view kDeviceActive = "A";
inline constexpr std::string_view kDevicePending = "P";
inline constexpr std::string_view kDeviceRevoked = "R";

// Read-only views of the service's state, for assertions.
struct DeviceView {
  std::string id;
  std::string userId;
  std::string name;
  std::string state;  // kDeviceActive, kDevicePending or kDeviceRevoked
  std::string encryptionKeyHash;
  std::string signingKeyHash;
  bool provisioned = false;  // whether missing keys may be listed for it
};

struct UserView {
  std::string id;
  std::string displayName;
  bool isGroup = false;
  std::vector<std::string> deviceIds;  // in creation order
  size_t chainLength = 0;
  std::string lastHash;  // of the chain's last block; empty for an empty chain
};

struct MessageView {
  std::string id;
  std::string owner;
  std::string metaData;
  std::set<std::string> recipients;  // user and group ids that were given copies
  // Device id -> the copy made for it.
  std::map<std::string, std::string> copies;
};

struct GroupMemberView {
  std::string id;
  bool isAdmin = false;
};

struct GroupView {
  std::string id;
  std::string deviceId;
  bool initialized = false;
  std::vector<GroupMemberView> members;    // in the service's order
  std::vector<std::string> keyMessageIds;  // the messages carrying each key pair, oldest first
};

struct ConnectorView {
  std::string id;
  std::string owner;
  std::string type;
  std::string value;
  std::string state;           // "PE" pending, "VO" validated
  std::string validationCode;  // the code the owner must send back; empty once validated
};

class MainApiService {
 public:
  // Serves at once on 127.0.0.1:`port` (0: a port chosen by the system) for the application
  // `appId`: every request must carry it in "X-VOXIL-APP-ID".
  explicit MainApiService(std::string appId, int port = 0);
  ~MainApiService();
  MainApiService(const MainApiService&) = delete;
  MainApiService& operator=(const MainApiService&) = delete;

  // "http://127.0.0.1:<port>" (no trailing slash).
  std::string BaseURL() const { return server_.BaseURL(); }
  const std::string& AppId() const { return appId_; }
  // The harness underneath: faults per route, recorded requests, Stop().
  testing::Server& Server() { return server_; }

  // ---- controls ----

  // Forgets every session: the next call of every client is refused with 403
  // "NOT_AUTHENTICATED" until it logs in again.
  void ExpireSessions();
  // Entries per page of every paged listing (at least 1; default 100).
  void SetPageSize(int64_t size);
  // Lets the missing keys of `deviceId` be listed without waiting; false for an unknown device.
  bool MarkProvisioned(std::string_view deviceId);
  // Forgets every session-key copy held for `deviceId`, so that it lacks those sessions again;
  // the number of copies dropped.
  size_t DropCopies(std::string_view deviceId);
  // The service's own unsigned revocation of a device, appended to its owner's chain; the
  // device can no longer log in. False when the device is unknown or not active.
  bool RevokeDevice(std::string_view deviceId);
  // Marks the user's team disabled, as searches then report it.
  bool DisableUserTeam(std::string_view userId);
  // Connector verification then answers only the validated connectors it holds, in the order
  // it stores them (as a database query would), an e-mail address matching in any ASCII
  // case and answered as stored. By default it answers one entry per asked connector, in the
  // asked order, with an empty owner when the connector is unknown.
  void SetVerifyAnswersFromStore(bool on);
  // Connector verification (one entry per asked connector, in the asked order) then finds a
  // validated connector by its value in any ASCII case, an e-mail address also by the bare
  // address of a display-name form ("Bob <bob@example.com>"), and answers the value as
  // stored rather than as asked, as a service that normalises what it looks up would.
  void SetVerifyAnswersStoredSpelling(bool on);
  // Puts a connector in `state`: the service knows states beyond "PE" and "VO". False when
  // the connector is unknown.
  bool SetConnectorState(std::string_view id, std::string state);
  // Sets the state a device is listed with ("A", "P", "R") without touching any chain: a
  // service whose device list and chains disagree. False for an unknown device.
  bool SetDeviceState(std::string_view deviceId, std::string_view state);
  // The next `times` well-formed uploads of missing keys (-1: every one; 0: none) are
  // answered 200 with both lists empty and store nothing: a service that accepts copies and
  // then keeps listing them as missing.
  void AcceptUploadsWithoutStoring(int times);

  // ---- views ----
  std::optional<UserView> User(std::string_view id) const;
  std::optional<DeviceView> Device(std::string_view id) const;
  std::optional<MessageView> Message(std::string_view id) const;
  std::optional<GroupView> Group(std::string_view id) const;
  std::optional<ConnectorView> Connector(std::string_view id) const;
  // The connectors of `owner`, oldest first.
  std::vector<ConnectorView> ConnectorsOf(std::string_view owner) const;
  // The user's chain blocks as the service stored them (JSON as received).
  std::vector<nlohmann::json> Chain(std::string_view id) const;
  // Challenges handed out and not used yet.
  size_t OpenChallenges() const;

  // ---- state (public for the handler files; tests use the views) ----
  struct DeviceRec {
    std::string id;
    std::string userId;
    std::string name;
    std::string state;
    std::shared_ptr<const asymkey::PublicKey> encryptionKey;
    std::shared_ptr<const asymkey::PublicKey> signingKey;
    std::string created;
    std::string updated;
    bool provisioned = false;
  };
  struct ChainEntry {
    nlohmann::json json;  // as received
    std::shared_ptr<const sdk::sigchain::Block> block;
    std::string created;
  };
  struct UserRec {
    std::string id;
    std::string displayName;
    bool isGroup = false;
    bool teamDisabled = false;
    std::vector<std::string> devices;
    std::vector<ChainEntry> chain;
    std::string created;
  };
  struct CopyRec {
    std::string token;
    std::string keyHash;
  };
  struct MessageRec {
    std::string id;
    std::string owner;
    std::string metaData;
    std::set<std::string> recipients;
    std::map<std::string, CopyRec> copies;  // by device id
    uint64_t order = 0;
  };
  struct GroupKeyRec {
    std::string created;
    std::string generatedBy;
    std::string messageId;
    std::string encryptedEncryptionKey;
    std::string encryptedSigningKey;
  };
  struct GroupRec {
    std::string id;
    std::string deviceId;
    bool initialized = false;
    std::vector<GroupMemberView> members;
    std::vector<GroupKeyRec> keys;
  };
  struct ConnectorRec {
    std::string id;
    std::string owner;
    std::string type;
    std::string value;
    std::string state;
    std::string code;
  };
  // The caller of a handler, from its session.
  struct Caller {
    std::string userId;
    std::string deviceId;
  };

 private:
  using Json = nlohmann::json;
  using Body = const Json&;
  // A handler of a route needing a logged-in caller.
  using AuthHandler = Response (MainApiService::*)(const RecordedRequest&, const Context&,
                                                   const Caller&, Body);
  using PublicHandler = Response (MainApiService::*)(const RecordedRequest&, const Context&, Body);

  void RegisterRoutes();
  void Public(std::string method, std::string pattern, PublicHandler handler);
  void Auth(std::string method, std::string pattern, AuthHandler handler);
  // The checks every request passes before its handler: the standard headers, the
  // application id, a JSON body where one is expected.
  std::optional<Response> CheckRequest(const RecordedRequest& request, Json* body) const;

  // ---- users, devices, login, chains (main_api_users.cc) ----
  Response CreateAccount(const RecordedRequest&, const Context&, Body);
  Response CreateChallenge(const RecordedRequest&, const Context&, Body);
  Response Login(const RecordedRequest&, const Context&, Body);
  Response Heartbeat(const RecordedRequest&, const Context&, const Caller&, Body);
  Response PushJwt(const RecordedRequest&, const Context&, const Caller&, Body);
  Response Search(const RecordedRequest&, const Context&, const Caller&, Body);
  Response AddTransaction(const RecordedRequest&, const Context&, const Caller&, Body);
  Response RetrieveSigchain(const RecordedRequest&, const Context&, const Caller&, Body);
  Response CheckUsers(const RecordedRequest&, const Context&, const Caller&, Body);
  Response AddDevice(const RecordedRequest&, const Context&, const Caller&, Body);
  Response ValidateDevice(const RecordedRequest&, const Context&, const Caller&, Body);
  Response RenewKeys(const RecordedRequest&, const Context&, const Caller&, Body);

  // ---- messages and missing keys (main_api_messages.cc) ----
  Response CreateMessage(const RecordedRequest&, const Context&, const Caller&, Body);
  Response RetrieveMessage(const RecordedRequest&, const Context&, const Caller&, Body);
  Response AddKey(const RecordedRequest&, const Context&, const Caller&, Body);
  Response Revoke(const RecordedRequest&, const Context&, const Caller&, Body);
  Response MissingKeys(const RecordedRequest&, const Context&, const Caller&, Body);
  Response AddMissingKeys(const RecordedRequest&, const Context&, const Caller&, Body);
  Response DevicesMissingKeys(const RecordedRequest&, const Context&, const Caller&, Body);

  // ---- connectors (main_api_connectors.cc) ----
  Response VerifyConnectors(const RecordedRequest&, const Context&, const Caller&, Body);
  Response AddConnector(const RecordedRequest&, const Context&, const Caller&, Body);
  Response ValidateConnector(const RecordedRequest&, const Context&, const Caller&, Body);
  Response RemoveConnector(const RecordedRequest&, const Context&, const Caller&, Body);
  Response ListConnectors(const RecordedRequest&, const Context&, const Caller&, Body);
  Response RetrieveConnector(const RecordedRequest&, const Context&, const Caller&, Body);

  // ---- groups (main_api_groups.cc) ----
  Response CreateGroup(const RecordedRequest&, const Context&, const Caller&, Body);
  Response InitGroupSigchain(const RecordedRequest&, const Context&, const Caller&, Body);
  Response ListGroupDevices(const RecordedRequest&, const Context&, const Caller&, Body);
  Response ListGroupMembers(const RecordedRequest&, const Context&, const Caller&, Body);
  Response AddGroupMembers(const RecordedRequest&, const Context&, const Caller&, Body);
  Response RemoveGroupMembers(const RecordedRequest&, const Context&, const Caller&, Body);
  Response SetGroupAdmins(const RecordedRequest&, const Context&, const Caller&, Body);
  Response RenewGroupKey(const RecordedRequest&, const Context&, const Caller&, Body);

 public:
  // ---- shared helpers of the handler files (state locked by the caller) ----

  // Appends `blockJson` to the chain of `userId` after checking its position, its previous
  // hash and the whole chain under the library's rules. An error answer when refused.
  std::optional<Response> AppendBlock(UserRec& user, const Json& blockJson,
                                      std::shared_ptr<const sdk::sigchain::Block>* parsed);
  // The device record as the service describes it ("serializedDevice").
  Json DeviceJson(const DeviceRec& device, bool withName) const;
  Json ConnectorJson(const ConnectorRec& c) const;
  // Creates a message owned by `owner` holding `copies`; its id.
  std::string NewMessage(const std::string& owner, std::string metaData);
  // Adds the copy of `deviceId` to `message` and its owner to the recipients.
  void AddCopy(MessageRec& message, const std::string& deviceId, CopyRec copy);
  // Whether `userId` is a member of group `groupId`.
  bool IsMember(const std::string& groupId, const std::string& userId) const;
  // One page of `total` entries: the [begin, end) range and the page count. False when the
  // page does not exist.
  bool PageRange(const RecordedRequest& request, size_t total, size_t* begin, size_t* end,
                 int64_t* pages, Response* error) const;

  UserRec* FindUser(std::string_view id);
  DeviceRec* FindDevice(std::string_view id);
  MessageRec* FindMessage(std::string_view id);
  GroupRec* FindGroup(std::string_view id);
  ConnectorRec* FindConnector(std::string_view id);

  static std::string Now();  // RFC 3339, UTC, whole seconds
  static std::string NewId();

 private:
  std::string appId_;
  // Guards every field below; held around each handler and each control.
  mutable std::mutex mu_;
  std::map<std::string, UserRec, std::less<>> users_;
  std::map<std::string, DeviceRec, std::less<>> devices_;
  std::map<std::string, MessageRec, std::less<>> messages_;
  std::map<std::string, GroupRec, std::less<>> groups_;
  std::map<std::string, ConnectorRec, std::less<>> connectors_;
  std::vector<std::string> connectorOrder_;
  // Anonymous session id -> the login challenge handed to it, usable once.
  std::map<std::string, std::string, std::less<>> challenges_;
  // New account's device id -> the challenge handed out with the account, usable once. The
  // account answer carries no session, so this challenge is bound to the device instead.
  std::map<std::string, std::string, std::less<>> accountChallenges_;
  // Session id -> the logged-in device; sessions without an entry are anonymous.
  std::map<std::string, Caller, std::less<>> logins_;
  std::string teamId_;
  int64_t pageSize_ = 100;
  uint64_t messageCounter_ = 0;
  bool verifyFromStore_ = false;
  bool verifyStoredSpelling_ = false;
  int uploadsNotStored_ = 0;  // see AcceptUploadsWithoutStoring

  // Last: serves at once, with everything above ready, and stops first on destruction.
  testing::Server server_;
};

// The error answer for a user the service does not know: 404 with exactly this body.
Response UnknownUser();
// A query parameter of `query` ("a=1&b=2"), or nullopt when absent.
std::optional<std::string> QueryParam(std::string_view query, std::string_view name);
// Parses a block's JSON form; nullopt when it is not a well-formed block.
std::optional<sdk::sigchain::Block> ParseBlock(const nlohmann::json& j);
// One session-key copy of a request body.
struct CopyIn {
  std::string deviceId;
  std::string keyHash;
  std::string token;
};
// The copies of a body's list under `key` ({"created_for_key", "created_for_key_hash", and
// the copy under `tokenKey`}); false when the list is malformed. An absent or null list is
// empty.
bool ReadCopies(const nlohmann::json& body, const char* key, const char* tokenKey,
                std::vector<CopyIn>* out);
// Decodes a base64 SubjectPublicKeyInfo; null when it is not one.
std::shared_ptr<const asymkey::PublicKey> DecodeKey(const nlohmann::json& j);

}  // namespace voxil::testing

#endif  // VOXIL_TESTING_STAND_IN_MAIN_API_H_
