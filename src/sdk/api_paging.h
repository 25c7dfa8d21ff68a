// The page loop of the main API service's paged listings.
#ifndef VOXIL_SDK_API_PAGING_H_
#define VOXIL_SDK_API_PAGING_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "utils/result.h"

namespace voxil::sdk {

// The bound before the first page: it only lets page 1 go out; from then on each page's own
// count decides.
inline constexpr int64_t kFirstPageBound = 1000;

// `prefix` + the page number in decimal + `suffix`.
inline std::string PagePath(std::string_view prefix, int64_t page, std::string_view suffix) {
  std::string out(prefix);
  out += std::to_string(page);
  out += suffix;
  return out;
}

// Calls `fetch(page)` (returning Result<Page>, Page with an `NbPage` member) for pages 1, 2,
// ... while the page number does not exceed the bound, which after each page is that page's
// NbPage (so an answer without a count ends the listing), and hands each page to
// `take(Page&&)` in order. Stops at the first failing page with its error; the caller then
// drops whatever `take` collected.
template <class Fetch, class Take>
Result<void> ForEachPage(Fetch&& fetch, Take&& take) {
  int64_t bound = kFirstPageBound;
  for (int64_t page = 1; page <= bound; ++page) {
    auto answer = fetch(page);
    if (!answer.ok()) return std::move(answer).error();
    bound = answer->NbPage;
    take(std::move(*answer));
  }
  return Ok();
}

}  // namespace voxil::sdk

#endif  // VOXIL_SDK_API_PAGING_H_
