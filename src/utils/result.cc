#include "utils/result.h"

#include <cstdio>

namespace voxil {

void DieResultMisuse(const char* what) {
  (void)std::fprintf(stderr, "voxil: %s\n", what);  // the process ends here whatever it answers
  std::abort();
}

}  // namespace voxil
