// Creating an encryption session for recipients with 50 devices in all.
//
// RATIO session_create_50_devices: CreateEncryptionSession for 50 users of one device each
// (their contacts already known) over the bare work it cannot avoid, made directly with
// libcurl and OpenSSL on one reused connection: the same six round trips to the local
// stand-in with the same session, each body as ours writes it (five contact checks of ten
// users each, every answer searched for each user's last block hash, then the creation
// request with the 50 base64 tokens); a fresh 64-byte session key; 50 RSA-OAEP encryptions
// of the 68-byte token clear text (CRC-32 and the key) under the same 2048-bit device keys,
// one context per encryption as ours. The encryptions are shared among threads exactly as
// ours shares them (the same count from which threads are used and the same number of
// threads, the calling one included): on an idle machine that is the best bare way (about
// 3.8 times faster than one thread for 50), and on a saturated one both sides pay alike for
// threads that wait for a core. Before any timing one request sequence of each side is
// recorded by the stand-in and compared (bare::CheckSameRequests): the same paths in the same
// order with the same headers and values (the session's excepted), the contact checks byte for
// byte, the creation bodies of the same length; and one bare token, opened by its recipient,
// must hold the bare side's session key.
#include <benchmark/benchmark.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "asymkey/private_key.h"
#include "bare_requests.h"
#include "bench_instances.h"
#include "ratio.h"
#include "sdk/account.h"
#include "sdk/api_client.h"
#include "sdk/encryption_session.h"
#include "sdk/memory_storage.h"
#include "sdk/search.h"
#include "sdk/state.h"
#include "sdk/tokens.h"
#include "stand_in/main_api.h"
#include "symmetric_key/sym_key.h"

namespace {

namespace sdk = voxil::sdk;
namespace bench = voxil::bench;

constexpr int kBits = 2048;
constexpr int kDevices = 50;
// The stand-in, 50 recipients with a 2048-bit encryption key each, and Alice, who knows them.
struct Setup {
  voxil::testing::MainApiService api{bench::kBenchAppId};
  std::shared_ptr<sdk::State> alice;
  std::vector<std::shared_ptr<sdk::State>> recipients;
  std::vector<std::string> ids;

  Setup() {
    bench::UnsetProxies();
    // The recipients' encryption keys, generated side by side; one signing key serves all.
    std::vector<sdk::PrivateKeyPtr> keys(kDevices + 2);
    std::vector<std::thread> workers;
    unsigned n = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned w = 0; w < n; ++w) {
      workers.emplace_back([&, w] {
        for (size_t i = w; i < keys.size(); i += n) {
          auto k = voxil::asymkey::Generate(kBits);
          if (!k.ok()) bench::Die("key generation failed");
          keys[i] = *k;
        }
      });
    }
    for (auto& t : workers) t.join();

    auto account = [&](const sdk::PrivateKeyPtr& enc) {
      auto state = bench::NewBenchInstance(api, kBits);
      std::string id = bench::CreateBenchAccount(*state, sdk::PreGeneratedKeys{enc, keys.back()});
      return std::pair{state, id};
    };
    for (int i = 0; i < kDevices; ++i) {
      auto [state, id] = account(keys[i]);
      recipients.push_back(state);
      ids.push_back(id);
    }
    alice = account(keys[kDevices]).first;
    auto known = sdk::getUpdatedContacts(*alice, ids);
    if (!known.ok() || known->contacts.size() != kDevices) bench::Die("contacts not found");
  }
  ~Setup() {
    (void)alice->Close();
    for (auto& r : recipients) (void)r->Close();
  }
};

Setup& Shared() {
  static Setup* setup = new Setup();  // lives to the end of the process
  return *setup;
}

class Raw;
void CheckBothSides(Setup& s, Raw& raw);
Raw& TheRaw();

void BM_CreateOurs(benchmark::State& state) {
  Setup& s = Shared();
  CheckBothSides(s, TheRaw());
  for (auto _ : state) {
    auto made = sdk::CreateEncryptionSession(s.alice, s.ids, false);
    if (!made.ok()) bench::Die(made.error().Text());
    benchmark::DoNotOptimize(made->Id().data());
  }
}

// The bare side: one libcurl handle (its connection kept alive) speaking with Alice's session,
// and what Alice knows of each recipient, taken from her store once.
class Raw {
 public:
  explicit Raw(Setup& s) : client_(s.api.BaseURL()) {
    auto& client = dynamic_cast<sdk::dravnApiClient&>(s.alice->apiClient());
    client_.SetSession(client.Helper().SessionId(), client.Helper().CSRFToken());
    for (const std::string& id : s.ids) {
      auto c = s.alice->storage.contacts.get(id);
      if (!c || c->Devices.size() != 1) bench::Die("contact missing");
      ids_.push_back(id);
      // What a check answer holds for a user whose chain did not move.
      unchanged_.push_back("\"" + id + "\":\"" + c->Sigchain.Blocks.back()->Signature.Hash + "\"");
      devices_.push_back(c->Devices.front());
    }
  }

  // One session created; false when a request fails or a chain moved.
  bool Create() {
    // The contact checks, ten users per request, as ours makes them.
    constexpr size_t kChunk = 10;
    for (size_t from = 0; from < ids_.size(); from += kChunk) {
      const size_t to = std::min(ids_.size(), from + kChunk);
      body_ = R"({"users":[)";
      for (size_t i = from; i < to; ++i) {
        if (i != from) body_ += ',';
        body_ += '"';
        body_ += ids_[i];
        body_ += '"';
      }
      body_ += "]}";
      if (!client_.Post("/api/sigchain/check_users/", body_, 200)) return false;
      for (size_t i = from; i < to; ++i) {
        if (client_.Answer().find(unchanged_[i]) == std::string::npos) return false;
      }
    }

    auto key = voxil::symmetric_key::SymKey::Generate();
    if (!key.ok()) bench::Die("key");
    key_ = (*key)->Encode();
    uint8_t clear[68];
    bench::bare::CopyClearText(key_.data(), clear);

    // The encryptions, shared among as many threads as ours uses for this many devices.
    const size_t n = devices_.size();
    tokens_.resize(n);
    std::atomic<size_t> next{0};
    auto work = [&] {
      for (size_t i = next++; i < n; i = next++) {
        tokens_[i] = bench::bare::OaepCopy(devices_[i]->EncryptionKey->pkey(), clear, sizeof clear);
      }
    };
    std::vector<std::thread> helpers;
    for (size_t t = 1; t < sdk::TokenThreads(n); ++t) helpers.emplace_back(work);
    work();
    for (std::thread& t : helpers) t.join();
    OPENSSL_cleanse(clear, sizeof clear);

    body_ = R"({"not_for_me":true,"tokens":[)";
    for (size_t i = 0; i < n; ++i) {
      const auto& d = devices_[i];
      if (i != 0) body_ += ',';
      body_ += R"({"created_for_key":")";
      body_ += d->Id;
      body_ += R"(","created_for_key_hash":")";
      body_ += d->EncryptionKey->GetHash();
      body_ += R"(","token":")";
      body_ += tokens_[i];
      body_ += "\"}";
    }
    body_ += "]}";
    if (!client_.Post("/api/message/", body_, 201)) return false;
    // The new session's id, as ours reads it from the answer.
    return !client_.Text("", "message").empty();
  }

  // What the last Create sent: the session key (its 64-byte encoding) and the token of the
  // i-th recipient's device.
  const voxil::SecureBytes& Key() const { return key_; }
  const std::string& Token(size_t i) const { return tokens_.at(i); }

 private:
  bench::bare::Client client_;
  voxil::SecureBytes key_;
  std::string body_;
  std::vector<std::string> ids_, unchanged_, tokens_;
  std::vector<std::shared_ptr<const sdk::device>> devices_;
};

// The recipient's device opens the bare side's token for it, as the library opens a copy it
// receives, to exactly the session key the bare side generated: the requests' check sees only
// the tokens' length, which random bytes would match as well.
void CheckBareToken(Setup& s, const Raw& raw, size_t i) {
  const auto device = s.recipients.at(i)->storage.currentDevice.get();
  const sdk::tokenRetrieved token{device->DeviceId, raw.Token(i),
                                  device->EncryptionPrivateKey->Public()->GetHash()};
  auto opened = sdk::decryptMessageKey(token, *device);
  if (!opened.ok()) {
    bench::Die("session_create_50_devices: recipient " + std::to_string(i) +
               " cannot open the bare token: " + opened.error().Text());
  }
  if ((*opened)->Encode() != raw.Key()) {
    bench::Die("session_create_50_devices: the bare token of recipient " + std::to_string(i) +
               " holds another key than the session key the bare side generated");
  }
}

// Before any timing: one creation of each side, recorded by the stand-in, makes the same
// requests (paths, order, headers and their values but the session's), the contact checks
// byte for byte and the creation bodies of the same length (the tokens are random); and one
// token of the bare side opens to its session key (CheckBareToken).
void CheckBothSides(Setup& s, Raw& raw) {
  static const bool checked = [&] {
    bench::bare::RecordAndCompare(
        s.api.Server(), "session_create_50_devices", 6,
        [&] {
          auto made = sdk::CreateEncryptionSession(s.alice, s.ids, false);
          if (!made.ok()) bench::Die(made.error().Text());
        },
        [&] {
          if (!raw.Create()) bench::Die("the bare side's creation failed");
        },
        {0, 1, 2, 3, 4});
    CheckBareToken(s, raw, kDevices - 1);
    return true;
  }();
  (void)checked;
}

Raw& TheRaw() {
  static Raw* raw = new Raw(Shared());  // lives to the end of the process
  return *raw;
}

void BM_CreateRaw(benchmark::State& state) {
  Setup& s = Shared();
  Raw& raw = TheRaw();
  CheckBothSides(s, raw);
  for (auto _ : state) {
    if (!raw.Create()) bench::Die("raw creation failed");
  }
}

const bool registered = voxil::bench::AddPair("session_create_50_devices", BM_CreateOurs,
                                              BM_CreateRaw, benchmark::kMicrosecond);

}  // namespace
