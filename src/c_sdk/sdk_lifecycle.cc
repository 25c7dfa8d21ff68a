// The first and last calls of an instance's life.
#include <memory>

#include "c_sdk/api.h"
#include "c_sdk/frame.h"
#include "c_sdk/handles.h"
#include "c_sdk/sdk_handle.h"
#include "c_sdk/sdk_options.h"
#include "sdk/state.h"

using voxil::Result;
using voxil::sdk::State;

extern "C" int VoxilSdk_Initialize(const VoxilInitializeOptions* options, VoxilSdk** result,
                                   char** errorMsg) {
  namespace c = voxil::c_sdk;
  return c::Call(
      errorMsg,
      [&]() -> Result<VoxilSdk*> {
        VOXIL_ASSIGN_OR_RETURN(voxil::sdk::InitializeOptions converted,
                               c::toInitializeOptions(*options));
        VOXIL_ASSIGN_OR_RETURN(std::shared_ptr<State> state, voxil::sdk::Initialize(converted));
        return c::Register(std::move(state));
      },
      c::Into(result));
}

extern "C" int VoxilSdk_Close(VoxilSdk* sdk, char** errorMsg) {
  namespace c = voxil::c_sdk;
  return c::Call(errorMsg, [&]() -> Result<void> {
    VOXIL_TRY(c::ObjectOf<State>(sdk).Close());
    // Only a successful close gives the handle up; sessions keep the instance alive.
    c::Release<State>(sdk);
    return voxil::Ok();
  });
}
