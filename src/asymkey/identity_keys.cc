#include "asymkey/identity_keys.h"

#include <exception>
#include <optional>
#include <thread>

namespace voxil::asymkey {

Result<IdentityKeys> GenerateIdentityKeys(int bits) {
  // Checked here so that a bad size costs no thread.
  if (bits != 1024 && bits != 2048 && bits != 4096) {
    VOXIL_ASSIGN_OR_RETURN(auto never, Generate(bits));
    (void)never;
  }
  std::optional<Result<std::shared_ptr<const PrivateKey>>> signing;
  std::thread worker;
  try {
    worker = std::thread([&signing, bits] { signing.emplace(Generate(bits)); });
  } catch (const std::exception&) {
    // No thread to be had: the second key is made below, after the first.
  }
  auto encryption = Generate(bits);
  if (worker.joinable()) {
    worker.join();
  } else {
    signing.emplace(Generate(bits));
  }
  if (!encryption.ok()) return std::move(encryption).error().Wrap();
  if (!signing->ok()) return std::move(*signing).error().Wrap();
  return IdentityKeys{std::move(encryption).value(), std::move(*signing).value()};
}

}  // namespace voxil::asymkey
