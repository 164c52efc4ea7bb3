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

// The encoder's restart and key frame (no menu items): the F5 key, the front panel's editors, the AJA
// capture and the timer send the restart; the A/V controls' "NEW KEY FRAME" button forwards the key frame.
inline constexpr int kCmdRestartEncoder = 1021;  // restarts the video encoder
inline constexpr int kCmdForceIFrame = 1032;     // codes the next frame as an I frame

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
// The slices an HD picture is coded in: shown checked and grayed, as the restart chooses them from the
// picture (4 for 1080 or 720 lines, 2 for a 1080-line single field, none for SD); choosing them does
// nothing.
inline constexpr int kCmdFourSlices = 40056;        // "Coded in 4 slices"
inline constexpr int kCmdTwoSlices = 40057;         // "Coded in 2 slices"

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

// Network menu: the transport and its lines.
inline constexpr int kCmdT1 = 300;                      // "T1" (in T1/E1 mode), else "Switch to T1/E1"
inline constexpr int kCmdE1 = 318;                      // "E1"
inline constexpr int kCmdTcpIp = 301;                   // "Switch to TCP/IP", "TCP/IP (...)"
inline constexpr int kCmdAsi = 320;                     // "Switch to ASI"
inline constexpr int kCmdTelcoClocking = 302;           // "Telco - Network Clocking"
inline constexpr int kCmdCrossOver = 303;               // "Cross-over"
inline constexpr int kCmdLineBuildOutFirst = 304;       // the 8 line build-out items, 304 to 311
inline constexpr int kCmdMultiplex = 700;               // "Multiplex T1/E1 lines", "Multiplex IP interfaces"
inline constexpr int kCmdBroadcast = 701;               // "Broadcast to T1/E1 lines", "Broadcast to IP interfaces"
inline constexpr int kCmdDisableSecondInterface = 703;  // "Disable interface (B)", "Disable second IP interface"

// Network menu: addresses and figures, each behind a settings dialog.
inline constexpr int kCmdTargetDecoderIp = 312;      // "Target Decoder IP (...)", "Target Decoder IP-1 (...)"
inline constexpr int kCmdTargetDecoderIp2 = 702;     // "Target Decoder IP-2 (...)"
inline constexpr int kCmdIpMonitor = 313;            // the "Enable IP Monitor" switch
inline constexpr int kCmdMonitorIpAddress = 314;     // the IP monitor's address dialog
inline constexpr int kCmdTargetBitrate = 315;        // "Change Target Bitrate (...)"
inline constexpr int kCmdTargetDecoderPort = 319;    // "Target Decoder Port (...)"
inline constexpr int kCmdMulticastTtl = 704;         // "Change Multicast TTL (...)"
inline constexpr int kCmdIpPacketSize = 706;         // "Change IP Packet Size (...)"
inline constexpr int kCmdKeyFrameDistance = 4018;    // Video menu: "change key-frame (... frames)"

// Network menu: FEC and shuffling. The FEC items are kCmdFecOff + the "FEC" setting's value (1 to 31);
// the shuffle items kCmdShuffleOff + the "ShuffleMaxIndex" value.
inline constexpr int kCmdFecOff = 5000;          // "FEC - turn off"
inline constexpr int kCmdFecCustom = 5031;       // "FEC R-S Custom ..."
inline constexpr int kCmdShuffleOff = 5100;      // "Shuffle - turn off"
inline constexpr int kCmdShuffle3 = 5103;        // "Shuffle - 3 packets"
inline constexpr int kCmdShuffle5 = 5105;        // "Shuffle - 5 packets"
inline constexpr int kCmdShuffle10 = 5110;       // "Shuffle - 10 packets"
inline constexpr int kCmdShuffle20 = 5120;       // "Shuffle - 20 packets"

// Presets and metadata menus. The preset slots are kCmdPresetFirst + the slot (0 to 39).
inline constexpr int kCmdPresetFirst = 6100;
inline constexpr int kCmdLoadFactoryDefaults = 6201;   // "Load Factory Default Settings"
inline constexpr int kCmdSaveCurrentSettings = 6202;   // "Save Current Settings"
inline constexpr int kCmdEditMetadata = 6204;          // "Edit metadata"
inline constexpr int kCmdTransmitMetadata = 6205;      // "Transmit Meta-Data"
inline constexpr int kCmdToggleMpudp = 6206;           // the "UseMPUDP" switch

// File menu.
inline constexpr int kCmdRecordAndStream = 60;   // "&Record to file and stream"
inline constexpr int kCmdStopRecording = 61;     // "&Stop recording"
inline constexpr int kCmdRecordOnly = 62;        // "&Record only"
inline constexpr int kCmdExit = 4;               // "E&xit"

// Service menu: the stream and the capture layer's items.
inline constexpr int kCmdStartStream = 7;           // "Start"
inline constexpr int kCmdStopStream = 8;            // "Stop"
inline constexpr int kCmdCaptureAudio = 12;         // "Capture Audio"
inline constexpr int kCmdClosedCaptioning = 9;      // "Closed Captioning"
inline constexpr int kCmdMasterStreamNone = 38;     // "Master Stream" / "None"
inline constexpr int kCmdMasterStreamAudio = 39;    // "Master Stream" / "Audio"
inline constexpr int kCmdMasterStreamVideo = 40;    // "Master Stream" / "Video"
inline constexpr int kCmdSetFrameRate = 14;         // "Set Frame Rate..."
inline constexpr int kCmdSetTimeLimit = 41;         // "Set Time Limit..."
inline constexpr int kCmdPreview = 15;              // "Preview"
inline constexpr int kCmdAudioFormat = 13;          // "Audio Format..."
inline constexpr int kCmdAllocateCaptureFile = 6;   // allocates the capture file's space (no menu item)

// Devices menu: video device i is kCmdVideoDeviceFirst + i, audio device i kCmdAudioDeviceFirst + i
// (ten of each); Service menu: property page or video input at position p is kCmdServiceEntryFirst + p.
inline constexpr int kCmdVideoDeviceFirst = 16;
inline constexpr int kCmdVideoDeviceLast = 25;
inline constexpr int kCmdAudioDeviceFirst = 26;
inline constexpr int kCmdAudioDeviceLast = 35;
inline constexpr int kCmdServiceEntryFirst = 42;
inline constexpr int kCmdServiceEntryLast = 57;

// Help menu.
inline constexpr int kCmdAbout = 36;  // "&About..."
