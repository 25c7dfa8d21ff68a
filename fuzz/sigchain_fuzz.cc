// Signature-chain JSON and verification. The input is a JSON list of blocks. What decodes
// encodes and decodes again to the same blocks, and verification at a fixed clock gives the
// same verdict for both copies (it reads nothing but the blocks and the clock).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_common.h"
#include "sdk/sigchain/sigchain.h"
#include "sdk/sigchain/verify.h"
#include "utils/json.h"

namespace {

namespace sigchain = voxil::sdk::sigchain;
using Blocks = std::vector<std::shared_ptr<const sigchain::Block>>;

// An hour after the seeds' chains start (at 1,700,000,000), well before their keys expire.
const auto kNow = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'003'600));

bool SameBlocks(const Blocks& a, const Blocks& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!a[i] || !b[i]) {
      if (a[i] || b[i]) return false;
      continue;
    }
    if (!(*a[i] == *b[i])) return false;
  }
  return true;
}

std::string Verdict(const voxil::Result<sigchain::CheckSigchainTransactionsResult>& r) {
  return r.ok() ? std::string("ok") : r.error().Text();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  voxil::fuzz::Init();
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto blocks = voxil::json::DecodeJson<Blocks>(in);
  if (!blocks.ok()) return 0;

  const bool strict = size % 2 == 0;
  auto verdict = sigchain::CheckSigchainTransactions(*blocks, strict, kNow);

  const std::string text = voxil::json::EncodeJson(*blocks);
  auto again = voxil::json::DecodeJson<Blocks>(text);
  VOXIL_FUZZ_CHECK(again.ok());
  VOXIL_FUZZ_CHECK(voxil::json::EncodeJson(*again) == text);
  // Bytes that are not UTF-8 are written as U+FFFD, so only well-formed text returns as it was.
  if (text.find("\xEF\xBF\xBD") == std::string::npos) {
    VOXIL_FUZZ_CHECK(SameBlocks(*blocks, *again));
    VOXIL_FUZZ_CHECK(Verdict(sigchain::CheckSigchainTransactions(*again, strict, kNow)) ==
                     Verdict(verdict));
  }
  return 0;
}
