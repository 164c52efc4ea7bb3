// The File, Video and Audio popups and the state of the Service popup, rebuilt from the settings store.
// The rebuild also reloads the in-memory copies of the picture, filter and audio settings that the
// running encoder reads between restarts, and writes the A/V controls' start button and their picture
// and audio fields.
#include <string>

#include "capture/aja_board.h"
#include "capture/av_panel_ids.h"
#include "capture/capture_control.h"
#include "core/capture_state.h"
#include "core/command_ids.h"
#include "core/settings_store.h"
#include "core/settings_values.h"
#include "core/shared_settings.h"
#include "core/shell_state.h"
#include "core/slice_count.h"
#include "core/video_geometry.h"
#include "pipeline/audio_encoding.h"
#include "pipeline/captions.h"
#include "pipeline/capture_inputs.h"
#include "pipeline/pipeline_status.h"
#include "pipeline/streaming_control.h"
#include "platform/ui_dialog.h"
#include "shell/filter_switches.h"
#include "shell/menu_builders.h"
#include "shell/menu_items.h"
#include "shell/shell_entries.h"
#include "shell/shell_globals.h"
#include "transport/pipeline_state.h"

namespace {

using menus::Check;
using menus::Enable;
using menus::Field;
using menus::Format;
using menus::Item;
using menus::Separator;

// These are positions in the main window's menu bar, counted from 0, which BuildMainMenus passes
// to MainPopup and ClearedMainPopup. A popup inserted before one of them shifts those after it,
// and the rebuild would then fill the wrong popup.
constexpr int kFileMenuPosition = 0;
constexpr int kVideoMenuPosition = 2;
constexpr int kAudioMenuPosition = 3;
constexpr int kServiceMenuPosition = 5;

// The start button's bitmaps: recording, streaming stopped, streaming.
constexpr int kButtonBitmapRecording = 120;
constexpr int kButtonBitmapStreaming = 121;
constexpr int kButtonBitmapStopped = 122;

// Pairs a stored setting value with the command id of the menu item that stands for it. CheckValue
// searches such tables, so the values need neither be dense nor follow the order of the menu.
struct IdValue {
  int value;
  int id;
};

// Values 0 to 4 and 9 are the frame-rate divisor less one: 1 is 1/2, 4 is 1/5, 9 is 1/10. The 3/4
// rate does not fit that pattern and has the value 34. A value outside the table leaves every rate
// unmarked.
constexpr IdValue kFrameRateItems[] = {{0, kCmdFullFrameRate}, {1, kCmdHalfFrameRate}, {2, kCmdThirdFrameRate},
                                       {3, kCmdQuarterFrameRate},
                                       {4, kCmdFifthFrameRate}, {9, kCmdTenthFrameRate},
                                       {34, kCmdThreeQuarterFrameRate}};
// The SD and HD tables share one numbering, so the same stored number marks a different item
// depending on the picture: 3 is SD Full here and HD Full below. Values 4 and 5 exist for SD only;
// with an HD picture they mark no size.
constexpr IdValue kSdSizeItems[] = {{0, kCmdSdHalf}, {1, kCmdSdTwoThirds}, {2, kCmdSdThreeQuarters}, {3, kCmdSdFull},
                                    {4, kCmdSdCif}, {5, kCmdSdQvga}, {6, kCmdSdSingleField}};
constexpr IdValue kHdSizeItems[] = {{0, kCmdHdHalf}, {1, kCmdHdTwoThirds}, {2, kCmdHdThreeQuarters}, {3, kCmdHdFull},
                                    {6, kCmdHdSingleField}};
// The value is the channel count itself, so 5.1 is stored as 6.
constexpr IdValue kChannelItems[] = {{1, kCmdAudioMono}, {2, kCmdAudioStereo}, {4, kCmdAudio4Channels},
                                     {6, kCmdAudio51Channels}, {8, kCmdAudio8Channels}};

// Checks the item that stands for a value (nothing when no item does).
template <size_t N>
void CheckValue(HMENU m, const IdValue (&table)[N], int value) {
  // This only sets a mark and clears none, so the popup must come without an old mark from the
  // same table, or two choices would show as checked.
  for (const IdValue& e : table)
    if (e.value == value) Check(m, e.id, true);
}

// Unlike the other three popups, this one is not emptied and refilled: its items are changed in
// place, so each run has to set both states of an item, enabled or grayed, marked or not.
void ServiceState(HMENU service) {
  const char* text = "STOP";
  int bitmap = kButtonBitmapStreaming;
  bool startable = false;
  // Recording is tested first and wins over the network state: while a file is recorded with
  // EnableNetworkSend at 0, the button still says STOP and item 7 stays grayed. START appears only
  // when neither recording nor sending is on.
  if (IsRecording()) {
    bitmap = kButtonBitmapRecording;
  } else if (EnableNetworkSend.load() == 0) {
    startable = true;
    text = "START";
    bitmap = kButtonBitmapStopped;
  }
  // Items 7 and 8 are opposites, driven by the one flag, so exactly one of the pair is meant to be
  // usable at a time.
  Enable(service, 7, startable);
  Enable(service, 8, !startable);
  // The A/V controls may not be open; the menu is brought up to date either way.
  if (HWND controls = ShellAVControlsWindow()) {
    SetDlgItemText(controls, kAvStopButton, text);
    SendDlgItemMessage(controls, kAvStopButton, BM_SETIMAGE, 0, bitmap);
  }
  // The fallback depends on the source: 1 for HD and 0 for SD. It is therefore worked out again at
  // each rebuild, and the mark below follows the value just loaded.
  gDisableRestartOnSyncLoss = ReadSettingInt("DisableRestartOnSyncLoss", isHDTV.load() != 0 ? 1 : 0);
  Check(service, kCmdDisableRestartOnSyncLoss, gDisableRestartOnSyncLoss.load() != 0);
  Check(service, kCmdLogFile, ReadSettingInt("LOG", 0) != 0);
  // Appended once, to the menu bar of the main window (a rebuild before the window exists keeps it due).
  if (service != nullptr && gFullDuplexItemPending.exchange(0) != 0)
    Item(service, kCmdFullDuplexMode, "&Full-Duplex Mode");
  // Done after the append above, so that an item added in this same run gets its mark too.
  Check(service, kCmdFullDuplexMode, ReadSettingInt("FullDuplex", 0) != 0);
}

void FileItems(HMENU file) {
  if (ReadSettingInt("disable_store_menu", 0) == 0) {
    // Read once, so that the three items agree even if recording starts or ends while the popup is
    // built.
    const bool recording = IsRecording();
    Item(file, kCmdRecordAndStream, "&Record to file and stream");
    Item(file, kCmdRecordOnly, "&Record only");
    Item(file, kCmdStopRecording, "&Stop recording");
    Enable(file, kCmdRecordAndStream, !recording);
    Enable(file, kCmdRecordOnly, !recording);
    Enable(file, kCmdStopRecording, recording);
  }
  Item(file, kCmdSetAsSdEncoder, "Set as SD Encoder");
  Item(file, kCmdSetAsHdDecoder, "Set as HD Decoder");
  Item(file, kCmdSetAsSdDecoder, "Set as SD Decoder");
  Item(file, kCmdExit, "E&xit");
}

// Items are appended in display order, and the settings are reloaded along the way. An item whose
// flags carry its mark needs its setting loaded before it is appended; the others get their marks
// at the end, once everything is loaded.
void VideoItems(HMENU video) {
  const bool hd = isHDTV.load() != 0;
  Item(video, kCmdHd1080i, "1080i");
  Item(video, kCmdHd720p, "720p");
  // The lines coded: a source with an HD size of its own (a 1280 x 720 file) fixes them, and the two
  // items, which could not change them, are grayed; otherwise the setting chooses.
  const int deviceLines = hd && gDownconvert.load() == 0 ? DeviceHdLines() : 0;
  // A fixed line count overrules the stored choice: 720 marks 720p and any other nonzero count
  // marks 1080i, whatever the setting says. With 0 the setting decides, and only the value 1 gives
  // 720p.
  const bool lines720 = deviceLines != 0 ? deviceLines == 720 : ReadSettingInt("video_standard_hdtv", 0) == 1;
  Check(video, lines720 ? kCmdHd720p : kCmdHd1080i, true);
  Enable(video, kCmdHd1080i, deviceLines == 0);
  Enable(video, kCmdHd720p, deviceLines == 0);
  // The slices follow the picture (the restart sets them): shown, not chosen.
  const int slices = Enable2Slice.load();
  // Any slice count other than 4 or 2 leaves both lines unmarked.
  Item(video, kCmdFourSlices, "Coded in 4 slices", MF_STRING | MF_GRAYED | (slices == 4 ? MF_CHECKED : MF_UNCHECKED));
  Item(video, kCmdTwoSlices, "Coded in 2 slices", MF_STRING | MF_GRAYED | (slices == 2 ? MF_CHECKED : MF_UNCHECKED));
  Separator(video);
  struct SizeItem {
    int id;
    const char* text;
  };
  static constexpr SizeItem kSizes[] = {
      {kCmdHdFull, "HD Full"}, {kCmdHdThreeQuarters, "HD 3/4"},  {kCmdHdTwoThirds, "HD 2/3"}, {kCmdHdHalf, "HD 1/2"},
      {kCmdHdSingleField, "HD Single Fld"},
      {kCmdSdFull, "SD Full"}, {kCmdSdThreeQuarters, "SD 3/4 "}, {kCmdSdTwoThirds, "SD 2/3 "}, {kCmdSdHalf, "SD 1/2"},
      {kCmdSdSingleField, "SD Single Fld"},
      {kCmdSdCif, "SD CIF"},  {kCmdSdQvga, "SD QVGA"}};
  for (const SizeItem& size : kSizes) Item(video, size.id, size.text);

  Separator(video);
  Item(video, kCmdProfile420, "4:2:0 Profile");
  if (gColorSpace422Allowed.load() != 0) Item(video, kCmdProfile422, "4:2:2 Profile");
  const int colorSpace = GetColorSpace();
  // A color space other than 0 or 1 leaves both profiles unmarked.
  if (colorSpace == 0 || colorSpace == 1) Check(video, colorSpace == 0 ? kCmdProfile420 : kCmdProfile422, true);

  Separator(video);
  Item(video, kCmdClosedCaptions, "Closed Captions");
  Item(video, kCmdVanc, "V-ANC");
  gCaptureVANC = ReadSettingInt("CaptureVANC", 0);
  // V-ANC is held off for an SD source and while a downconversion is active. Only the in-memory
  // copy is set to 0; the stored setting stays, so the operator's choice returns with the next
  // rebuild on a full HD picture.
  if (downconvert_active.load() != 0 || !hd) {
    gCaptureVANC = 0;
    Enable(video, kCmdVanc, false);
  }
  gEnableLine21 = ReadSettingInt("EnableLine21", 0);
  // Taken from gCaptureVANC after the override above, not from the store, so 10-bit capture is
  // never left on for a picture whose V-ANC was just turned off.
  gCapture10Bit = gCaptureVANC.load();
  Item(video, kCmdPreferQuality,
       gPreferQuality.load() != 0
           ? Format("Prefer quality over frame rate (%d,%d)", ReadSettingInt("codecPreferQualityI", 40),
                    ReadSettingInt("codecPreferQualityP", 40))
                 .c_str()
           : "Prefer quality over frame rate");
  Check(video, kCmdClosedCaptions, gEnableLine21.load() != 0);
  Check(video, kCmdVanc, gCaptureVANC.load() != 0);

  Separator(video);
  Item(video, kCmdFullFrameRate, "Full frame-rate");
  Item(video, kCmdThreeQuarterFrameRate, "3/4  frame-rate");
  Item(video, kCmdHalfFrameRate, "1/2  frame-rate");
  Item(video, kCmdThirdFrameRate, "1/3  frame-rate");
  Item(video, kCmdQuarterFrameRate, "1/4  frame-rate");
  Item(video, kCmdFifthFrameRate, "1/5  frame-rate");
  Item(video, kCmdTenthFrameRate, "1/10 frame-rate");
  gRecycleIntraBlock = ReadSettingInt("codecRecycleIntraBlock", 0);
  Item(video, kCmdAdvancedProfile, "Advanced Profile",
       MF_STRING | (gRecycleIntraBlock.load() != 0 ? MF_CHECKED : MF_UNCHECKED));
  Item(video, kCmdKeyFrameDistance, Format("change key-frame (%d frames)", GetMaxIFrameDistance()).c_str());
  Separator(video);
  Item(video, kCmdMinMaxFilter, "Min-Max Filter");
  Item(video, kCmdSoftFilter, "Soft Filter");
  if (!hd) Item(video, kCmdOverlappedDctFilter, "Overlapped DCT Filter");
  Item(video, kCmdDeinterlace, "De-interlace");

  gEnableMinMaxFilter = ReadSettingInt("codecEnableMinMaxF", 0);
  gEnableSoftFilter = ReadSettingInt("codecEnableSoftF", 0);
  // The filter is forced off for HD, matching the menu, which offers it for SD only. The stored
  // value is kept for the next SD source.
  gEnableOdctFilter = hd ? 0 : ReadSettingInt("codecEnableOdctF", 0);
  gHalfFrameRate = ReadSettingInt("codecHalfFrameRate", 0);
  gPreferQuality = ReadSettingInt("codecPreferQuality", 0);
  codecEnableDeinterlace = ReadSettingInt("codecEnableDeinterlace", 0);
  // Cleared first because the stored value is loaded only in the SD branch below; without this, a
  // swap chosen for an SD picture would stay in force after a change to HD.
  EncoderSwapFields = 0;

  const int sdOnly = ReadSettingInt("SDOnly", 0);
  if (isHDTVCapable.load() != 0) {
    Separator(video);
    Item(video, kCmdForceSdOrDownconvert, "Force SD or Downconvert",
         MF_STRING | (sdOnly != 0 ? MF_CHECKED : MF_UNCHECKED));
  }
  // Any one of four conditions makes the coded picture SD: an SD source, a downconversion, the
  // SDSignal setting or SDOnly. SDOnly counts here even when the menu item that sets it is not
  // offered.
  const bool sdPicture = !hd || gDownconvert.load() != 0 || ReadSettingInt("SDSignal", 0) != 0 || sdOnly != 0;
  if (sdPicture) {
    EncoderSwapFields = SettingInt("EncoderSwapFields");
    Item(video, kCmdSwapFieldOrder, "Swap field order",
         MF_STRING | (EncoderSwapFields.load() != 0 ? MF_CHECKED : MF_UNCHECKED));
    // Reloaded only for an SD picture; otherwise sd_16_9 keeps the value it last had.
    sd_16_9 = ReadSettingInt("sd_16_9", 1);
    Item(video, kCmdSd16x9, "16:9 SD", MF_STRING | (sd_16_9.load() != 0 ? MF_CHECKED : MF_UNCHECKED));
  }

  gEncoderMonitorCPU = SettingInt("EncoderMonitorCPU");
  gEncoderLivePreview = ReadSettingInt("EncoderLivePreview", 0);
  Separator(video);
  Item(video, kCmdMonitorCpuUsage, "Monitor CPU Usage",
       MF_STRING | (gEncoderMonitorCPU.load() != 0 ? MF_CHECKED : MF_UNCHECKED));
  Item(video, kCmdLivePreview, "Live Preview",
       MF_STRING | (gEncoderLivePreview.load() != 0 ? MF_CHECKED : MF_UNCHECKED));

  // These items were appended before their settings were reloaded, so their marks are set here
  // from the fresh values.
  CheckValue(video, kFrameRateItems, gHalfFrameRate.load());
  Check(video, kCmdPreferQuality, gPreferQuality.load() != 0);
  Check(video, kCmdMinMaxFilter, gEnableMinMaxFilter.load() != 0);
  Check(video, kCmdSoftFilter, gEnableSoftFilter.load() != 0);
  Check(video, kCmdOverlappedDctFilter, gEnableOdctFilter.load() != 0);
  Check(video, kCmdDeinterlace, codecEnableDeinterlace.load() != 0);

  // The SD sizes while the coded picture is standard definition, else the HD ones.
  const int resolution = GetResolution();
  if (!hd || sdOnly != 0 || ReadSettingInt("SDSignal", 0) != 0 || gDownconvert.load() == 1)
    CheckValue(video, kSdSizeItems, resolution);
  else
    CheckValue(video, kHdSizeItems, resolution);
}

// The Audio popup; returns the channel count the A/V controls' field shows.
int AudioItems(HMENU audio) {
  // More than two channels only at 48 kHz.
  const int rate = ReadSettingInt("AudioSamplingRate", 48000);
  // This rewrites the store, not just the display: 6 channels at 44100 Hz become 2, and going back
  // to 48000 Hz does not bring the 6 back.
  if (rate <= 44100 && ReadSettingInt("SoundChannels", 2) > 2) WriteSettingInt("SoundChannels", 2);

  Item(audio, kCmdAudioAac, "AAC");
  Item(audio, kCmdAudioGsm, "GSM");
  Item(audio, kCmdAudioCelp, "CELP");
  Item(audio, kCmdAudioAacLowBitrate, "AAC  low bitrate");
  Item(audio, kCmdAudioGsmLowBitrate, "GSM  low bitrate");
  Item(audio, kCmdAudioCelpLowBitrate, "CELP low bitrate");
  Separator(audio);
  Item(audio, kCmdAudioMono, "Mono");
  Item(audio, kCmdAudioStereo, "2-CH (Stereo)");
  if (gMultiChannelAudio.load() != 0) {
    Item(audio, kCmdAudio4Channels, "4-CH");
    Item(audio, kCmdAudio51Channels, "5.1-CH");
    Item(audio, kCmdAudio8Channels, "8-CH");
  }
  Separator(audio);
  Item(audio, kCmdAudio44100Hz, "44100 Hz");
  Item(audio, kCmdAudio48000Hz, "48000 Hz");
  // A rate that is neither 44100 nor 48000 is still passed on to the encoder's copy, but marks no
  // item.
  gAudioSamplingRate = rate;
  if (rate == 44100 || rate == 48000) Check(audio, rate == 44100 ? kCmdAudio44100Hz : kCmdAudio48000Hz, true);

  gAudioCodec = ReadSettingInt("AudioCodec", 0);
  gAudioLowBitrate = ReadSettingInt("Lowbitrate", 0);
  for (int id : {kCmdAudioAac, kCmdAudioGsm, kCmdAudioGsmLowBitrate, kCmdAudioCelp}) Check(audio, id, false);
  const int codec = gAudioCodec.load();
  const bool mono = codec == 1 || codec == 2;  // GSM and CELP code one channel
  // The store is changed here as well: GSM with 6 stored channels writes 1, so the Mono item is
  // marked and 1 is returned for the field. A later return to AAC starts from mono.
  if (mono) WriteSettingInt("SoundChannels", 1);
  for (int id : {kCmdAudioStereo, kCmdAudio4Channels, kCmdAudio51Channels, kCmdAudio8Channels})
    Enable(audio, id, !mono);
  if (codec == 1) Check(audio, gAudioLowBitrate.load() != 0 ? kCmdAudioGsmLowBitrate : kCmdAudioGsm, true);
  // AAC takes its full or low-bitrate form from its own setting, AAC_full, and not from
  // Lowbitrate, which GSM uses above.
  if (codec == 0) Check(audio, ReadSettingInt("AAC_full", 1) != 0 ? kCmdAudioAac : kCmdAudioAacLowBitrate, true);
  if (codec == 2) Check(audio, kCmdAudioCelp, true);
  // Read after the mono coders' rewrite, so that the mark and the field show the channels coded.
  const int channels = ReadSettingInt("SoundChannels", 2);
  CheckValue(audio, kChannelItems, channels);
  return channels;
}

// Works from the codec, bitrate and rate copies that AudioItems has just loaded, so it must run
// after it. Codec 0 with AAC_full 1, 48000 Hz and 2 channels gives "AAC, 48 kHz, Stereo"; codec 1
// at low bitrate, 44100 Hz and 1 channel gives "GSM-LB, 44 kHz, Mono".
void AudioField(int channels) {
  const int codec = gAudioCodec.load();
  std::string text;
  if (codec == 0) {
    text = ReadSettingInt("AAC_full", 1) != 0 ? "AAC" : "AAC-LB";
  } else if (codec == 1 || codec == 2) {
    text = codec == 1 ? "GSM" : "CELP";
    if (gAudioLowBitrate.load() != 0) text += "-LB";
  }
  const int rate = gAudioSamplingRate.load();
  if (rate == 44100) text += ", 44 kHz";
  if (rate == 48000) text += ", 48 kHz";
  switch (channels) {
    case 1: text += ", Mono"; break;
    case 2: text += ", Stereo"; break;
    case 4: text += ", 4 Ch"; break;
    case 6: text += ", 5.1 Ch"; break;
    case 8: text += ", 8 Ch"; break;
    default: break;
  }
  Field(kAvInfoAudio, text.c_str());
}

}  // namespace

// Safe to repeat in the sense that the File, Video and Audio popups are fetched through
// ClearedMainPopup before being filled, while Service is fetched as it stands. AudioItems comes
// before AudioField because it may correct the stored channel count, and its return value carries
// the corrected count into the field.
void BuildMainMenus() {
  ServiceState(MainPopup(kServiceMenuPosition));
  FileItems(ClearedMainPopup(kFileMenuPosition));
  VideoItems(ClearedMainPopup(kVideoMenuPosition));
  const int channels = AudioItems(ClearedMainPopup(kAudioMenuPosition));
  AudioField(channels);
  UpdateVideoRes();
  // After the geometry is read again from the settings: the A/V panel's Info shows the picture the
  // settings now give with the audio beside it (a preset loaded while the stream is stopped too,
  // before the restart that applies it), never one field old and the other new.
  Field(kAvInfoPicture, Format("%dx%d, %2.2f fps", GetVideoResWidth(), VideoResH.load(),
                               static_cast<double>(VideoFPS.load())).c_str());
}
