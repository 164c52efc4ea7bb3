#include "pipeline/encode_state.h"

EncodeState gEncodeState;
std::atomic<double> gCodedAudioSeconds{0};
