// Account creation: with new keys against key generation (for the reader), and with
// pre-generated keys against the bare requests and signatures it needs.
//
// INFO account_create_vs_keygen: the slower of two 2048-bit key generations run one after
// the other, over the wall time of a whole CreateAccount (key pair, account request, login,
// first chain block, local records) against the local stand-in service. Generating the two
// keys side by side, creation costs about its slowest key (1.0); generating them one after
// the other would give about 0.6. Key generation times vary a lot from one key to the next,
// so the two sides alternate round by round (which goes first alternates too) and the figure
// is taken from the medians of the rounds; our few milliseconds are inside that noise.
//
// RATIO account_create_pregenerated: CreateAccount with a pre-generated 2048-bit key pair
// (on a fresh instance whose making and closing are not timed) over the same work made
// directly with libcurl and OpenSSL on one kept-alive connection: the account request (both
// public keys base64-encoded from their DER), the first chain block (canonical text, SHA-256,
// RSA-PSS signature) written in the form ours sends, the login with the signed challenge, and
// the block's upload, the fields needed read from the answers by text search. Both sides use
// the same key pair for every account. Before timing, one creation of each side is recorded
// by the stand-in and compared (bare::CheckSameRequests): the same requests in the same order,
// to the same paths (generated ids masked), with the same headers and values (the session's
// excepted), the account request byte for byte and the others of the same length.
#include <benchmark/benchmark.h>
#include <openssl/sha.h>

#include <chrono>
#include <memory>
#include <string>

#include "bare_requests.h"
#include "bench_instances.h"
#include "keygen_timing.h"
#include "sdk/account.h"
#include "stand_in/main_api.h"

namespace {

namespace sdk = voxil::sdk;
namespace bench = voxil::bench;
namespace bare = voxil::bench::bare;

constexpr int kBits = 2048;
constexpr int kRounds = 21;

// Our side: one whole account creation on a fresh instance (made and closed untimed).
double CreateOneAccount(const voxil::testing::MainApiService& api) {
  auto state = bench::NewBenchInstance(api, kBits);
  const sdk::CreateAccountOptions options = bench::BenchAccountOptions();
  auto start = bench::SteadyClock::now();
  auto created = sdk::CreateAccount(*state, options);
  auto end = bench::SteadyClock::now();
  if (!created.ok()) bench::Die(created.error().Text());
  if (!state->Close().ok()) bench::Die("close failed");
  return bench::Seconds(end - start);
}

void BM_AccountCreateVsKeygen(benchmark::State& bm) {
  bench::UnsetProxies();
  voxil::testing::MainApiService api(bench::kBenchAppId);
  CreateOneAccount(api);  // warms the connection pool and the service
  bench::CompareWithKeygen(bm, "account_create_vs_keygen", kBits, kRounds,
                           [&] { return CreateOneAccount(api); });
}
BENCHMARK(BM_AccountCreateVsKeygen)->Iterations(1)->Repetitions(1)->Unit(benchmark::kMillisecond);

// ---- with pre-generated keys ----

// A public key as the bare side holds it: its DER and its hash (standard base64 of the
// SHA-256 of the DER), both computed once, as ours keeps them with the key.
struct BarePublic {
  voxil::Bytes der;
  std::string hash;
  explicit BarePublic(const sdk::PrivateKeyPtr& key) : der(key->Public()->Encode()) {
    uint8_t digest[SHA256_DIGEST_LENGTH];
    SHA256(der.data(), der.size(), digest);
    hash = bare::Base64(digest, sizeof digest);
  }
};

struct Pregenerated {
  voxil::testing::MainApiService api{bench::kBenchAppId};
  sdk::PreGeneratedKeys keys;
  BarePublic encryption, signing;
  bare::Client client;

  Pregenerated()
      : keys(Generate()),
        encryption(keys.EncryptionKey),
        signing(keys.SigningKey),
        client(api.BaseURL()) {}

  static sdk::PreGeneratedKeys Generate() {
    bench::UnsetProxies();
    auto enc = voxil::asymkey::Generate(kBits);
    auto sig = voxil::asymkey::Generate(kBits);
    if (!enc.ok() || !sig.ok()) bench::Die("key generation failed");
    return {*enc, *sig};
  }
};

Pregenerated& Shared() {
  static Pregenerated* p = new Pregenerated();  // lives to the end of the process
  return *p;
}

// The bare account creation; false when a request fails or an answer lacks what it needs.
bool BareCreateAccount(Pregenerated& p) {
  bare::Client& c = p.client;
  c.SetSession("", "");
  std::string body = R"({"additional_jwt":)";
  bare::Quote(body, bench::kBenchJwt, false);
  body += R"(,"device_name":"bench","display_name":"bench","encryption_pub_key":")";
  body += bare::Base64(p.encryption.der.data(), p.encryption.der.size());
  body += R"(","signing_pub_key":")";
  const std::string signingB64 = bare::Base64(p.signing.der.data(), p.signing.der.size());
  body += signingB64;
  body += "\"}";
  if (!c.Post("/api/user/", body, 201)) return false;
  if (c.Text("additional_jwt_status", "status") != "success" ||
      c.Text("team_joined", "id").empty()) {
    return false;
  }
  const std::string deviceId(c.Text("", "device_id"));
  const std::string userId(c.Text(R"("user":{)", "id"));
  const std::string challenge(c.Text("", "challenge"));
  if (deviceId.empty() || userId.empty() || challenge.empty()) return false;

  const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  const bare::Device device{deviceId, p.encryption.hash, p.signing.hash};
  const bare::Tx tx{"self", deviceId, 0, "", now, now + 157'680'000, "creation", &device, nullptr};
  std::string block, hash;
  bare::SignedBlock(block, tx, p.keys.SigningKey->pkey(), signingB64, hash);

  body = R"({"device_id":")" + deviceId + R"(","key_id":")" + deviceId +
         R"(","signed_challenge":")" + bare::Sign(p.keys.SigningKey->pkey(), challenge) +
         R"(","uid":")" + userId + "\"}";
  if (!c.Post("/api/user/login/", body, 200) || !c.TakeSession()) return false;

  body = R"({"integrity_check":true,"transaction_data":)" + block + "}";
  return c.Post("/api/sigchain/add_transaction/", body, 200);
}

void CheckBothSides(Pregenerated& p) {
  static const bool checked = [&p] {
    bare::RecordAndCompare(
        p.api.Server(), "account_create_pregenerated", 3,
        [&p] {
          auto state = bench::NewBenchInstance(p.api, kBits);
          auto created = sdk::CreateAccount(*state, bench::BenchAccountOptions(p.keys));
          if (!created.ok()) bench::Die(created.error().Text());
          if (!state->Close().ok()) bench::Die("close failed");
        },
        [&p] {
          if (!BareCreateAccount(p)) {
            bench::Die("the bare account creation failed; the last answer: " + p.client.Answer());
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
  for (auto _ : bm) {
    bm.PauseTiming();
    auto state = bench::NewBenchInstance(p.api, kBits);
    const sdk::CreateAccountOptions options = bench::BenchAccountOptions(p.keys);
    bm.ResumeTiming();
    auto created = sdk::CreateAccount(*state, options);
    bm.PauseTiming();
    if (!created.ok()) bench::Die(created.error().Text());
    if (!state->Close().ok()) bench::Die("close failed");
    state.reset();
    bm.ResumeTiming();
  }
}

void BM_PregeneratedRaw(benchmark::State& bm) {
  Pregenerated& p = Shared();
  CheckBothSides(p);
  for (auto _ : bm) {
    if (!BareCreateAccount(p)) bench::Die("the bare account creation failed");
  }
}
const bool kPregeneratedPair = bench::AddPair("account_create_pregenerated", BM_PregeneratedOurs,
                                              BM_PregeneratedRaw, benchmark::kMicrosecond);

}  // namespace
