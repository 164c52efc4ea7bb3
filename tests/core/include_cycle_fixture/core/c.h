// Includes the cycle but is not part of it.
#pragma once

#include "core/a.h"
