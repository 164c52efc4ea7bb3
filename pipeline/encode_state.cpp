#include "pipeline/encode_state.h"

EncodeState gEncodeState;
std::atomic<double> gCodedAudioSeconds{0};

std::atomic<int32_t> gQualityHint{1};
std::atomic<int32_t> gRecoveryLevel{0};
std::atomic<int32_t> cBytes_of_Delay{0};
