// Closed-loop check of the codec: an encoder instance codes a picture, a separate decoder instance
// decodes the coded bytes, and the decoder's picture must equal the encoder's reference picture sample
// for sample. On a difference the report names the first differing plane, block and sample, the
// records of that block on both sides and the stage the difference points at.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "codec/common/codec_context.h"
#include "codec/encoder/encoder_instance.h"

// Synthetic picture content.
enum class SyntheticContent { Pan, Noise, ZonePlate, SceneCut };

// Fills planes of width x height (chroma by colorSpace 0 or 1) with frame `index` of the content.
void FillSyntheticPicture(SyntheticContent content, int32_t index, int32_t width, int32_t height, int32_t colorSpace,
                          uint8_t* y, uint8_t* u, uint8_t* v);

// Chroma plane size of a layout.
void ClosedLoopChromaSize(int32_t width, int32_t height, int32_t colorSpace, int32_t* cw, int32_t* ch);

// A frame coder: codes the encoder's input planes into `out` and leaves the encoder's references
// rotated as after a coded frame (the reference set holds the picture a decoder must show). Returns the
// frame's bytes, length prefix included, or 0.
using ClosedLoopCoder = std::function<int32_t(CODEC_CONTEXT* encoder, uint8_t* out)>;

// Per-macroblock choices of the test coders (field transform, intra in P frames), and per-8x8-block
// motion: the vector (biased by 4096, half pixels) and whether it points into the older picture.
using ClosedLoopMacroblockRule = std::function<bool(int32_t mx, int32_t my)>;
using ClosedLoopVectorRule = std::function<void(int32_t bx, int32_t by, int32_t* vx, int32_t* vy, int32_t* older)>;

// The instance's own frame coding: CodecEncodeFrame, which also rotates the instance's references.
int32_t CodeWithInstance(CODEC_CONTEXT* encoder, uint8_t* out);
// The texture coder and reconstruction alone, for an I frame of the input planes at the encoder's Q:
// every block intra, field macroblocks where `fieldMacroblock` says so, half-resolution macroblocks as
// the texture coder chooses them (coefficientDropOff is set). Rotates the references.
int32_t CodeIntraTexture(CODEC_CONTEXT* encoder, uint8_t* out, const ClosedLoopMacroblockRule& fieldMacroblock);
// A P frame: the rule's vectors through the macroblock layer and prediction, then the residual (or the
// source of intra macroblocks) through the texture coder and reconstruction. Rotates the references.
// With `refresh` the frame is an R frame: its refresh header names the band of `refresh->count`
// macroblocks ending before macroblock `refresh->position`, whose blocks are coded intra.
struct ClosedLoopRefresh {
  int32_t position;
  int32_t count;
};
int32_t CodeInterTexture(CODEC_CONTEXT* encoder, uint8_t* out, const ClosedLoopVectorRule& vectors,
                         const ClosedLoopMacroblockRule& fieldMacroblock,
                         const ClosedLoopMacroblockRule& intraMacroblock, const ClosedLoopRefresh* refresh = nullptr);
// An S frame: header only; the references stay.
int32_t CodeSkipFrame(CODEC_CONTEXT* encoder, uint8_t* out);

class ClosedLoop {
 public:
  ClosedLoop(int32_t width, int32_t height, int32_t colorSpace);
  ClosedLoop(const ClosedLoop&) = delete;
  ClosedLoop& operator=(const ClosedLoop&) = delete;

  bool Ready() const { return encoder_ != nullptr && decoder_ != nullptr; }
  CODEC_CONTEXT* Encoder() { return encoder_; }
  CODEC_CONTEXT* Decoder() { return decoder_; }
  // The encoder's input planes (the picture the next Step codes).
  uint8_t* InputY() { return encoder_->inputY; }
  uint8_t* InputU() { return encoder_->inputU; }
  uint8_t* InputV() { return encoder_->inputV; }

  // Codes the input with `coder`, decodes the frame and compares. Returns an empty string when the
  // pictures are equal, otherwise the report of the first difference (or of a failed step).
  std::string Step(const ClosedLoopCoder& coder);
  // Compares the decoder's reference picture with the encoder's; empty when equal.
  std::string Compare() const;

  // Fresh decoders joining the running stream: at the first Step whose coded frame `when` accepts
  // (asked after coding, before decoding), one decoder instance per fill value is created with every
  // plane set, guard areas included, holding that value; from that frame on every Step decodes into
  // them as well.
  using JoinRule = std::function<bool(const CODEC_CONTEXT* encoder)>;
  void JoinWhen(JoinRule when, std::vector<uint8_t> fills);
  bool Joined() const { return !joiners_.empty(); }
  // Compares every joined decoder's picture with the encoder's after the last Step; empty when all are
  // equal, otherwise the report of the first difference (or of a frame a joined decoder refused).
  std::string CompareJoined() const;
  // The last coded frame.
  const std::vector<uint8_t>& LastFrame() const { return frame_; }
  int32_t FramesChecked() const { return framesChecked_; }

 private:
  int32_t width_, height_, colorSpace_;
  std::vector<uint8_t> encoderArena_, decoderArena_;
  CODEC_CONTEXT* encoder_ = nullptr;
  CODEC_CONTEXT* decoder_ = nullptr;
  std::vector<uint8_t> frame_;
  int32_t framesChecked_ = 0;

  struct Joiner {
    uint8_t fill;
    std::vector<uint8_t> arena;
    CODEC_CONTEXT* ctx;
    std::string failure;
  };
  JoinRule joinRule_;
  std::vector<uint8_t> joinFills_;
  std::vector<Joiner> joiners_;
  std::string CompareWith(const CODEC_CONTEXT* decoder) const;
};

// Creates an instance in `arena` (resized to the instance's memory size) set up for decoding; null when
// it cannot be set up.
CODEC_CONTEXT* MakeDecoderInstance(std::vector<uint8_t>& arena, int32_t width, int32_t height, int32_t colorSpace);
