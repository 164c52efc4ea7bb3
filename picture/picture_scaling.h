// Picture-size operations outside the conversion slots: the down-scaler that brings a high-definition
// capture to the standard-definition coding size (2x2 halving, box reductions and a cubic pass in each
// direction), the band copy that assembles a picture from per-slice planes, and the plain decimation
// kernels of the kernel table.
#pragma once

#include <cstdint>

// Largest plane the scaler's static work buffers hold (the largest capture).
inline constexpr int32_t kScalerMaxPlaneBytes = 1920 * 1080;
// Longest row or column the cubic pass produces or reads.
inline constexpr int32_t kScalerMaxLength = 4096;

// Scales a whole packed planar picture (chroma pitch = width / 2); chroma422: both pictures 4:2:2. A
// source plane larger than the work buffers leaves the destination unwritten. Not re-entrant: one
// scaling at a time (the capture thread).
void HalveFramePlanes(uint8_t* dstY, uint8_t* dstU, uint8_t* dstV, const uint8_t* srcY, const uint8_t* srcU,
                      const uint8_t* srcV, int32_t dstWidth, int32_t dstHeight, int32_t srcWidth, int32_t srcHeight,
                      int32_t chroma422);
// Scales one plane (SSE2 passes). Not re-entrant.
void ScalePlane(uint8_t* dst, const uint8_t* src, int32_t dstWidth, int32_t dstHeight, int32_t srcWidth, int32_t srcHeight,
                int32_t srcPitch, int32_t dstPitch);
// Scales the two fields of a packed interlaced plane separately (field 1 to the even rows).
void ScalePlaneFields(uint8_t* dst, const uint8_t* src, int32_t dstWidth, int32_t dstHeight, int32_t srcWidth,
                      int32_t srcHeight);
// The scalar form of ScalePlane: the rule that defines every output, sample by sample.
void ScalePlaneScalar(uint8_t* dst, const uint8_t* src, int32_t dstWidth, int32_t dstHeight, int32_t srcWidth,
                      int32_t srcHeight, int32_t srcPitch, int32_t dstPitch);

// Stages ScalePlane runs for a size pair, for diagnostics and tests.
struct ScalePlan {
  int32_t halvings = 0;           // 2x2 halving steps
  int32_t rowBoxes[4] = {}, rowBoxCount = 0;  // vertical box factors (2 or 4), in order
  int32_t colBoxes[4] = {}, colBoxCount = 0;  // horizontal box factors
  int32_t cubicRowsFrom = 0, cubicColsFrom = 0;  // lengths the cubic passes start from
};
ScalePlan PlanScalePlane(int32_t dstWidth, int32_t dstHeight, int32_t srcWidth, int32_t srcHeight);

// Cubic tap coefficients of output position i of a pass from S to N samples: the first tap's sample
// index g and the coefficients c1, c2, c3.
struct CubicTap {
  int32_t g;
  int16_t c1, c2, c3;
};
CubicTap CubicTapOf(int32_t i, int32_t S, int32_t N);
// One output of the cubic pass from the four tap samples.
uint8_t CubicSample(const CubicTap& t, int32_t p0, int32_t p1, int32_t p2, int32_t p3);

// Copies band `index` of `count` (2 or 4) of per-slice planes into a whole picture; returns 0 and copies
// nothing when count is not 2 or 4 or index is outside 0 .. count - 1, and copies nothing for a band that
// starts below the picture.
int32_t CopyFrameBand(uint8_t* dstY, uint8_t* dstU, uint8_t* dstV, const uint8_t* srcY, const uint8_t* srcU,
                      const uint8_t* srcV, int32_t dstPitch, int32_t height, int32_t srcPitch, int32_t bandHeight,
                      int32_t chroma422, int32_t index, int32_t count);

// Plain decimation kernels of the kernel table.
void Decimate2to1Plain(const uint8_t* src, uint8_t* dst, int32_t width, int32_t height);
void Decimate2to1CopyPlain(const uint8_t* src, uint8_t* dst, int32_t width, int32_t height);

namespace picture {

// The passes of the scaler over packed planes, in a scalar and an SSE2 form with equal results.
struct ScalerPasses {
  // 2x2 halving of a w x h plane (pitch srcPitch) into a packed w/2 x h/2 plane.
  void (*halve)(uint8_t* dst, const uint8_t* src, int32_t w, int32_t h, int32_t srcPitch);
  // Box reduction of rows (factor 2 or 4) of a w x h plane into a packed w x h/factor plane.
  void (*boxRows)(uint8_t* dst, const uint8_t* src, int32_t w, int32_t h, int32_t srcPitch, int32_t factor);
  // Box reduction of columns of a packed w x h plane into a packed w/factor x h plane.
  void (*boxCols)(uint8_t* dst, const uint8_t* src, int32_t w, int32_t h, int32_t factor);
  // Cubic pass of rows: h source rows to n rows, w columns (pitches given).
  void (*cubicRows)(uint8_t* dst, int32_t dstPitch, const uint8_t* src, int32_t srcPitch, int32_t w, int32_t h, int32_t n);
  // Cubic pass of columns: w source columns to n columns, h rows (pitches given).
  void (*cubicCols)(uint8_t* dst, int32_t dstPitch, const uint8_t* src, int32_t srcPitch, int32_t w, int32_t h, int32_t n);
};
extern const ScalerPasses kScalarPasses;
extern const ScalerPasses kSse2Passes;

}  // namespace picture
