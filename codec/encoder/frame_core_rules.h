// Decision rules of the frame encode core that stand apart from the block work: the switch of an
// inter frame to an I frame (too many intra blocks, or a scene change), the first frame's quantiser,
// the allowance handed to texture coding, and the texture loop that raises Q until the frame fits.
#pragma once

#include <cstdint>

struct CODEC_CONTEXT;

// Counts the bands of the frame produced: blocks decided intra per plane and the luma activity sum.
struct FRAME_BLOCK_COUNTS {
  int64_t intraY, intraU, intraV;
  int64_t lumaBlocks, chromaBlocks;
  int64_t activitySum;
};

// Sets activityAverage from the luma activity and decides whether an inter frame (hasPrediction)
// must be coded again as an I frame: more than half of its luma blocks intra (unless intra refresh is
// on or the previous frame was an I frame), or a scene change against prevActivity (while adaptive
// intra is on and intra refresh off). Also sets the first frame's Q from its activity. Returns 1 to
// ask for an I frame, else 0.
int FrameCoreWantsIntra(CODEC_CONTEXT* ctx, bool hasPrediction, const FRAME_BLOCK_COUNTS& counts,
                        int32_t prevActivity);

// frameBudgetBytes: kbps x 1280 bytes, cut by sixteenths while a frame of that many more bytes after
// the bytes already written (written) would be over budget.
void SetFrameAllowance(CODEC_CONTEXT* ctx, int64_t written);

// Texture coder: codes the frame's blocks at out under budgetBytes with the attempt number as its
// mode; returns the bytes written (700000 or more on overflow). The codec's own is CodeFrameTexture.
using CodeTextureFn = int32_t (*)(CODEC_CONTEXT* ctx, int32_t blockCount, int32_t budgetBytes, uint8_t* out,
                                  int32_t attempt);

// Result of the frame core that marks an overflowing frame.
inline constexpr int32_t kFrameOverflowMark = 7000000;

// Texture loop: codes the texture, and while the frame is over budget raises Q (and finally keeps only
// the DC of every block) and codes it again. out is the write position inside outputBuffer. Returns
// the bytes written, -1 to ask for an I frame, or kFrameOverflowMark.
int32_t RunTextureLoop(CODEC_CONTEXT* ctx, int32_t blockCount, int32_t budgetBytes, uint8_t* out,
                       CodeTextureFn codeTexture);
