// A guard for the process-wide settings that tests lower (a stall limit, a bound, a budget).
#ifndef VOXIL_UTILS_SCOPED_TEST_SETTING_H_
#define VOXIL_UTILS_SCOPED_TEST_SETTING_H_

namespace voxil::utils {

// Sets the setting to `value` through `Set` while it lives, and puts back the value-initialised
// T, which every such setting reads as "the default in force", when it goes: a failing
// assertion cannot leave the setting changed for the tests after it.
template <class T, void (*Set)(T)>
class ScopedTestSetting {
 public:
  explicit ScopedTestSetting(T value) { Set(value); }
  ~ScopedTestSetting() { Set(T{}); }
  ScopedTestSetting(const ScopedTestSetting&) = delete;
  ScopedTestSetting& operator=(const ScopedTestSetting&) = delete;
};

}  // namespace voxil::utils

#endif  // VOXIL_UTILS_SCOPED_TEST_SETTING_H_
