// Giving another device of the current user the session keys it lacks, and counting what
// each device lacks.
#include <string>
#include <vector>

#include "c_sdk/api.h"
#include "c_sdk/arrays.h"
#include "c_sdk/convert.h"
#include "c_sdk/frame.h"
#include "c_sdk/sdk_handle.h"
#include "sdk/mass_reencrypt.h"

using voxil::Result;

namespace voxil::c_sdk {
namespace {

// Copies the C options field by field: counts as they are, millisecond fields through
// DurationFromMillis and int flags through FlagIn.
sdk::MassReencryptOptions toMassReencryptOptions(const VoxilMassReencryptOptions& o) {
  sdk::MassReencryptOptions options;
  options.Retries = o.Retries;
  options.RetrieveBatchSize = o.RetrieveBatchSize;
  options.WaitBetweenRetries = DurationFromMillis(o.WaitBetweenRetries);
  options.WaitProvisioning = FlagIn(o.WaitProvisioning);
  options.WaitProvisioningTime = DurationFromMillis(o.WaitProvisioningTime);
  options.WaitProvisioningTimeMax = DurationFromMillis(o.WaitProvisioningTimeMax);
  options.WaitProvisioningTimeStep = DurationFromMillis(o.WaitProvisioningTimeStep);
  options.WaitProvisioningRetries = o.WaitProvisioningRetries;
  options.ForceLocalAccountUpdate = FlagIn(o.ForceLocalAccountUpdate);
  return options;
}

// The two counts after they fit a C int, carried from the body to the callable that writes the
// caller's record.
struct Counts {
  int Reencrypted;
  int Failed;
};

}  // namespace
}  // namespace voxil::c_sdk

// A run that fails reports its error and leaves the caller's record as it was, whatever it
// had done before failing.
extern "C" int VoxilSdk_MassReencrypt(VoxilSdk* sdk, const char* deviceId,
                                      VoxilMassReencryptOptions options,
                                      VoxilMassReencryptResponse* result, char** errorMsg) {
  namespace c = voxil::c_sdk;
  return c::Call(
      errorMsg,
      [&]() -> Result<c::Counts> {
        std::string device = c::TextIn(deviceId);
        // MassReencrypt does not return a Result: its Status and Counts come back together in one
        // value.
        voxil::sdk::MassReencryptResult run =
            voxil::sdk::MassReencrypt(c::AsState(sdk), device, c::toMassReencryptOptions(options));
        // A failed status ends the call here, so counts from a run that did part of its work are
        // never written.
        VOXIL_TRY(run.Status);
        // Each count goes through CInt, which can refuse it; a refusal of either fails the whole
        // call, so the record never gets one count without the other.
        VOXIL_ASSIGN_OR_RETURN(int reencrypted, c::CInt(run.Counts.Reencrypted));
        VOXIL_ASSIGN_OR_RETURN(int failed, c::CInt(run.Counts.Failed));
        return c::Counts{reencrypted, failed};
      },
      [&](c::Counts counts) {
        // The record is the caller's own storage, written in place and not allocated here.
        result->Reencrypted = counts.Reencrypted;
        result->Failed = counts.Failed;
      });
}

extern "C" int VoxilSdk_DevicesMissingKeys(VoxilSdk* sdk, int forceLocalAccountUpdate,
                                           VoxilDeviceMissingKeysArray** result, char** errorMsg) {
  namespace c = voxil::c_sdk;
  return c::Call(
      errorMsg,
      [&]() -> Result<VoxilDeviceMissingKeysArray*> {
        // forceLocalAccountUpdate is an int read as a flag through FlagIn.
        VOXIL_ASSIGN_OR_RETURN(
            std::vector<voxil::sdk::DeviceMissingKeys> devices,
            voxil::sdk::DevicesMissingKeys(c::AsState(sdk), c::FlagIn(forceLocalAccountUpdate)));
        return c::sliceToDeviceMissingKeysArray(devices);
      },
      c::Into(result));
}
