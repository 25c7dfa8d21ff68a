// The handle of an SDK instance.
#ifndef VOXIL_C_SDK_SDK_HANDLE_H_
#define VOXIL_C_SDK_SDK_HANDLE_H_

#include <memory>

#include "c_sdk/api.h"
#include "c_sdk/handles.h"
#include "sdk/state.h"
#include "utils/error.h"
#include "utils/result.h"

namespace voxil::c_sdk {

template <>
struct HandleOf<sdk::State> {
  using type = VoxilSdk;
};

// The instance behind a handle (registered: the caller's contract).
inline sdk::State& AsState(VoxilSdk* sdk) { return ObjectOf<sdk::State>(sdk); }

// A new owning reference to the instance behind a handle, for what must outlive the call (a
// session keeps its instance alive). Refused for a handle the registry does not hold.
inline Result<std::shared_ptr<sdk::State>> SharedState(VoxilSdk* sdk) {
  std::shared_ptr<sdk::State> state = RefMap<sdk::State>().Find(sdk);
  if (state == nullptr) return Error::Plain("invalid SDK handle: not open, or already closed");
  return state;
}

}  // namespace voxil::c_sdk

#endif  // VOXIL_C_SDK_SDK_HANDLE_H_
