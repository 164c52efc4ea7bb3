// The settings snapshot of an encoder restart, read from the settings store once per restart into one
// record and published to every thread as an immutable snapshot. It holds every setting the encoding,
// sending and receiving threads use: the threads and the stages the restart sets up read the record,
// never the settings store. The settings a thread still reads from a global instead (the picture
// geometry and frame rates) are listed in docs/architecture.md.
//
// Who writes (every writer, all through PublishEncoderConfig or AmendEncoderConfig):
//   - the restart on the main window's thread reads its record (ReadEncoderConfig in
//     core/shared_settings.h) once as it begins, before it takes the old pipeline down, fills in what
//     its own steps settled (the settled block, the sound channels, the latency), sets every stage up
//     from it and publishes it before the codec set-up (IntRestartVideoEncoder, pipeline/restart.cpp);
//   - start-up publishes the first record, read the same way (shell/startup.cpp), so that the
//     displays and the front panel read the configured bitrate before the first restart;
//   - a fixed-rate link that carries less (T1/E1, DVB-ASI) publishes a lowered bitrate while the
//     restart opens it, and such a link that cannot open publishes the fall-back to IP (Network 0);
//   - an MPUDP opening publishes the window and time-outs it settled on (MPUDP_ACK_TO, MPUDP_CWND,
//     MPUDP_SND_TO), which the restart then writes to the store (the opening writes no setting);
//   - a changed "TargetBitrate" (SetTargetBitrate: the menus, the front panel, the web commands)
//     publishes a copy with the new bitrate;
//   - a write of one of the followed settings (the Sending block and the coding settings marked so
//     below) publishes a copy with that field read again (core/shared_settings.cpp), so the threads
//     follow the store while they run;
//   - SetBufferSize (a latency stored from any control, the presets' searches among them) publishes a
//     copy with that latency, and CheckBufferSize (codecBufferSizeSeconds) one brought into range;
//   - the audio coder's first output, when the coder's measured delay needs more latency than the
//     record it codes with holds, publishes a copy with the latency raised (PublishLatencySeconds,
//     pipeline/audio_encoding.cpp) on the audio thread, or on the video thread when that codes the
//     audio;
//   - the AJA board's detection (at start-up and at each capture start, which comes after the restart
//     published its record) and the latency search's choice publish a copy with the down-conversion
//     of an HD input when it changes (downconvertedHD; AJA_NoteDownconversion, capture/aja_board.h);
//   - the built-in synthetic source publishes whether its pictures carry ancillary lines (vancCapture,
//     pipeline/synthetic_capture.cpp);
//   - a codec set up on its own, outside a restart (InitCodec(session) without a record: tests,
//     benchmarks), publishes the settings as they stand, with the published bitrate and latency kept.
// Who reads: the codec set-up and the video thread (coding parameters, bandwidth control and frame
// budget), the slice threads, the audio coder set-up, the FEC and transport choice of the restart, the
// net layer's set-up and pacer, the sender, resend and MPUDP threads, the stream description, and every
// display of the bitrate (GetTargetBitrate).
//
// How it is shared: a published record never changes; a change publishes a new record. Readers take
// the current one with CurrentEncoderConfig (a shared pointer copied under a short lock; never null)
// and keep the pointer for as long as one computation needs values that belong together (the video
// thread one picture, handed down to everything that codes it; the sender one pass; the stream
// description one build); a record a reader still holds stays alive after a newer one
// is published. A thread that asks often keeps a ConfigReader, which takes the lock only when a newer
// record was published (EncoderConfigGeneration). Writers are serialised, so two changes of different
// fields made at once both survive.
//
// The fields carry the settings' own names; each holds the value as the store gave it (with its
// default when the key is absent), brought into range where a getter of core/shared_settings.h brings
// it (the names say which); the few worked out from several settings say how.
//
// The bitrate the codec is coding at right now is not a setting: it is the open net session's coding
// rate (transport/coding_rate.h), which starts at the configured one and which the bandwidth control
// lowers below it while encoding.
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
  // "TargetBitrate" as stored, before the clamp: the restart clamps it into targetKbps once the
  // transport it opens is known.
  int32_t TargetBitrate = 1500;

  // Coding: the latency in seconds as written ("BufferSuze", the restart brings it into range), the
  // codec's filters and quality limits, the dropped-picture log and the processor-count choice the
  // restart logs (whether MPUDP's rate control runs is UseMPUDP, under Sending).
  float BufferSuze = 3.0f;
  int32_t EnableLogDrop = 0;
  int32_t codecEnableMinMaxF = 0;
  int32_t codecEnableSoftF = 0;
  int32_t codecEnableOdctF = 0;
  int32_t codecPreferQualityI = 40;
  int32_t codecPreferQualityP = 40;
  int32_t EnableMultipleCPU = 1;
  // The chroma layout the codec is set up with: 0 4:2:0, 1 4:2:2 ("ColorSpace", brought into 0..1).
  // Fixed for a restart: the coding threads take it from the codec set, never from a newer record.
  int32_t ColorSpace = 0;
  // The latency the pipeline runs with, seconds: "BufferSuze" brought into range (LatencyInRange); the
  // restart raises it to what the input's frame-rate divider needs before it publishes, each geometry
  // update (UpdateVideoRes: start-up, the menus' builds, the presets' searches) raises it through
  // CheckBufferSize when the input rate asks for more (and, outside a restart, asks for one), and the
  // audio coder's first output raises it when the coder's delay needs more. A new one set through
  // SetBufferSize acts at once; a plain write of "BufferSuze" at the next restart. The threads read it
  // here, in the record they hold (codecBufferSizeSeconds reads and publishes it under its program
  // name).
  float latencySeconds = 3.0f;

  // Coding settings the video thread follows while it runs (followed: a write publishes a copy): the
  // largest distance between I frames, the frame-rate divider code the restart sizes the latency for
  // ("codecHalfFrameRate": 1 half, 2 a third, 3 a quarter, 4 a fifth, 9 a tenth, 34 three quarters of
  // the input's frames), rolling intra refresh (R frames), the quality preference, the
  // deinterlacer, the field swap (worked out with the input: 0 while the coded picture is HD, see
  // SwapFieldsNow in core/shared_settings.h), standard-definition wide screen, line-21 captions and the
  // processor-load watch.
  int32_t codecMAXIFrameDistance = 300;
  int32_t codecHalfFrameRate = 0;
  int32_t codecRecycleIntraBlock = 0;
  int32_t codecPreferQuality = 0;
  int32_t codecEnableDeinterlace = 0;
  int32_t EncoderSwapFields = 0;
  int32_t sd_16_9 = 1;
  int32_t EnableLine21 = 0;
  int32_t EncoderMonitorCPU = 1;

  // Audio: audio only, the coder (0 AAC, 1 GSM, 2 Speex), its low rate, the sampling rate in Hz, the
  // channels and the AAC rate choice.
  int32_t codecAudioOnly = 0;
  int32_t AudioCodec = 0;
  int32_t Lowbitrate = 0;
  int32_t AudioSamplingRate = 48000;
  int32_t SoundChannels = 2;
  int32_t AAC_full = 1;

  // Capture: the source type, the audio input choice the crossbar is routed for, VANC capture.
  int32_t video_source = 0;
  int32_t audio_input = 0;
  int32_t CaptureVANC = 0;

  // What the restart's own steps settle from the settings and the devices found, filled right before
  // it publishes (ReadSettledInput, pipeline/settled_input.h), and fixed for the restart like the codec set
  // they shape: the slice count the geometry update chose (0, 2, 4 or 8), the video standard code and
  // HD line choice it read ("video_standard"; "video_standard_hdtv": 0 1080 lines, else 720), the
  // ancillary-line capture allowed for the input (the "CaptureVANC" switch, off for an SD or
  // down-converted input; a synthetic source with ancillary lines publishes it on), and the packets'
  // spreading over two interfaces or lines the shell settled from "Multiplex" and the lines present
  // (0 both, 1 alternating, 2 the first only), which each opening of the net layer takes; and whether
  // the capture card converts an HD input down to SD, which the stream description announces as wide
  // screen (the board's detection at the capture start, which follows the publication, and the
  // latency search's choice publish a copy when it changes).
  int32_t slices = 0;
  int32_t videoStandard = 0;
  int32_t hdtv720 = 0;
  int32_t vancCapture = 0;
  int32_t multiplexMode = 0;
  int32_t downconvertedHD = 0;

  // The transport the restart opens (0 IP, 1 T1/E1, 2 DVB-ASI; the window title, the control panel and
  // the bitrate's clamp read it here, the fall-back to IP publishes 0), a T1/E1 line's clocking, rate
  // and build-out, the two-interface IP mode, and the FEC code with its own group and interleaving.
  int32_t Network = 0;
  int32_t Telco = 1;
  int32_t E1 = 0;
  int32_t LINE_BUILD_OUT = 0;
  int32_t Multiplex = 2;
  int32_t FEC = 0;
  int32_t FEC_Packets = 128;
  int32_t FEC_Distance = 64;
  int32_t ShuffleMaxIndex = 0;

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
  int32_t EnableStuffing = 0;       // fill the idle link with stream descriptions
  int32_t TTL = 175;                // multicast time-to-live, 1..255
  int32_t IP_PackSize = 1392;       // IP payload size, rounded down to 16, 16..1960
  int32_t udp_port = 1770;          // the decoder's UDP port, 1..65535
  int32_t TransmitMetadata = 1;     // the stream description carries the metadata texts
  int32_t TransmitMetadataGPS = 0;  // and the GPS texts with them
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

// Counts the publications: it changes after a newer record was published, before CurrentEncoderConfig
// can return it. One atomic load, no lock. Any thread.
uint64_t EncoderConfigGeneration();

// The current record as one thread keeps it: Get takes it under the snapshot's lock only when a newer
// record was published since the last Get (one atomic load otherwise), so a thread that asks at every
// packet or picture costs no lock. One object per thread; the reference Get returns stays valid until
// that thread's next Get.
class ConfigReader {
 public:
  const EncoderConfig& Get() {
    const uint64_t generation = EncoderConfigGeneration();
    if (!config_ || generation != generation_) {
      generation_ = generation;
      config_ = CurrentEncoderConfig();
    }
    return *config_;
  }
  // The record Get returned last, kept (null before the first Get).
  const std::shared_ptr<const EncoderConfig>& Held() const { return config_; }

 private:
  uint64_t generation_ = 0;
  std::shared_ptr<const EncoderConfig> config_;
};

// Publishes a copy of the current snapshot with `change` applied, serialised with every other writer.
void AmendEncoderConfig(const std::function<void(EncoderConfig&)>& change);
// Publishes a copy of the current snapshot with the configured bitrate changed (kbit/s).
void PublishTargetKbps(int32_t kbps);
// Publishes a copy of the current snapshot with the latency the pipeline runs with changed (seconds, as
// given: the callers bring it into range).
void PublishLatencySeconds(float seconds);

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

// codecBufferSizeSeconds: the snapshot's latencySeconds under the name the rest of the program and its
// tests use. Reading it reads the published snapshot; storing publishes a copy with the latency changed.
// A thread that holds a record for its unit of work reads the record's latencySeconds instead.
class LatencyAccessor {
 public:
  float load() const { return CurrentEncoderConfig()->latencySeconds; }
  void store(float seconds) const { PublishLatencySeconds(seconds); }
  operator float() const { return load(); }
  float operator=(float seconds) const {
    store(seconds);
    return seconds;
  }
};
