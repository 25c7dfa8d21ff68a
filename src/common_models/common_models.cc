// The records of this component are plain values declared in its headers; this unit gives
// the component its library and checks that the headers stand on their own.
#include "common_models/common_models.h"
