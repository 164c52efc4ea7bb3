// What tests (and the benchmarks) reach into the platform layer with: stand-ins for the machine's
// devices, clocks, addresses and dialogs, and failures on demand. Only tests and benchmarks include
// this header; the program never calls these. Each function is defined beside the state it replaces.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock_source.h"

// Declared only, so that a test of a higher layer can include this beside its own headers.
struct V4l2Shim;
struct AlsaShim;
struct UiAudioFormat;
namespace platform {
struct NetAdapterInfo;
namespace mixer {
class MixerDevice;
}  // namespace mixer
}  // namespace platform

// Replaces the video device calls (null restores libv4l2).
void SetV4l2ShimForTest(const V4l2Shim* shim);
// Replaces the sound card calls (null restores the library).
void SetAlsaShimForTest(const AlsaShim* shim);
// The folder the capture devices are listed from and watched in (null restores /dev).
void SetDeviceFolderForTest(const char* folder);
// How often MessageBeep has been called.
int GetMessageBeepCountForTest();
// Answers the message boxes and choosers in place of the view (an empty function: the default answer).
void SetMessageBoxAnswerForTest(
    std::function<int(const std::string& text, const std::string& caption, uint32_t type)> answer);
void SetSaveFileAnswerForTest(std::function<int(std::string* path)> answer);
void SetAudioFormatAnswerForTest(std::function<int(UiAudioFormat* format)> answer);
// The numbers of the dialog templates registered so far, in order.
std::vector<int> DialogTemplateIdsForTest();

namespace platform {

void SetMonotonicSourceForTest(ClockFn fn);     // null restores CLOCK_MONOTONIC
void SetRealtimeSourceForTest(RealClockFn fn);  // null restores CLOCK_REALTIME
// Makes the next count thread starts fail as if the platform refused them (tests of failure paths).
void FailNextThreadStartsForTest(int count);
// Replaces the power command runner (null restores the real one).
void SetPowerCommandRunnerForTest(std::function<bool(const std::vector<std::string>&)> runner);
// Replaces the list of local addresses (for example 127.0.0.2 and 127.0.0.3, which Linux binds
// without set-up). Null restores the real list. The pointed-to list is copied.
void SetLocalIPv4AddressesForTest(const std::vector<std::string>* addresses);
// Makes every read of the local addresses fail (true) until called again with false.
void SetLocalIPv4AddressReadFailsForTest(bool fail);
// Replaces the adapter table; null restores the real one. The pointed-to table is copied.
void SetNetAdaptersForTest(const std::vector<NetAdapterInfo>* adapters);

namespace mixer {
// These devices stand for the machine's (an empty list restores the ALSA cards).
void SetSimulatedMixersForTest(std::vector<std::shared_ptr<MixerDevice>> devices);
}  // namespace mixer

}  // namespace platform
