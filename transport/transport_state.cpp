// Definitions of the pipeline state that the transport reads.
#include "transport/pipeline_state.h"

std::atomic<int32_t> EnableNetworkSend{1};
std::atomic<int32_t> gEncodingEnabled{0};
std::atomic<FILE*> gRecordFile{nullptr};
std::atomic<uint32_t> gLastRestartTime{0};

