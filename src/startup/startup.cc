#include "startup/startup.h"

#include <mutex>

#include "asymkey/errors.h"
#include "c_sdk/errors.h"
#include "encrypt_decrypt_file/errors.h"
#include "messages/errors.h"
#include "quvo_password/errors.h"
#include "quvo_tmr/errors.h"
#include "sdk/errors.h"
#include "symmetric_key/errors.h"
#include "utils/errors.h"

namespace voxil {

void StartUp() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Order matters: each component relies only on those before it.
    utils::StartUp();
    asymkey::StartUp();
    symmetric_key::StartUp();
    encrypt_decrypt_file::StartUp();
    messages::StartUp();
    sdk::StartUp();
    quvo_password::StartUp();
    quvo_tmr::StartUp();
    c_sdk::StartUp();  // last: the C layer
  });
}

}  // namespace voxil
