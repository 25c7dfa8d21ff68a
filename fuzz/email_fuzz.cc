// The connector e-mail check: any input is checked without crashing or recursing, and what it
// accepts holds together: the address it finds is one mailbox on its own and in angle
// brackets, and the lower-cased text that is sent for the input is still one mailbox.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_common.h"
#include "sdk/email_address.h"
#include "sdk/stores.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  voxil::fuzz::Init();
  namespace sdk = voxil::sdk;
  std::string_view s(reinterpret_cast<const char*>(data), size);

  auto parsed = sdk::ParseMailbox(s);
  if (!parsed) return 0;
  VOXIL_FUZZ_CHECK(parsed->address.find('@') != std::string::npos);
  VOXIL_FUZZ_CHECK(parsed->address.size() <= s.size());

  auto bare = sdk::ParseMailbox(parsed->address);
  VOXIL_FUZZ_CHECK(bare && !bare->angleForm && bare->address == parsed->address);
  auto angled = sdk::ParseMailbox("<" + parsed->address + ">");
  VOXIL_FUZZ_CHECK(angled && angled->angleForm && angled->address == parsed->address);

  // Lower-casing maps letters to letters, so the text sent for a valid input stays valid.
  auto lowered = sdk::ParseMailbox(sdk::connectorLowerCase(s));
  VOXIL_FUZZ_CHECK(lowered && lowered->angleForm == parsed->angleForm);
  return 0;
}
