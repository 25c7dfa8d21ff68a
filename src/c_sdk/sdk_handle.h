// The handle of an SDK instance.
#ifndef VOXIL_C_SDK_SDK_HANDLE_H_
#define VOXIL_C_SDK_SDK_HANDLE_H_

#include "c_sdk/api.h"
#include "c_sdk/handles.h"
#include "sdk/state.h"

namespace voxil::c_sdk {

template <>
struct HandleOf<sdk::State> {
  using type = VoxilSdk;
};

// The instance behind a handle (registered: the caller's contract).
inline sdk::State& AsState(VoxilSdk* sdk) { return ObjectOf<sdk::State>(sdk); }

}  // namespace voxil::c_sdk

#endif  // VOXIL_C_SDK_SDK_HANDLE_H_
