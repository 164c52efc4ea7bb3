// What a restart's own steps settle from the settings and the devices found, and where the shell, the
// geometry update (UpdateVideoRes) and capture keep it: the slice count (Enable2Slice), the video
// standard and HD lines (video_standard, video_standard_hdtv), the ancillary-line capture the input
// allows (gCaptureVANC, core/shell_state.h), the packets' spreading the shell settled (gMultiplexMode)
// and whether the capture card converts an HD input down (gDownconvertedHD, core/capture_state.h). The
// restart reads them into its record right before it publishes it, and a codec set up outside a restart
// (InitCodec without a record) into the record it publishes; the threads read them in the record they
// hold, never here.
#pragma once

struct EncoderConfig;

// Fills the record's settled block (EncoderConfig::slices .. downconvertedHD) from where the steps keep it.
void ReadSettledInput(EncoderConfig& config);
