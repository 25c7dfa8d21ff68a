// Controls that put the service in states its routes never reach, for tests of what a client
// does when the service misbehaves.
#include "stand_in/main_api.h"

namespace voxil::testing {

bool MainApiService::SetDeviceState(std::string_view deviceId, std::string_view state) {
  std::lock_guard lock(mu_);
  DeviceRec* d = FindDevice(deviceId);
  if (d == nullptr) return false;
  d->state = std::string(state);
  d->updated = Now();
  return true;
}

void MainApiService::AcceptUploadsWithoutStoring(int times) {
  std::lock_guard lock(mu_);
  uploadsNotStored_ = times;
}

}  // namespace voxil::testing
