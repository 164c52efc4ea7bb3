// The command ids of the main window's menus (WM_COMMAND), one name for each, taken from the menu item's
// text. The menus, the command dispatch, the front panel's actions and the web port's commands all send
// or compare these ids. The values are the ones the menus have always had.
#pragma once

// Video menu: filters.
inline constexpr int kCmdMinMaxFilter = 40005;          // "Min-Max Filter"
inline constexpr int kCmdSoftFilter = 40006;            // "Soft Filter"
inline constexpr int kCmdOverlappedDctFilter = 40027;   // "Overlapped DCT Filter"
inline constexpr int kCmdDeinterlace = 40036;           // "De-interlace"

// Decoder menu.
inline constexpr int kCmdSendRestart = 40008;  // "Send &Restart"

// Audio menu: channels, coders and sampling rates.
inline constexpr int kCmdAudioMono = 40009;              // "Mono"
inline constexpr int kCmdAudioStereo = 40010;            // "2-CH (Stereo)"
inline constexpr int kCmdAudio4Channels = 40042;         // "4-CH"
inline constexpr int kCmdAudio51Channels = 40043;        // "5.1-CH"
inline constexpr int kCmdAudio8Channels = 40064;         // "8-CH"
inline constexpr int kCmdAudioAac = 40015;               // "AAC"
inline constexpr int kCmdAudioAacLowBitrate = 40031;     // "AAC  low bitrate"
inline constexpr int kCmdAudioGsm = 40016;               // "GSM"
inline constexpr int kCmdAudioGsmLowBitrate = 40019;     // "GSM  low bitrate"
inline constexpr int kCmdAudioCelp = 40030;              // "CELP"
inline constexpr int kCmdAudioCelpLowBitrate = 40063;    // "CELP low bitrate"
inline constexpr int kCmdAudio44100Hz = 40040;           // "44100 Hz"
inline constexpr int kCmdAudio48000Hz = 40041;           // "48000 Hz"

// The A/V controls' audio input level (the parameter is the level in percent).
inline constexpr int kCmdAudioLevel = 40017;

// Video menu: picture sizes, standard definition.
inline constexpr int kCmdSdHalf = 40011;            // "SD 1/2"
inline constexpr int kCmdSdTwoThirds = 40012;       // "SD 2/3"
inline constexpr int kCmdSdThreeQuarters = 40013;   // "SD 3/4"
inline constexpr int kCmdSdFull = 40014;            // "SD Full"
inline constexpr int kCmdSdCif = 40018;             // "SD CIF"
inline constexpr int kCmdSdQvga = 40039;            // "SD QVGA"
inline constexpr int kCmdSdSingleField = 40062;     // "SD Single Fld"

// Video menu: picture sizes, high definition, and the HD line standard.
inline constexpr int kCmdHdHalf = 40070;            // "HD 1/2"
inline constexpr int kCmdHdTwoThirds = 40071;       // "HD 2/3"
inline constexpr int kCmdHdThreeQuarters = 40072;   // "HD 3/4"
inline constexpr int kCmdHdFull = 40073;            // "HD Full"
inline constexpr int kCmdHdSingleField = 40074;     // "HD Single Fld"
inline constexpr int kCmdHd1080i = 40033;           // "1080i"
inline constexpr int kCmdHd720p = 40034;            // "720p"

// Video menu: frame rates.
inline constexpr int kCmdFullFrameRate = 40020;           // "Full frame-rate"
inline constexpr int kCmdThreeQuarterFrameRate = 40026;   // "3/4  frame-rate"
inline constexpr int kCmdHalfFrameRate = 40021;           // "1/2  frame-rate"
inline constexpr int kCmdThirdFrameRate = 40022;          // "1/3  frame-rate"
inline constexpr int kCmdQuarterFrameRate = 40023;        // "1/4  frame-rate"
inline constexpr int kCmdFifthFrameRate = 40024;          // "1/5  frame-rate"
inline constexpr int kCmdTenthFrameRate = 40025;          // "1/10 frame-rate"

// Video menu: coding and picture switches.
inline constexpr int kCmdProfile420 = 40028;            // "4:2:0 Profile"
inline constexpr int kCmdProfile422 = 40029;            // "4:2:2 Profile"
inline constexpr int kCmdClosedCaptions = 40032;        // "Closed Captions"
inline constexpr int kCmdVanc = 40051;                  // "V-ANC"
inline constexpr int kCmdPreferQuality = 40035;         // "Prefer quality over frame rate"
inline constexpr int kCmdAdvancedProfile = 40059;       // "Advanced Profile"
inline constexpr int kCmdSwapFieldOrder = 40038;        // "Swap field order"
inline constexpr int kCmdSd16x9 = 40067;                // "16:9 SD"
inline constexpr int kCmdForceSdOrDownconvert = 40068;  // "Force SD or Downconvert"
inline constexpr int kCmdMonitorCpuUsage = 40044;       // "Monitor CPU Usage"
inline constexpr int kCmdLivePreview = 40045;           // "Live Preview"

// File menu and the front panel: the appliance's role.
inline constexpr int kCmdSetAsDecoder = 40037;     // "DECODER "
inline constexpr int kCmdSetAsSdEncoder = 40052;   // "Set as SD Encoder"
inline constexpr int kCmdSetAsHdEncoder = 40053;   // "HD_ENCODER "
inline constexpr int kCmdSetAsSdDecoder = 40054;   // "Set as SD Decoder"
inline constexpr int kCmdSetAsHdDecoder = 40055;   // "Set as HD Decoder"
inline constexpr int kCmdSetAs3dDecoder = 40060;   // "3D_DECODER "

// Network menu: settings dialogs and switches.
inline constexpr int kCmdIpConfigurationDialog = 40046;      // "IP Configuration Dialog"
inline constexpr int kCmdEnableStuffing = 40049;             // "Enable Stuffing"
inline constexpr int kCmdEnableSmartStuffing = 40078;        // "Enable Smart Stuffing"
inline constexpr int kCmdAutoBandwidthNegotiation = 40058;   // "Auto-bandwidth negotiation [Max ...]"
inline constexpr int kCmdTvkrSettings = 40065;               // "TVKR Settings - [...]"
inline constexpr int kCmdVbrBufferSize = 40075;              // "Change VBR Buffer Size (... seconds)"
inline constexpr int kCmdAbnDuration = 40076;                // "Change ABN duaration (... sec)"

// Service menu.
inline constexpr int kCmdDisableRestartOnSyncLoss = 40048;  // "Disable Restart on out of sync"
inline constexpr int kCmdLogFile = 40050;                   // "Log file"
inline constexpr int kCmdFullDuplexMode = 40066;            // "&Full-Duplex Mode"
