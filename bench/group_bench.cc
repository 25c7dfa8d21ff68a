// Group creation: with new keys against key generation (for the reader), and with
// pre-generated keys against the bare requests, signatures and sealing it needs.
//
// INFO group_create_vs_keygen: the slower of two 2048-bit key generations run one after the
// other, over the wall time of a whole CreateGroup with three members (key pair, message key
// and encrypted private keys, the members' refresh and copies, the group request, both chain
// blocks, the chain request, local records) against the local stand-in service. Generating
// the two keys side by side, creation costs about its slowest key plus the rest (near 1.0);
// generating them one after the other would give about 0.6. Key generation times vary a lot
// from one key to the next, so the two sides alternate round by round (which goes first
// alternates too) and the figure is taken from the medians of the rounds; our few
// milliseconds are inside that noise.
//
// RATIO group_create_pregenerated: CreateGroup of three members (their contacts known) with a
// pre-generated 2048-bit key pair over the same work made directly with libcurl, OpenSSL and
// zlib on one kept-alive connection with the creator's session: a fresh 64-byte message key;
// the members' contact check (one request, the answer searched for each member's last block
// hash); the message key's copy for each member's device (RSA-OAEP of CRC-32 and the key,
// base64); both private keys sealed under the message key (AES-256-CBC and HMAC-SHA-256 of
// their PKCS#8 DER, base64); the group request; the creation and members blocks (canonical
// text, SHA-256, RSA-PSS signature) written in the form ours sends; the chain request. Both
// sides use the same key pair for every group. Before timing, one creation of each side is
// recorded by the stand-in and compared (bare::CheckSameRequests): the same requests in the
// same order, to the same paths (the new group's id masked), with the same headers and values
// (the session's excepted), the contact check byte for byte and the others of the same length.
#include <benchmark/benchmark.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bare_requests.h"
#include "bench_instances.h"
#include "keygen_timing.h"
#include "sdk/account.h"
#include "sdk/api_client.h"
#include "sdk/groups.h"
#include "stand_in/main_api.h"

namespace {

namespace sdk = voxil::sdk;
namespace bench = voxil::bench;
namespace bare = voxil::bench::bare;

constexpr int kBits = 2048;
constexpr int kRounds = 21;

// Our side: one whole group creation by `self` for the three members.
double CreateOneGroup(sdk::State& self, const std::vector<std::string>& members) {
  auto start = bench::SteadyClock::now();
  auto made = sdk::CreateGroup(self, "bench", members, {members.front()}, std::nullopt);
  auto end = bench::SteadyClock::now();
  if (!made.ok()) bench::Die(made.error().Text());
  return bench::Seconds(end - start);
}

void BM_GroupCreateVsKeygen(benchmark::State& bm) {
  bench::UnsetProxies();
  voxil::testing::MainApiService api(bench::kBenchAppId);
  // Three members with accounts (made untimed).
  std::vector<std::shared_ptr<sdk::State>> accounts;
  std::vector<std::string> members;
  for (int i = 0; i < 3; ++i) {
    accounts.push_back(bench::NewBenchInstance(api, kBits));
    members.push_back(bench::CreateBenchAccount(*accounts.back()));
  }
  sdk::State& self = *accounts.front();
  CreateOneGroup(self, members);  // warms the connection pool and the members' contacts
  bench::CompareWithKeygen(bm, "group_create_vs_keygen", kBits, kRounds,
                           [&] { return CreateOneGroup(self, members); });
  for (auto& a : accounts) {
    if (!a->Close().ok()) bench::Die("close failed");
  }
}
BENCHMARK(BM_GroupCreateVsKeygen)->Iterations(1)->Repetitions(1)->Unit(benchmark::kMillisecond);

// ---- with pre-generated keys ----

sdk::PrivateKeyPtr NewKey() {
  auto key = voxil::asymkey::Generate(kBits);
  if (!key.ok()) bench::Die("key generation failed");
  return *key;
}

struct Pregenerated {
  voxil::testing::MainApiService api{bench::kBenchAppId};
  std::vector<std::shared_ptr<sdk::State>> accounts;
  std::vector<std::string> members;
  sdk::PreGeneratedKeys keys;
  // The bare side's view: the group keys' DER (public and PKCS#8) and public key hashes, kept
  // with the keys as ours keeps them; each member's last block hash and device, as the
  // creator's store holds them.
  voxil::Bytes encryptionDer, signingDer;
  std::string encryptionHash, signingHash;
  voxil::SecureBytes encryptionPkcs8, signingPkcs8;
  std::vector<std::string> unchanged;
  std::vector<std::shared_ptr<const sdk::device>> devices;
  std::unique_ptr<bare::Client> client;

  Pregenerated() {
    bench::UnsetProxies();
    const sdk::PrivateKeyPtr accountSigning = NewKey();
    for (int i = 0; i < 3; ++i) {
      accounts.push_back(bench::NewBenchInstance(api, kBits));
      members.push_back(bench::CreateBenchAccount(*accounts.back(),
                                                  sdk::PreGeneratedKeys{NewKey(), accountSigning}));
    }
    keys = {NewKey(), NewKey()};
    sdk::State& self = *accounts.front();
    // Warms the connection pool and makes the members known to the creator.
    if (!sdk::CreateGroup(self, "bench", members, {members.front()}, keys).ok()) {
      bench::Die("warm-up group refused");
    }
    encryptionDer = keys.EncryptionKey->Public()->Encode();
    signingDer = keys.SigningKey->Public()->Encode();
    encryptionHash = Hash(encryptionDer);
    signingHash = Hash(signingDer);
    encryptionPkcs8 = keys.EncryptionKey->Encode();
    signingPkcs8 = keys.SigningKey->Encode();
    for (const std::string& id : members) {
      auto c = self.storage.contacts.get(id);
      if (!c || c->Devices.size() != 1) bench::Die("member contact missing");
      unchanged.push_back("\"" + id + "\":\"" + c->Sigchain.Blocks.back()->Signature.Hash + "\"");
      devices.push_back(c->Devices.front());
    }
    auto& ours = dynamic_cast<sdk::dravnApiClient&>(self.apiClient());
    client = std::make_unique<bare::Client>(api.BaseURL());
    client->SetSession(ours.Helper().SessionId(), ours.Helper().CSRFToken());
  }

  static std::string Hash(const voxil::Bytes& der) {
    uint8_t digest[SHA256_DIGEST_LENGTH];
    SHA256(der.data(), der.size(), digest);
    return bare::Base64(digest, sizeof digest);
  }
};

Pregenerated& Shared() {
  static Pregenerated* p = new Pregenerated();  // lives to the end of the process
  return *p;
}

// `data` sealed under the message key, in base64.
std::string SealB64(const uint8_t* messageKey, const voxil::SecureBytes& data) {
  std::vector<uint8_t> sealed(data.size() + 64);
  const size_t n = bare::Seal(messageKey, data.data(), data.size(), sealed.data());
  return bare::Base64(sealed.data(), n);
}

// The bare group creation; false when a request fails or an answer lacks what it needs.
bool BareCreateGroup(Pregenerated& p) {
  bare::Client& c = *p.client;
  uint8_t messageKey[64];
  if (RAND_bytes(messageKey, sizeof messageKey) != 1) bench::Die("RAND_bytes");

  // The members' contact check.
  std::string body = R"({"users":)";
  bare::List(body, p.members, false);
  body += '}';
  if (!c.Post("/api/sigchain/check_users/", body, 200)) return false;
  for (const std::string& needle : p.unchanged) {
    if (c.Answer().find(needle) == std::string::npos) return false;
  }

  // The message key's copies for the members' devices.
  uint8_t clear[68];
  bare::CopyClearText(messageKey, clear);
  std::string copies = "[";
  for (const auto& d : p.devices) {
    if (copies.size() > 1) copies += ',';
    copies += R"({"created_for_key":")" + d->Id + R"(","created_for_key_hash":")" +
              d->EncryptionKey->GetHash() + R"(","encrypted_message_key":")" +
              bare::OaepCopy(d->EncryptionKey->pkey(), clear, sizeof clear) + "\"}";
  }
  copies += ']';
  OPENSSL_cleanse(clear, sizeof clear);

  // The group request.
  const std::string signingB64 = bare::Base64(p.signingDer.data(), p.signingDer.size());
  body = R"({"group_name":"bench","encrypt_pubkey":")" +
         bare::Base64(p.encryptionDer.data(), p.encryptionDer.size()) + R"(","signing_pubkey":")" +
         signingB64 + R"(","encrypted_encryption_privkey":")" +
         SealB64(messageKey, p.encryptionPkcs8) + R"(","encrypted_signing_privkey":")" +
         SealB64(messageKey, p.signingPkcs8) + R"(","members":)";
  OPENSSL_cleanse(messageKey, sizeof messageKey);
  bare::List(body, p.members, false);
  body += R"(,"admins":)";
  bare::List(body, {p.members.front()}, false);
  body += R"(,"message_keys":)" + copies + "}";
  if (!c.Post("/api/group/", body, 200)) return false;
  const std::string groupId(c.Text(R"("dravnuser":{)", "id"));
  const std::string deviceId(c.Text(R"("group":{)", "device_id"));
  if (groupId.empty() || deviceId.empty() || c.Text("groupdevicekey", "message_id").empty()) {
    return false;
  }

  // Both blocks and the chain request.
  const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  const bare::Device device{deviceId, p.encryptionHash, p.signingHash};
  const bare::Tx creation{"self",     deviceId, 0,
                          "",         now,      now + sdk::kGroupKeyExpireAfterSeconds,
                          "creation", &device,  nullptr};
  std::string creationHash, membersHash;
  body = R"({"transaction_data":)";
  bare::SignedBlock(body, creation, p.keys.SigningKey->pkey(), signingB64, creationHash);
  const bare::Tx members{"self", deviceId, 1, creationHash, now, 0, "members", nullptr, &p.members};
  body += R"(,"transaction_data_members":)";
  bare::SignedBlock(body, members, p.keys.SigningKey->pkey(), "", membersHash);
  body += '}';
  return c.Post("/api/group/" + groupId + "/init_sigchain/", body, 200);
}

void CheckBothSides(Pregenerated& p) {
  static const bool checked = [&p] {
    bare::RecordAndCompare(
        p.api.Server(), "group_create_pregenerated", 3,
        [&p] {
          auto made = sdk::CreateGroup(*p.accounts.front(), "bench", p.members, {p.members.front()},
                                       p.keys);
          if (!made.ok()) bench::Die(made.error().Text());
        },
        [&p] {
          if (!BareCreateGroup(p)) {
            bench::Die("the bare group creation failed; the last answer: " + p.client->Answer());
          }
        },
        {0});
    return true;
  }();
  (void)checked;
}

void BM_PregeneratedOurs(benchmark::State& bm) {
  Pregenerated& p = Shared();
  CheckBothSides(p);
  sdk::State& self = *p.accounts.front();
  const std::vector<std::string> admins{p.members.front()};
  for (auto _ : bm) {
    auto made = sdk::CreateGroup(self, "bench", p.members, admins, p.keys);
    if (!made.ok()) bench::Die(made.error().Text());
  }
}

void BM_PregeneratedRaw(benchmark::State& bm) {
  Pregenerated& p = Shared();
  CheckBothSides(p);
  for (auto _ : bm) {
    if (!BareCreateGroup(p)) bench::Die("the bare group creation failed");
  }
}
const bool kPregeneratedPair = bench::AddPair("group_create_pregenerated", BM_PregeneratedOurs,
                                              BM_PregeneratedRaw, benchmark::kMicrosecond);

}  // namespace
