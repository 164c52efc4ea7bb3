// The settings snapshot of an encoder restart, read from the settings store once per restart into one
// record and published to every thread as an immutable snapshot. It holds the configured bitrate and the
// sending threads' settings (Sending, below); each stage reads the restart's others from the store.
//
// Who writes: the restart on the main window's thread takes the snapshot (ReadEncoderConfig in
// core/shared_settings.h, then PublishEncoderConfig) after the codec set-up and before the
// transport opens; start-up publishes the first one; a fixed-rate link that carries less (T1/E1,
// DVB-ASI), the codec set-up and a changed "TargetBitrate" (SetTargetBitrate: the menus, the front
// panel, the web commands) publish a changed copy. Who reads: the video thread (bandwidth control
// and frame budget), the net layer's set-up and pacer, the sender, resend and MPUDP threads, the
// stream description, and every display of the bitrate (GetTargetBitrate).
//
// How it is shared: a published record never changes; a change publishes a new record. Readers take
// the current one with CurrentEncoderConfig (a shared pointer copied under a short lock; never null)
// and keep the pointer for as long as one computation needs values that belong together; a record a
// reader still holds stays alive after a newer one is published. Writers are serialised, so two
// changes of different fields made at once both survive.
//
// The bitrate the codec is coding at right now is not a setting: it is codecBitrate_Target
// (core/shared_settings.h), which the bandwidth control lowers below the configured one while encoding.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

struct EncoderConfig {
  // The configured video bitrate, kbit/s (1 kbit = 1024 bits): "TargetBitrate", clamped for the
  // transport and the input (ClampTargetBitrate) when a restart reads it. It sets the rate control's
  // ceiling, the pacer's drain rate, the HD bucket size and the DVB-ASI stuffing.
  int32_t targetKbps = 0;

  // Sending: the settings the net layer, the transports, the sender and the stream description read,
  // each under its setting's name ("Enable IP Monitor": EnableIPMonitor) with the default its readers
  // use. A write of one of them while sending publishes a changed copy (core/shared_settings.cpp), so
  // that these threads see the settings store as it is without reading it.
  int32_t UseMPUDP = 0;             // MPUDP rather than plain UDP/TCP in the IP mode
  int32_t EnableSmartStuffing = 0;
  int32_t JITTER_RTT_X = 2;         // MPUDP: round trips the decoder's first jitter buffer covers
  int32_t JITTER2_PERCENT = 10;     // MPUDP: the second jitter buffer, percent of the latency
  int32_t ManualTVKR = 0;           // MPUDP: the window and time-outs as set rather than derived
  int32_t EnableIPMonitor = 0;      // the back channel for resend requests
  int32_t TOS = 0;                  // type of service of the plain IP sockets
  int32_t BIND_TO_LOCAL = 0;        // 1: the UDP socket binds the local address rather than any
  int32_t TCP = 0;                  // plain IP over TCP rather than UDP
  int32_t AntiJamming = 0;          // MPUDP: local ports counting up from 8888
  // MPUDP's window and time-outs; empty while the setting is absent (their readers differ in default).
  std::optional<int32_t> MPUDP_CWND, MPUDP_CWND_MIN, MPUDP_CWND_MAX, MPUDP_ACK_TO, MPUDP_SND_TO;
  std::string NetworkModeInfo = "LAN";  // MPUDP: which interfaces carry flows
  std::string intskip[5];               // MPUDP: "intskip", "intskip1" .. "intskip4"
  // The stream description's metadata texts (at most 511 characters each, as the store reads them).
  std::string Meta_Slug, Meta_Location, Meta_Connectivity, Meta_Reporter, Meta_Producer, Meta_DRM,
      Meta_Network1, Meta_Network2, Meta_Network3, Meta_LiveVersion, Meta_GPS_X, Meta_GPS_Y,
      Meta_DecViaGateway;
};

// The published snapshot; never null (a zero record before the first publication). Any thread.
std::shared_ptr<const EncoderConfig> CurrentEncoderConfig();

// Replaces the snapshot by this record. Any thread; normally the restart.
void PublishEncoderConfig(const EncoderConfig& config);

// Publishes a copy of the current snapshot with `change` applied, serialised with every other writer.
void AmendEncoderConfig(const std::function<void(EncoderConfig&)>& change);
// Publishes a copy of the current snapshot with the configured bitrate changed (kbit/s).
void PublishTargetKbps(int32_t kbps);

// gTargetBitrate: the snapshot's targetKbps under the name the rest of the program and its tests use.
// Reading it reads the published snapshot; storing publishes a copy with the bitrate changed.
class TargetBitrateAccessor {
 public:
  int32_t load() const { return CurrentEncoderConfig()->targetKbps; }
  void store(int32_t kbps) const { PublishTargetKbps(kbps); }
  operator int32_t() const { return load(); }
  int32_t operator=(int32_t kbps) const {
    store(kbps);
    return kbps;
  }
};
