// Definitions of the pipeline and bandwidth-negotiation state that the transport reads.
#include "transport/pipeline_state.h"
#include "transport/presets_state.h"

std::atomic<int32_t> EnableNetworkSend{1};
std::atomic<int32_t> gEncodingEnabled{0};
std::atomic<FILE*> gRecordFile{nullptr};
std::atomic<uint32_t> gLastRestartTime{0};

std::atomic<int32_t> gABNState{0};
std::atomic<int32_t> gABNMaxDelay{0};
std::atomic<int32_t> gABNMinBitrate{0};
std::atomic<int32_t> gABNTimeLeft{0};
std::atomic<int32_t> gABNCommand{0};
std::atomic<int32_t> gABNBitrate{0};
std::atomic<int32_t> gABNLatency{0};
