/*
 * Compares every pair of entries, so the value reported is the one whose first occurrence comes
 * earliest.
 */
#include "utils/slices.h"

#include "utils/errors.h"

namespace voxil::utils {

Result<void> CheckSliceUnique(const std::vector<std::string>& list) {
  for (size_t i = 0; i < list.size(); ++i) {
    for (size_t j = i + 1; j < list.size(); ++j) {
      if (list[i] == list[j]) return ErrorNotUnique.AddDetails(list[i]);
    }
  }
  return Ok();
}

}  // namespace voxil::utils
