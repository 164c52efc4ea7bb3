// The frame of the end-to-end tests that stream the whole pipeline over loopback: the encoder's one
// interface on a free port base, the plain-IP stream settings they start from, a reference receiver
// the stream goes to, and the pipeline closed again after each test.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "core/settings_store.h"
#include "pipeline/audio_encoding.h"
#include "pipeline/built_in_links.h"
#include "pipeline/codec_setup.h"
#include "pipeline/encoder_session.h"
#include "pipeline/frame_slots.h"
#include "platform/net_addresses.h"
#include "platform/test_access.h"
#include "tests/support/pipeline_reset.h"
#include "tests/support/reference_receiver.h"
#include "tests/support/temp_settings.h"
#include "tests/transport/transport_test_util.h"
#include "transport/net_layer.h"
#include "transport/pipeline_state.h"

namespace qmtest {

class LoopbackPipelineTest : public TempSettingsTest {
 protected:
  // The clock running, the transport's globals reset, `address` the encoder's only interface and the
  // local ports from a free range.
  void UseLoopbackInterface(const char* address = "127.0.0.2") {
    EnsureClockRunning();
    ResetTransportGlobals();
    addresses_ = {address};
    platform::SetLocalIPv4AddressesForTest(&addresses_);
    gIpLocalPortBase = FreeUdpPort();
  }
  static void ReleaseLoopbackInterface() {
    platform::SetLocalIPv4AddressesForTest(nullptr);
    ResetTransportGlobals();
  }
  // Plain IP (as start-up writes it) at 1500 kbit/s with a one-second buffer.
  static void WritePlainStreamSettings() {
    WriteSettingInt("UseMPUDP", 0);
    WriteSettingInt("TargetBitrate", 1500);
    WriteSettingString("BufferSuze", "1");
  }
  // Stops the source and closes the encoder, the codec, the audio coders when asked and the net layer.
  static void ClosePipeline(bool audioCoders) {
    StopCapture();
    CloseEncoding();
    if (audioCoders) {
      CloseAudioCoders();
      RunningEncoderSession().queue.audioCoderDelaySeconds = 0;
    }
    Net_Layer_Close();
  }
  // Opens the receiver on loopback, starts its thread and points the "udp_port" setting at it.
  static bool StartReceiver(ReferenceReceiver& rx) {
    if (!rx.Open() || !rx.StartThread()) return false;
    WriteSettingInt("udp_port", rx.Port());
    return true;
  }
  // Opens the net layer over IP straight to the receiver at 127.0.0.1; Net_Layer_Init's result.
  static int OpenNetLayerTo(const ReferenceReceiver& rx) {
    NET_LAYER_CONFIG cfg;
    std::snprintf(cfg.decoderIP, sizeof cfg.decoderIP, "127.0.0.1");
    cfg.decoderPort = rx.Port();
    return Net_Layer_Init(kNetModeIP, cfg);
  }

  std::vector<std::string> addresses_;
};

}  // namespace qmtest
