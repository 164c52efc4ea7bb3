// Putting the pipeline back after a test, so that the next one starts from a program that has not
// encoded: one place for what every pipeline fixture's TearDown closes. Header-only, as the shared test
// library links no higher than the transport.
#pragma once

#include "core/slice_count.h"
#include "pipeline/codec_setup.h"
#include "pipeline/frame_slots.h"
#include "tests/support/net_layer_fixture.h"
#include "transport/pipeline_state.h"

namespace qmtest {

// Ends encoding, then closes the frame slots and the codec, in the order a stop takes.
inline void CloseEncoding() {
  gEncodingEnabled = 0;
  CloseVideoEncodingBuffers();
  CloseCodec();
}

// The encoding closed (CloseEncoding), one slice again, and the transport closed with its state reset
// (ResetTransportState).
inline void ResetPipelineState() {
  CloseEncoding();
  Enable2Slice = 0;
  ResetTransportState();
}

}  // namespace qmtest
