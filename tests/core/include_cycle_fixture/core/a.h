// A unit that includes b, which includes it back: the cycle the check must find.
#pragma once

#include "core/b.h"
