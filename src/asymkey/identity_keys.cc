/*
 * Generates both identity keys through RunSideBySide; each closure writes only its own optional.
 */
#include "asymkey/identity_keys.h"

#include <optional>

#include "utils/side_by_side.h"

namespace voxil::asymkey {

Result<IdentityKeys> GenerateIdentityKeys(int bits) {
  // Checked here so that a bad size costs no thread.
  if (bits != 1024 && bits != 2048 && bits != 4096) {
    VOXIL_ASSIGN_OR_RETURN(auto never, Generate(bits));
    (void)never;
  }
  std::optional<Result<std::shared_ptr<const PrivateKey>>> encryption;
  std::optional<Result<std::shared_ptr<const PrivateKey>>> signing;
  // A failure to run the closures is returned as it is; on success both optionals are read below.
  VOXIL_TRY(utils::RunSideBySide([&] { signing.emplace(Generate(bits)); },
                                 [&] { encryption.emplace(Generate(bits)); }));
  if (!encryption->ok()) return std::move(*encryption).error().Wrap();
  if (!signing->ok()) return std::move(*signing).error().Wrap();
  return IdentityKeys{std::move(*encryption).value(), std::move(*signing).value()};
}

}  // namespace voxil::asymkey
