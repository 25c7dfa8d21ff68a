// What the benches that run whole SDK operations against the local stand-in share: the
// application id, a signup token the stand-in accepts, quiet instances in memory, accounts,
// and a way to fail loudly (die.h).
#ifndef VOXIL_BENCH_BENCH_INSTANCES_H_
#define VOXIL_BENCH_BENCH_INSTANCES_H_

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "die.h"
#include "sdk/account.h"
#include "sdk/memory_storage.h"
#include "sdk/state.h"
#include "stand_in/main_api.h"

namespace voxil::bench {

inline constexpr const char* kBenchAppId = "6f9619ff-8b86-4d01-b42d-00cf4fc964ff";
// {"alg":"HS256"} . {"sub":"bench"} . signature (the stand-in reads only the claims).
inline constexpr const char* kBenchJwt = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJiZW5jaCJ9.c2ln";

// The stand-in is on 127.0.0.1: no proxy of the environment may stand in between.
inline void UnsetProxies() {
  for (const char* name :
       {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "NO_PROXY", "no_proxy"}) {
    unsetenv(name);
  }
}

// A new instance talking to `api`, its database in memory, its log off.
inline std::shared_ptr<sdk::State> NewBenchInstance(const testing::MainApiService& api,
                                                    int keyBits) {
  sdk::InitializeOptions options;
  options.ApiURL = api.BaseURL();
  options.Database = std::make_shared<sdk::MemoryStorage>();
  options.AppId = kBenchAppId;
  options.KeySize = keyBits;
  options.LogLevel = static_cast<int8_t>(LogLevel::kDisabled);
  auto state = sdk::Initialize(options);
  if (!state.ok()) Die(state.error().Text());
  return *state;
}

// The options of a bench account, with `keys` in place of new ones when given.
inline sdk::CreateAccountOptions BenchAccountOptions(
    std::optional<sdk::PreGeneratedKeys> keys = std::nullopt) {
  sdk::CreateAccountOptions options;
  options.DisplayName = "bench";
  options.DeviceName = "bench";
  options.SignupJWT = kBenchJwt;
  options.PreGeneratedKeys = std::move(keys);
  return options;
}

// Creates the account of `state`; its user id.
inline std::string CreateBenchAccount(sdk::State& state,
                                      std::optional<sdk::PreGeneratedKeys> keys = std::nullopt) {
  auto created = sdk::CreateAccount(state, BenchAccountOptions(std::move(keys)));
  if (!created.ok()) Die(created.error().Text());
  return created->UserId;
}

}  // namespace voxil::bench

#endif  // VOXIL_BENCH_BENCH_INSTANCES_H_
