// The conversion of an application's instance options into the library's.
#ifndef VOXIL_C_SDK_SDK_OPTIONS_H_
#define VOXIL_C_SDK_SDK_OPTIONS_H_

#include "c_sdk/api.h"
#include "sdk/state.h"
#include "utils/result.h"

namespace voxil::c_sdk {

// A new options record from the C one (read only here): the memory database when DbPath is
// NULL or empty, otherwise a file database under the decoded key (nothing opened yet); the
// cache lifetime from milliseconds; no clean-up interval (the instance derives it); the
// platform log as the writer. Fails as chooseDatabase does.
Result<sdk::InitializeOptions> toInitializeOptions(const VoxilInitializeOptions& options);

}  // namespace voxil::c_sdk

#endif  // VOXIL_C_SDK_SDK_OPTIONS_H_
