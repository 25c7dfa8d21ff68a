#include "utils/result.h"

#include <cstdio>

namespace voxil {

void DieResultMisuse(const char* what) {
  std::fprintf(stderr, "voxil: %s\n", what);
  std::abort();
}

}  // namespace voxil
