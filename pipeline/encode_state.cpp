/*
 * Defines gEncodeState, one object with static storage for the whole program.
 */
#include "pipeline/encode_state.h"

EncodeState gEncodeState;
