// The ids of the three panels beside the main window and of their controls: the A/V control panel
// (dialog 101), the mode buttons (123) and the bandwidth negotiation panel (124). The panels' templates
// create the controls with these ids; the panels' procedures, the menu rebuild (the Info box and the
// STOP button), the web port, the front panel and the capture code address them, and the last three
// send the panel WM_COMMAND with an input's or a standard's id as if it had been clicked. The values
// are the ones the panels have always had.
#pragma once

inline constexpr int kAVControlsDialog = 101;
inline constexpr int kModeButtonsDialog = 123;
inline constexpr int kABNDialog = 124;

// A/V controls: video inputs, the "video_source" setting 0 to 3 (template label, then the label the
// panel sets at initialisation).
inline constexpr int kAvVideoInputHdmi = 1005;       // "S-Video", shown as "HDMI"
inline constexpr int kAvVideoInputComposite = 1006;  // "Composite", shown as "Comp"
inline constexpr int kAvVideoInputSdi = 1010;        // "SDI", shown as "HD/SD-SDI"
inline constexpr int kAvVideoInputDv = 1029;         // "DV", shown as "HDV"

// A/V controls: audio inputs, the "audio_input" setting 0 to 5.
inline constexpr int kAvAudioInputRca = 4010;      // "RCA"
inline constexpr int kAvAudioInputXlr = 4011;      // "XLR"
inline constexpr int kAvAudioInputAesEbu = 4012;   // "AES/EBU"
inline constexpr int kAvAudioInputSdi12 = 4013;    // "SDI 1/2", shown as "SDI EMB"
inline constexpr int kAvAudioInputDv = 4014;       // "DV AUDIO"
inline constexpr int kAvAudioInputSdi34 = 4015;    // "SDI 3/4"

// A/V controls: the frame-rate standards, the "video_standard" setting 0 to 3.
inline constexpr int kAvStandard5994 = 1007;  // "NTSC", shown as "59.94"
inline constexpr int kAvStandard2398 = 1008;  // "NTSC-J", shown as "23.98"
inline constexpr int kAvStandard50 = 1011;    // "PAL", shown as "50"
inline constexpr int kAvStandard24 = 1085;    // "24"

// A/V controls: the preview's source ("preview_org" 1 and 0).
inline constexpr int kAvPreviewOriginal = 1012;       // "Original"
inline constexpr int kAvPreviewEncoderOutput = 1013;  // "Encoder output"

// A/V controls: the audio level meter (a progress bar 0 to 255) and the encoder's figures.
inline constexpr int kAvAudioLevelMeter = 1014;
inline constexpr int kAvCaptureDrops = 1015;      // "Cap. drops"
inline constexpr int kAvEncoderDrops = 1016;      // "Enc. drops"
inline constexpr int kAvNetBufferFree = 1017;     // "Net buffer": the send buffer's free share in percent
inline constexpr int kAvNetBufferPackets = 1018;  // "Packets"
inline constexpr int kAvNetBufferBytes = 1019;    // "Bytes"
inline constexpr int kAvFramesReady = 1020;       // "Ready"
inline constexpr int kAvQuality = 1024;           // "Quality"
inline constexpr int kAvAverageQuality = 1026;    // "Average Q"
inline constexpr int kAvBitrate = 1027;           // "Bitrate"

// A/V controls: the "Info" box, filled by the menu rebuild (kAvInfoFirst to kAvInfoLast, one under the
// other; the two address fields have two lines).
inline constexpr int kAvInfoPicture = 1076;         // picture size and frame rate
inline constexpr int kAvInfoAudio = 1077;           // audio coder, sampling rate and channels
inline constexpr int kAvInfoLocalAddress = 1078;    // the encoder's addresses
inline constexpr int kAvInfoDecoderAddress = 1079;  // the target decoder's addresses
inline constexpr int kAvInfoTargetBitrate = 1080;
inline constexpr int kAvInfoVbrBuffer = 1081;
inline constexpr int kAvInfoPort = 1082;            // the target decoder's UDP port
inline constexpr int kAvInfoPacketSize = 1083;
inline constexpr int kAvInfoFec = 1084;
inline constexpr int kAvInfoFirst = kAvInfoPicture;
inline constexpr int kAvInfoLast = kAvInfoFec;

// A/V controls: the buttons. STOP's caption and bitmap follow the sending state ("START" while
// stopped). RESTART restarts the encoder on the panel's thread; NEW KEY FRAME asks the main window
// for one (kCmdForceIFrame). CLOSE (also handled by the mode buttons) ends the program.
inline constexpr int kAvStopButton = 1031;         // "STOP"
inline constexpr int kAvRestartButton = 1021;      // "RESTART"
inline constexpr int kAvNewKeyFrameButton = 1032;  // "NEW KEY FRAME"
inline constexpr int kAvCloseButton = 1022;        // "CLOSE"
// No control: the front panel's command that resets the picture adjustments to their defaults.
inline constexpr int kAvResetProcAmp = 3;

// Mode buttons: the five encoding modes, the A/V panel's slide and the hide button.
inline constexpr int kModeLowDelayButton = 1086;     // "Low Delay", mode 1
inline constexpr int kModeTalkingHeadButton = 1090;  // "Talking Head", mode 2
inline constexpr int kModeActionButton = 1087;       // "Action", mode 3
inline constexpr int kModeReliableButton = 1085;     // "Reliable", mode 4
inline constexpr int kModeSatelliteButton = 1088;    // "Satellite", mode 5
inline constexpr int kModeAdvancedButton = 1089;     // "Advanced": slides the A/V panel out and back
inline constexpr int kModeHideButton = 1091;         // "^"

// Negotiation panel: the mode line, the negotiated figures and the buttons.
inline constexpr int kAbnModeText = 1094;        // "Mode: ..."
inline constexpr int kAbnBitrateText = 1095;     // "Bitrate:"
inline constexpr int kAbnLatencyText = 1096;     // "Latency:"
inline constexpr int kAbnMinBitrateText = 1097;  // "Min Bitrate:"
inline constexpr int kAbnMaxLatencyText = 1098;  // "Max Latency:"
inline constexpr int kAbnAcceptButton = 1092;    // "Accept"
inline constexpr int kAbnNextButton = 3;         // "Next"
inline constexpr int kAbnCancelButton = 2;       // "Cancel" (IDCANCEL)
