// All the common records at once, for units that use several of them.
#ifndef VOXIL_COMMON_MODELS_COMMON_MODELS_H_
#define VOXIL_COMMON_MODELS_COMMON_MODELS_H_

#include "common_models/auth_factor.h"
#include "common_models/clear_file.h"
#include "common_models/connector.h"
#include "common_models/encrypted_file_header.h"

#endif  // VOXIL_COMMON_MODELS_COMMON_MODELS_H_
