/*
 * Builds one status line from running totals: it reads the encoder's and the capture queue's
 * counts, subtracts those kept from the previous call, then adds the send rate, the sending state
 * and any source condition.
 */
#include "app/encoder_loop.h"

#include <cstdio>
#include <mutex>

#include "core/source_condition.h"
#include "pipeline/capture_inputs.h"
#include "pipeline/encode_send.h"
#include "pipeline/encoder_session.h"
#include "pipeline/frame_slots.h"
#include "pipeline/streaming_control.h"
#include "transport/net_layer.h"
#include "pipeline/queue_figures.h"

void EncoderStatus::Line(char* out, size_t size, uint32_t nowMs) {
  const EncoderFigures encoder = RunningEncoderFigures();
  const double coded = encoder.picturesCoded;
  int64_t dropped = encoder.droppedFrames;
  const CaptureStatistics capture = RunningFrameQueueFigures().stats;
  dropped += capture.framesDropped + capture.conversionDrops;
  // A restart clears the counts: the figures then start again from zero.
  const double codedNow = coded >= coded_ ? coded - coded_ : coded;
  // With 100 kept, a total of 130 gives 30; a total of 12 is below the kept value, so it is taken
  // as a fresh count and gives 12.
  const int64_t droppedNow = dropped >= dropped_ ? dropped - dropped_ : dropped;
  coded_ = coded;
  dropped_ = dropped;
  const double kbps = sent_.Kbps(nowMs);
  const char* state = SendingStateText();
  const int n = snprintf(out, size, "pictures coded %.0f, dropped %lld, sent %.0f kbit/s%s%s%s, waiting packets %d",
                         codedNow, static_cast<long long>(droppedNow), kbps, *state ? " (" : "", state,
                         *state ? ")" : "", Net_Layer_WaitingPackets());
  // What the operator must know about the source follows the figures.
  const std::string condition = GetSourceCondition();
  // snprintf returns the length it wanted to write, so a cut line gives n >= size; appending then
  // would start past the buffer and wrap the remaining size.
  if (!condition.empty() && n > 0 && static_cast<size_t>(n) < size)
    snprintf(out + n, size - static_cast<size_t>(n), " | %s", condition.c_str());
}
