// The settings that several subsystems share: a getter and a setter for each apply its limits in one
// place and read or write the settings store; a getter writes nothing. The threads read these settings
// from the published record (core/encoder_config.h), which a write of the store updates. The limits
// are those of the settings' value table (core/settings_values.h).
#pragma once

#include <atomic>
#include <cstdint>

#include "core/decoder_addresses.h"
#include "core/encoder_config.h"

// The configured video bitrate, kbit/s: the published settings snapshot's targetKbps
// (core/encoder_config.h), read and stored through this accessor.
extern const TargetBitrateAccessor gTargetBitrate;
// The latency the pipeline runs with, seconds: the published snapshot's latencySeconds, read and
// stored through this accessor (a store publishes a copy). The restart publishes it with its record,
// SetBufferSize and CheckBufferSize change it, and the audio coder's first output raises it when the
// coder's delay needs more (pipeline/audio_encoding.cpp).
extern const LatencyAccessor codecBufferSizeSeconds;
// Rolling intra refresh (R frames) on or off, as the Video menu and the front panel show and toggle it
// (the menu reloads it from the store); the coding reads the record's codecRecycleIntraBlock.
extern std::atomic<int32_t> gRecycleIntraBlock;
// Line-21 captions on or off, as the Video menu and the front panel show and toggle it (the menu
// reloads it from the store; the toggle writes the store, which publishes the record's EnableLine21);
// the captions are sent as the record's EnableLine21 says.
extern std::atomic<int32_t> gEnableLine21;
// More settings as the menus, the dialogs, the front panel, the command port and the presets' searches
// show and toggle them: each is loaded from the store when its menu is built (the field swap as it
// acts on the input, 0 for an HD picture), and a control that changes one writes the store with it;
// that write publishes the record's field (the Sending and followed coding blocks of
// core/encoder_config.h), which is what the encoding and sending threads read. No thread of the
// running encoder reads these.
extern std::atomic<int32_t> gEnableStuffing;         // "EnableStuffing": fill idle time with stuffing
extern std::atomic<int32_t> EncoderSwapFields;       // "EncoderSwapFields": swap the field order
extern std::atomic<int32_t> codecEnableDeinterlace;  // "codecEnableDeinterlace": deinterlacer on
extern std::atomic<int32_t> sd_16_9;                 // "sd_16_9": standard-definition wide screen
extern std::atomic<int32_t> TransmitMetadata;        // "TransmitMetadata": metadata texts on
extern std::atomic<int32_t> TransmitMetadataGPS;     // "TransmitMetadataGPS": GPS texts on too
// "AudioCodec" (0 AAC, 1 GSM, 2 Speex) and "Lowbitrate" for the Audio menu and the front panel; the
// audio coders are set up from the record's AudioCodec and Lowbitrate.
extern std::atomic<int32_t> gAudioCodec;
extern std::atomic<int32_t> gAudioLowBitrate;

// The value brought into the range the transport and input allow: the T1/E1 line rate on a T1/E1
// transport (network 1: 1536, 2048 for E1, doubled when the lines alternate), at least 16, at most
// 35840 for HD input and 25600 otherwise. network: the "Network" the stream goes out on (the record's).
int32_t ClampTargetBitrate(int32_t kbps, int32_t network);
// The record as the settings store holds it now (what a restart reads), every field from its own key.
// targetKbps is "TargetBitrate" clamped for the record's "Network" and the input's HD flag as they are
// now; a restart clamps TargetBitrate again once it knows the transport it opens.
EncoderConfig ReadEncoderConfig();
// Reads the settings of the record's sending block (core/encoder_config.h) from the store into config.
void ReadSendingConfig(EncoderConfig& config);
// Publishes the sending block and the followed coding settings as the store holds them now: for a
// change of the whole store (another data folder) that no write of a setting announces.
void RefreshSendingConfig();
// The field swap as it acts on the input: "EncoderSwapFields" (its default follows the input) while
// the coded picture is standard definition (an SD input, HD down-converted, "SDSignal" or "SDOnly"),
// else 0.
int32_t SwapFieldsNow();
// A latency brought into the range the pipeline runs with: 7.7 and below 0.1 (or no number) become
// 0.1, above 20 becomes 20.
float LatencyInRange(float seconds);
// The latency raised to the least the frame-rate divider needs at this input rate (one to ten input
// frame times), rounded up to the tenth of a second the setting holds, so that the value stored and
// read back at the next start needs no raise again; unchanged when it is enough.
float RaiseLatencyForInput(float seconds, float inputFps, int32_t halfFrameRate);
// The configured bitrate (gTargetBitrate) clamped, without storing anything: a pure read.
int32_t GetTargetBitrate();
// Stores the clamped value and publishes it in the snapshot; false (and nothing changed) when the
// settings file could not be written. The coder takes it up at its next picture (the video thread
// reads the record for each), and so, through the net session's coding rate, do the MPUDP flows.
bool SetTargetBitrate(int32_t kbps);

// The getters below read the store and write nothing; the setters write the store, whose write
// publishes the record's field (the transports read the record, core/encoder_config.h).
int32_t GetUdpPort();  // "udp_port" (1770), brought into 1..65535
void SetUdpPort(int32_t port);

int32_t GetResolution();  // video_resolution
bool SetResolution(int32_t index);  // false when the write failed (nothing changed)

// Address texts of at most 51 characters. Both decoder addresses share one buffer and the monitor
// address has its own; each thread has its own pair, so a getter's text stays valid until the same
// thread calls a getter of the same buffer again.
const char* GetDecoderIP(int which);  // "DecoderIP" (which 0) or "DecoderIP2", "127.0.0.1"
void SetDecoderIP(int which, const char* text);
const char* GetMonitorIP();  // "MonitorIP", kDefaultMonitorIP
void SetMonitorIP(const char* text);

// Brings codecBufferSizeSeconds into range (7.7 and below 0.1 become 0.1, above 20 becomes 20) and
// raises it to the least the frame-rate divider needs, rounded up to the tenth of a second the setting
// holds (so that the value read back at the next start needs no raise again), writing it; outside a
// restart it then asks for one (gRestartPending), since the running pipeline was sized for less.
float CheckBufferSize();
// The latency CheckBufferSize would bring the running one to, worked out without writing anything
// (no global, no store, no restart asked for): what the menus, the dialogs and the front panel show.
float LatencySecondsShown();
// Written to "BufferSuze" as "%2.1f" and published: the record's latency is the one written, in range,
// so that the running pipeline and the next start use the same latency.
// Only this acts at once: a plain write of "BufferSuze" waits for the next restart.
void SetBufferSize(float seconds);

int32_t GetIPPackSize();  // "IP_PackSize" (1392), rounded down to 16, in 16..1960
void SetIPPackSize(int32_t bytes);

int32_t GetTTL();  // "TTL" (175) in 1..255
void SetTTL(int32_t ttl);

// "codecMAXIFrameDistance" (300).
int32_t GetMaxIFrameDistance();
int32_t SetMaxIFrameDistance(int32_t frames);  // 0..9999; returns the stored value (the old one when the write failed)

int32_t GetColorSpace();  // "ColorSpace" (0), 0 or 1
bool SetColorSpace(int32_t code);  // false when the write failed (nothing changed)
