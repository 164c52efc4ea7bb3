// The value-text provider: the text shown beside a front-panel entry and returned to a web get path.
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "core/capture_state.h"
#include "core/settings_store.h"
#include "core/settings_values.h"
#include "core/shared_settings.h"
#include "core/shell_state.h"
#include "core/video_geometry.h"
#include "pipeline/audio_encoding.h"
#include "pipeline/capture_inputs.h"
#include "pipeline/frame_slots.h"
#include "pipeline/pipeline_status.h"
#include "pipeline/streaming_control.h"
#include "pipeline/pipeline_links.h"
#include "pipeline/restart.h"
#include "platform/net_adapters.h"
#include "pipeline/captions.h"
#include "remote/lcd_actions.h"
#include "remote/lcd_menu.h"
#include "transport/ip_transport.h"
#include "transport/net_layer.h"
#include "transport/pipeline_state.h"
#include "transport/sender_state.h"
#include "transport/transport_links.h"
#include "transport/transport_services.h"
#include "transport/wire_bytes.h"
#include "pipeline/queue_figures.h"

// Preset mode 0 to 2, set when the value text of action 1500, 1501 or 1502 is asked for.
std::atomic<int> gLcdPresetMode{0};

namespace {

// A pointer returned by Format is good only until the next Format call overwrites the buffer, so a
// caller that needs two texts must copy the first.
char gValueText[512];  // the shared value-text buffer; callers hold the action lock

const char* Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Text beyond 511 characters is cut and still terminated. No argument may point into gValueText,
// since vsnprintf would then read from the buffer it is writing. The attribute on the declaration
// lets the compiler check the arguments against the format.
const char* Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vsnprintf(gValueText, sizeof gValueText, format, args);
  va_end(args);
  return gValueText;
}

const char* OnOff(int32_t value) { return value != 0 ? "ON" : "OFF"; }

// An index outside the list gives an empty text, so an unexpected setting value shows nothing
// instead of reading past the end. The list itself is temporary, but the returned pointer is to a
// string literal and stays valid.
const char* Pick(int index, std::initializer_list<const char*> texts) {
  if (index < 0 || index >= static_cast<int>(texts.size())) return "";
  return texts.begin()[index];
}

// Any mode other than 0 and 1, negative ones included, reads as SINGLE.
const char* LineUse() {
  const int m = gMultiplexMode.load();
  return m == 0 ? "BROAD" : m == 1 ? "MULT" : "SINGLE";
}

// NETWORK (info false) and NET (info true). The defaults are the transport's: IP, T1, clock on.
const char* NetworkText(bool info) {
  // Values other than 1 and 2 fall through to the IP texts. Only there does info matter, and only
  // with more than one local IP; otherwise both entries show "IP-mode".
  const int network = ReadSettingInt("Network", 0);
  if (network == 1) return Format("%s %s", ReadSettingInt("E1", 0) != 0 ? "E1" : "T1", LineUse());
  if (network == 2) return "ASI-mode";
  if (info && GetLocalIPCount() > 1) {
    const int m = gMultiplexMode.load();
    return m == 0 ? "IP-BROAD" : m == 1 ? "IP-MULT" : "IP-1 DISABL";
  }
  return "IP-mode";
}

const char* VideoText() {
  const int r = GetResolution();
  if (isHDTV.load() != 0) {
    // The HDTV list has four names, so 6 is tested on its own; 4 and 5 give an empty text here,
    // though they are CIF and QVGA in the other list.
    if (r == 6) return "(Single Field)";
    return Pick(r, {"(1/2-HDTV)", "(2/3-HDTV)", "(3/4-HDTV)", "(HDTV)"});
  }
  return Pick(r, {"(1/2-D1)", "(2/3-D1)", "(3/4-D1)", "(D1)", "(CIF)", "(QVGA)", "(Single Field)"});
}

const char* AudioText() {
  // The codec part is built in a local buffer because it becomes an argument of Format. Codec 1
  // with the low bitrate flag, 2 channels and 44100 Hz gives "GSM-LB 2-CH/44.1k". For codec 0 the
  // "-LB" comes from the AAC_full setting, not from that flag. An unknown codec leaves only the
  // rate, and a rate other than 44100 or 48000 adds nothing.
  char codec[32];
  const int c = ReadSettingInt("AudioCodec", 0);
  const bool low = gAudioLowBitrate.load() != 0;
  const int channels = RunningFrameQueueFigures().gAudioChannels;
  if (c == 0)
    snprintf(codec, sizeof codec, "%s %dCH", ReadSettingInt("AAC_full", 1) != 0 ? "AAC" : "AAC-LB",
             channels);
  else if (c == 1)
    snprintf(codec, sizeof codec, "%s %d-CH", low ? "GSM-LB" : "GSM", channels);
  else if (c == 2)
    snprintf(codec, sizeof codec, "%s %d-CH", low ? "CELP-LB" : "CELP", channels);
  else
    codec[0] = '\0';
  const int rate = gAudioSamplingRate.load();
  return Format("%s%s", codec, rate == 44100 ? "/44.1k" : rate == 48000 ? "/48k" : "");
}

const char* SdInputText() { return Pick(ReadSettingInt("video_source", 0), {"S-VID", "COMP", "SDI", "DV"}); }

const char* AudioInputText() {
  // Only the fourth name depends on the capture card state; the others are fixed by their
  // position.
  return Pick(SettingInt("audio_input"),
              {"RCA", "XLR", "AES", gAjaCapture.load() != 0 ? "SDI-EMB" : "SDI-1/2", "DV-AUD", "SDI-2/3"});
}

// VIDEO-IN, with the frame rate appended for INPUT.
const char* HdInputText(bool withRate) {
  // Built locally first, as it is passed on to Format. With gAjaCapture at 4, video_source 2,
  // video_standard_hdtv 0 and video_standard 0, the text with rate is "SDI-1080i/59.94".
  char text[64];
  snprintf(text, sizeof text, "%s%s", ReadSettingInt("video_standard_hdtv", 0) == 0 ? "1080i" : "720p",
           !withRate ? "" : ReadSettingInt("video_standard", 0) < 2 ? "/59.94" : "/50");
  if (gAjaCapture.load() == 4) return Format("%s%s", ReadSettingInt("video_source", 0) == 2 ? "SDI-" : "COM-", text);
  return Format("%s", text);
}

const char* FecText() {
  const int code = ReadSettingInt("FEC", 0);
  // These codes have no fixed name here; their text is the label of the menu entry whose action is
  // 9000 plus the code, so 15 looks up 9015 in the submenu of entry 35. If either lookup fails the
  // text is empty. Codes below 0 or above 30 end in Pick, which also returns an empty text.
  if (code >= 12 && code <= 30) {
    LcdListReadGuard reading;  // the FEC list's entry stays while its label is read
    LCD_MENU_ITEM* fec = Encoder_LCD_FindMenuItem(gLcdNetworkMenu, 35);
    LCD_MENU_ITEM* entry = fec == nullptr ? nullptr : Encoder_LCD_FindMenuItem(LcdSubmenu(*fec), 9000 + code);
    return entry == nullptr ? "" : entry->label;
  }
  return Pick(code, {"OFF", "1%,100p", "2%,50p", "2.5%,40p", "5%,20p", "10%,10p", "12.5%,8p", "16%,6p",
                     "20%,5p", "25%,4p", "33%,3p", "50%,2p"});
}

}  // namespace

// Takes month, day and year separated by blanks and joins them with hyphens, the month in
// capitals. The day is read as a number, so padding before it disappears.
const char* Encoder_LCD_FormatBuildDate(const char* date) {
  char month[8] = "", year[8] = "";
  int day = 0;
  // The width 7 leaves room for the terminator in the 8-byte arrays. A null or incomplete date
  // gives an empty text.
  if (date == nullptr || sscanf(date, "%7s %d %7s", month, &day, year) != 3) return "";
  // The cast to unsigned char is needed because toupper is undefined for negative char values.
  for (char* p = month; *p != '\0'; ++p) *p = static_cast<char>(toupper(static_cast<unsigned char>(*p)));
  return Format("%s-%d-%s", month, day, year);
}

namespace {

const char* FrameRateText() {
  switch (ReadSettingInt("codecHalfFrameRate", 0)) {
    case 0: return "FULL FPS";
    case 1: return "1/2 FPS";
    case 2: return "1/3 FPS";
    case 3: return "1/4 FPS";
    case 4: return "1/5 FPS";
    case 9: return "1/10 FPS";
    case 34: return "1/34 FPS";
    default: return "UKN FSP";
  }
}

// Asking for this text has an effect: it stores the mode and rebuilds the preset menu for it. The
// empty result means nothing is shown beside the entry.
const char* PresetModeText(int mode) {
  gLcdPresetMode.store(mode);
  BuildPresetMenu(mode);
  return "";
}

const char* AdapterText(uint32_t a) {
  return Format("%d.%d.%d.%d", static_cast<int>(a >> 24), static_cast<int>((a >> 16) & 0xFF),
                static_cast<int>((a >> 8) & 0xFF), static_cast<int>(a & 0xFF));
}

// What left the machine, in Kbps of 1024 bit/s: 0 whenever nothing goes out.
const char* NetRateText() {
  // 64000 bytes/s give 500, shown as "500Kbps"; 256000 give 2000, which is over 1024 and shown as
  // "1.95Mbps".
  const double rate = WireBytesPerSecond() * 8.0 / 1024.0;
  if (rate < 1024) return Format("%dKbps", static_cast<int>(rate));
  return Format("%2.2fMbps", rate / 1024);
}

}  // namespace

namespace {

// The pointer is loaded once, so the one tested is the one called even if the entry changes
// meanwhile. An entry not set counts as 0.
int ShellFigure(const std::atomic<int (*)()>& entry) {
  const auto fn = entry.load();
  return fn != nullptr ? fn() : 0;
}

// The frame queue's fill in percent of its slots.
int BufferLevelPercent() {
  // Both figures come from one copy, and the test avoids a division by zero when there are no
  // slots. 45 of 60 slots give 75.
  const FrameQueueFigures queue = RunningFrameQueueFigures();
  return queue.MAX_VBUFFERS > 0 ? queue.VBUFFER_INDEX * 100 / queue.MAX_VBUFFERS : 0;
}

}  // namespace

int CountNetworkAdapters() { return static_cast<int>(platform::NetAdapters().size()); }

// The result is a literal, a menu label or the shared buffer, and an action without a value text
// gives "". Not a pure read: 1500 to 1502 rebuild the preset menu.
const char* Encoder_LCD_GetValueText(int action) {
  switch (action) {
    case 1: return NetworkText(false);
    case 28: return NetworkText(true);
    case 2: return VideoText();
    case 3: return AudioText();
    case 7: return OnOff(gEnableSoftFilter.load());
    case 8: return OnOff(gEnableMinMaxFilter.load());
    case 44: return OnOff(codecEnableDeinterlace.load());
    case 45: return OnOff(EncoderSwapFields.load());
    case 46: return OnOff(gEnableLine21.load());
    case 47: return OnOff(gEnableOdctFilter.load());
    case 48: return OnOff(gPreferQuality.load());
    case 49: return OnOff(gEncoderMonitorCPU.load());
    case 50: return OnOff(gRecycleIntraBlock.load());
    case 146: return OnOff(gCaptureVANC.load());
    case 745: return OnOff(sd_16_9.load());
    case 9: return SdInputText();
    case 10: return AudioInputText();
    case 43: return HdInputText(false);
    case 11:
      if (isHDTV.load() != 0) return HdInputText(true);
      {
        // SD joins both input names: video_source 2 with audio_input 1 gives "SDI XLR".
        char sd[16];
        snprintf(sd, sizeof sd, "%s", SdInputText());
        return Format("%s %s", sd, AudioInputText());
      }
    case 12:
      // The same stored value has two meanings: 1 is 23.98 in HDTV and NTSC-J otherwise.
      return isHDTV.load() != 0 ? Pick(ReadSettingInt("video_standard", 0), {"59.94", "23.98", "50"})
                                : Pick(ReadSettingInt("video_standard", 0), {"NTSC", "NTSC-J", "PAL"});
    // The stored value runs against the text: 0 shows ON, and 1, the default, shows OFF.
    case 13: return Pick(ReadSettingInt("Telco", 1), {"ON", "OFF"});
    // Dividing by 1024.0 keeps the fraction: 2560 shows "2.50 Mbps".
    case 14: case 24: return Format("%2.2f Mbps", GetTargetBitrate() / 1024.0);
    case 15: case 38: return Format("%s", GetDecoderIP(0));
    case 39: return GetLocalIPCount() > 1 ? Format("%s", GetDecoderIP(1)) : "N/A";
    // Format copies the characters within this expression, so the text does not depend on how long
    // the returned string lives.
    case 36: return Format("%s", GetEncoderIP(0).c_str());
    case 37: return GetLocalIPCount() > 1 ? Format("%s", GetEncoderIP(1).c_str()) : "N/A";
    case 16: return Format("%2.1f SEC", static_cast<double>(LatencySecondsShown()));
    // Multiplying before dividing keeps the integer result useful: 128 gives 50%, 255 gives 100%.
    case 17: return Format("%d%%", ReadSettingInt("aud_vol", 255) * 100 / 255);
    case 21: return Format("%dx%d", GetVideoResWidth(), VideoResH.load());
    case 22: return Format("%d", RunningFrameQueueFigures().VBUFFER_INDEX);
    case 23: return NetRateText();
    case 25: {
      const PipelineStatusFigures f = GetPipelineStatusFigures();
      return Format("%d-%d", f.lastQuantizer, f.quantizerLimit);
    }
    case 26: return Format("%d", ShellFigure(gLcdShellEntries.videoCaptureDrops));
    case 27: return Format("%d", EncoderDroppedPictures());
    case 29: return Format("%d%%", BufferLevelPercent());
    case 32: return OnOff(ShellFigure(gLcdShellEntries.bypassColor));
    // Whole units only: fewer than 1024 waiting bytes show "0K".
    case 30: return Format("%dK", Net_Layer_WaitingBytes() / 1024);
    case 31: return Format("%d", Net_Layer_WaitingPackets());
    case 33: return Format("%s", GetVersionText());
    case 34: return Format("%d", GetMaxIFrameDistance());
    case 35: return FecText();
    case 40: return Format("%d", Net_Layer_PacketCapacity() + 8);
    case 41: return Format("%d", LoadedFecLayout().shuffle);  // the layout the last restart loaded
    case 42: return GetColorSpace() != 0 ? "4:2:2" : "4:2:0";
    case 1133: return Encoder_LCD_FormatBuildDate(GetBuildDateText());
    case 1500: case 1501: case 1502: return PresetModeText(action - 1500);
    case 1800: return FrameRateText();
    case 1900: case 1901: return OnOff(TransmitMetadata.load());
    case 3141: case 3142: return OnOff(ReadSettingInt("UseMPUDP", 0));
    case 6004: return Format("%d", GetUdpPort());
    case 7001: return Format("%d", CountNetworkAdapters());
    case 7002: return AdapterText(gLcdAdapterAddress.load());
    case 7003: return AdapterText(gLcdAdapterMask.load());
    case 7004: return AdapterText(gLcdAdapterGateway.load());
    case 7009: return Format("%s", AJA_CheckFormatChange());
    case 7010: return StreamSendingWanted() ? "ON" : "OFF";
    case 7105: return ReadSettingInt("FullDuplex", 0) != 0 ? "FULL" : "HALF";
    default: return "";
  }
}
