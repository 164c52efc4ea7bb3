// The qmencoder program streaming to a reference receiver and what it sent decoded: the program's
// status lines counted, the stream taken on loopback and decoded with the project's decoder.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/decoded_stream.h"
#include "tests/support/program_run.h"
#include "tests/support/reference_receiver.h"
#include "tests/support/temp_settings.h"

namespace qmtest {

// The sum of the figures of the status lines the program printed so far ("pictures coded N").
int CodedPictures(const Program& program);
// Reads the program's output until its status lines count `pictures` coded pictures or timeoutMs
// passes; the count.
int WaitForPictures(Program* program, int pictures, int timeoutMs);
// The sum of the numbers written just before `tail` wherever the text has it (a program's log holds
// a line per opening of a transport, a tool's summary one); 0 when it has none.
int64_t SumBefore(const std::string& text, const std::string& tail);


// Runs the program on the settings of `dir` with a reference receiver on the decoder port ("udp_port"
// when the settings name one, else 1770 when free, else a free port written to "udp_port") until it has printed `statusLines` status lines and (within
// a generous deadline, however slowly the machine codes) counted `minPictures` coded pictures, stops it
// with SIGTERM (exit 0 within stopWithinMs, "stopping" printed) and decodes what the receiver took into
// *decoded (gtest assertions; the caller checks HasFatalFailure). The program's standard output goes
// to *output when given, the last stream description the receiver took to *streamInfo. With visit,
// each decoded picture goes to it as it is decoded and decoded->lumas stays empty (a long stream's
// pictures are never all kept); the pictures never pass through a file either way.
void StreamAndDecode(const TempSettingsDir& dir, int statusLines, Y4m* decoded, double* stopMs,
                     std::vector<RxPacket>* received = nullptr, std::string* output = nullptr, int minPictures = 0,
                     int stopWithinMs = 2000, std::optional<StreamInfoRecord>* streamInfo = nullptr,
                     const DecodedPictureVisitor& visit = nullptr);

// Makes the program's video source a Y4M file that fills any link the tests use: eight 720 x 480
// pictures of a moving ramp under fine noise at 29.97 fps, looped by the file source (the settings
// "MediaVideoFile" and "VideoDevice2" of the test's data folder name it).
void UseDemandingVideoSource(const std::string& y4mPath);

}  // namespace qmtest
