// Creating an encryption session for recipients with 50 devices in all.
//
// RATIO session_create_50_devices: CreateEncryptionSession for 50 users of one device each
// (their contacts already known; the contact refresh asks the local stand-in which chains
// moved, ten users per request), over the bare work it cannot avoid: 50 RSA-OAEP encryptions
// of the 68-byte token clear text (CRC-32 and the 64-byte key) under the same 2048-bit device
// keys, one after the other, plus one HTTP round trip on a reused libcurl handle posting the
// same creation request (the 50 base64 tokens) to the same stand-in route with the same
// session. Our side shares the encryptions among a few threads.
// g++ 12 at -O3 reports a false overlap in std::string assignment inlined here (GCC bug
// 105329); the code copies short literals into fresh strings.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wrestrict"
#endif

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <stdlib.h>
#include <zlib.h>

#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "asymkey/private_key.h"
#include "bench_instances.h"
#include "ratio.h"
#include "sdk/account.h"
#include "sdk/api_client.h"
#include "sdk/encryption_session.h"
#include "sdk/memory_storage.h"
#include "sdk/search.h"
#include "sdk/state.h"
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

void BM_CreateOurs(benchmark::State& state) {
  Setup& s = Shared();
  for (auto _ : state) {
    auto made = sdk::CreateEncryptionSession(s.alice, s.ids, false);
    if (!made.ok()) {
      state.SkipWithError(made.error().Text().c_str());
      break;
    }
    benchmark::DoNotOptimize(made->Id().data());
  }
}

size_t Collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

void BM_CreateRaw(benchmark::State& state) {
  Setup& s = Shared();
  // The device keys as Alice holds them.
  std::vector<std::shared_ptr<const sdk::device>> devices;
  for (const std::string& id : s.ids) {
    auto c = s.alice->storage.contacts.get(id);
    if (!c || c->Devices.size() != 1) bench::Die("contact missing");
    devices.push_back(c->Devices.front());
  }
  auto& client = dynamic_cast<sdk::dravnApiClient&>(s.alice->apiClient());
  const std::string url = s.api.BaseURL() + "/api/message/";
  const std::string lines[] = {
      "Accept: application/json",
      "Content-Type: application/json",
      std::string("X-VOXIL-APP-ID: ") + bench::kBenchAppId,
      "X-HDR-Session-Id: " + client.Helper().SessionId(),
      "X-CSRFToken: " + client.Helper().CSRFToken(),
      "X-HDR-Method: HDR",
      "Expect:",
  };
  curl_slist* headers = nullptr;
  for (const std::string& l : lines) headers = curl_slist_append(headers, l.c_str());
  CURL* h = curl_easy_init();
  std::string answer;
  std::string body;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &answer);

  unsigned char clear[68];
  unsigned char sealed[512];
  unsigned char b64[700];
  for (auto _ : state) {
    auto key = voxil::symmetric_key::SymKey::Generate();
    if (!key.ok()) bench::Die("key");
    auto encoded = (*key)->Encode();
    uLong crc = crc32(0L, encoded.data(), static_cast<uInt>(encoded.size()));
    for (int i = 0; i < 4; ++i) clear[i] = static_cast<unsigned char>(crc >> (8 * i));
    std::copy(encoded.begin(), encoded.end(), clear + 4);
    body = R"({"tokens":[)";
    for (const auto& d : devices) {
      EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(d->EncryptionKey->pkey(), nullptr);
      size_t outLen = sizeof(sealed);
      if (ctx == nullptr || EVP_PKEY_encrypt_init(ctx) <= 0 ||
          EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_OAEP_PADDING) <= 0 ||
          EVP_PKEY_CTX_set_rsa_oaep_md(ctx, EVP_sha1()) <= 0 ||
          EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, EVP_sha1()) <= 0 ||
          EVP_PKEY_encrypt(ctx, sealed, &outLen, clear, sizeof(clear)) <= 0) {
        bench::Die("OAEP");
      }
      EVP_PKEY_CTX_free(ctx);
      int b64Len = EVP_EncodeBlock(b64, sealed, static_cast<int>(outLen));
      if (body.back() != '[') body += ',';
      body += R"({"created_for_key":")" + d->Id + R"(","created_for_key_hash":")" +
              d->EncryptionKey->GetHash() + R"(","token":")";
      body.append(reinterpret_cast<const char*>(b64), static_cast<size_t>(b64Len));
      body += "\"}";
    }
    body += "]}";
    answer.clear();
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    long code = 0;
    if (curl_easy_perform(h) != CURLE_OK ||
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code) != CURLE_OK || code != 201) {
      state.SkipWithError("raw creation failed");
      break;
    }
    benchmark::DoNotOptimize(answer.data());
  }
  curl_easy_cleanup(h);
  curl_slist_free_all(headers);
}

const bool registered = voxil::bench::AddPair("session_create_50_devices", BM_CreateOurs,
                                              BM_CreateRaw, benchmark::kMicrosecond);

}  // namespace
