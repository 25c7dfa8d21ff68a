// The public C header as the library's own C++ code sees it: every declaration with C
// linkage, so the definitions below export the plain C names the header promises.
#ifndef VOXIL_C_SDK_API_H_
#define VOXIL_C_SDK_API_H_

extern "C" {
#include "voxil/voxil_sdk.h"
}

#endif  // VOXIL_C_SDK_API_H_
