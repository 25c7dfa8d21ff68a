// The page loop of the main API service's paged listings.
#ifndef VOXIL_SDK_API_PAGING_H_
#define VOXIL_SDK_API_PAGING_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "sdk/errors.h"
#include "utils/json_value.h"
#include "utils/result.h"

namespace voxil::sdk {

// The bound before the first page: it only lets page 1 go out; from then on each page's own
// count decides.
inline constexpr int64_t kFirstPageBound = 1000;

// Bounds on one listing, whatever page count the service announces: a listing that needs
// more pages fails with ErrorListingTooManyPages, one whose pages' bodies together pass the
// byte bound with ErrorListingTooLarge, one whose pages together hold more JSON values than
// one answer may with ErrorListingTooManyValues (the error texts name the three figures).
// The value bound keeps what a listing collects within what one answer could bring: every
// page on its own is within the budget, but the records of a few hundred pages of empty
// objects would fill memory long before their bytes reach the byte bound.
inline constexpr int64_t kMaxListingPages = 10'000;
inline constexpr size_t kMaxListingBodyBytes = size_t{256} << 20;
inline size_t ListingValueBound() { return json::ValueBudget(); }

// A lower byte bound for tests, so that one can pass the bound without 256 MiB of answers;
// 0 (the default) leaves kMaxListingBodyBytes in force.
inline std::atomic<size_t> listingBodyBoundForTesting{0};
inline void SetListingBodyBoundForTesting(size_t bound) { listingBodyBoundForTesting = bound; }

// The byte bound in force for every listing.
inline size_t ListingBodyBound() {
  const size_t lowered = listingBodyBoundForTesting.load(std::memory_order_relaxed);
  return lowered == 0 ? kMaxListingBodyBytes : lowered;
}

// One page as fetched: the decoded answer, and the length of the body and the number of JSON
// values it was decoded from.
template <class Page>
struct FetchedPage {
  Page page;
  size_t bodyBytes = 0;
  size_t values = 0;
};

// `prefix` + the page number in decimal + `suffix`.
inline std::string PagePath(std::string_view prefix, int64_t page, std::string_view suffix) {
  std::string out(prefix);
  out += std::to_string(page);
  out += suffix;
  return out;
}

// Calls `fetch(page)` (returning Result<FetchedPage<Page>>, Page with an `NbPage` member) for
// pages 1, 2, ... while the page number does not exceed the bound, which after each page is
// that page's NbPage (so an answer without a count ends the listing), and hands each page to
// `take(Page&&)` in order; a `take` returning bool ends the listing early by returning false.
// Stops at the first failing page with its error, and past kMaxListingPages pages,
// ListingBodyBound() bytes of bodies or ListingValueBound() values with the errors above (no
// page beyond them is fetched or taken); the caller then drops whatever `take` collected.
template <class Fetch, class Take>
Result<void> ForEachPage(Fetch&& fetch, Take&& take) {
  int64_t bound = kFirstPageBound;
  const size_t byteBound = ListingBodyBound();
  const size_t valueBound = ListingValueBound();
  size_t bodyBytes = 0;
  size_t values = 0;
  for (int64_t page = 1; page <= bound; ++page) {
    if (page > kMaxListingPages) return ErrorListingTooManyPages.Wrap();
    auto answer = fetch(page);
    if (!answer.ok()) return std::move(answer).error();
    // One body is at most the request helper's answer bound, and its values at most the
    // budget of one document: far below what would overflow.
    bodyBytes += answer->bodyBytes;
    if (bodyBytes > byteBound) return ErrorListingTooLarge.Wrap();
    values += answer->values;
    if (values > valueBound) return ErrorListingTooManyValues.Wrap();
    bound = answer->page.NbPage;
    if constexpr (std::is_same_v<decltype(take(std::move(answer->page))), bool>) {
      if (!take(std::move(answer->page))) break;
    } else {
      take(std::move(answer->page));
    }
  }
  return Ok();
}

}  // namespace voxil::sdk

#endif  // VOXIL_SDK_API_PAGING_H_
