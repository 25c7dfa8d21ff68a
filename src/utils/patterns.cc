#include "utils/patterns.h"

namespace voxil::utils {

void CompilePatterns() {}

}  // namespace voxil::utils
