// CODEC_CONTEXT: one instance of the ZPR-M6 codec. Plain data: the instance operations, rate control,
// the coding stages and the decoder read and write the fields directly. The record lives in the
// instance's arena; every buffer it points to comes from that arena too.
#pragma once

#include <cstdint>
#include <cstdio>

#include "codec/common/codec_arena.h"

struct BLOCK_RECORD;
struct MACROBLOCK_INFO;
struct CODER_STATE;

// Frame type codes inside the codec.
inline constexpr int32_t kFrameTypeI = 1;
inline constexpr int32_t kFrameTypeP = 2;
inline constexpr int32_t kFrameTypeS = 4;
inline constexpr int32_t kFrameTypeR = 5;

// Fixed buffer sizes of an instance.
inline constexpr int32_t kCodecStreamBufferBytes = 2800000;
inline constexpr int32_t kCodecOutputBufferBytes = 2100000;
inline constexpr int32_t kCodecCoderStateModelBytes = 35328;
// CODER_STATE holds the per-kind models plus the per-kind section sizes the packetiser reads; the
// instance reserves this many bytes for it (the coder state's definition asserts that it fits).
inline constexpr int32_t kCodecCoderStateBytes = kCodecCoderStateModelBytes + 1024;
inline constexpr int32_t kCodecCoderStateSaveBytes = 32768;
inline constexpr int32_t kCodecBlockRecordBytes = 16;
inline constexpr int32_t kCodecGuardRowsLuma = 128;  // guard rows above and below each luma plane
inline constexpr int32_t kCodecBlockBufferCount = 64;
inline constexpr int32_t kCodecBlockBufferBytes = 64;
inline constexpr uint32_t kCodecBufferUnset = 0x12345678;  // Buffer not yet set by rate control

// Plane sets in the guard-area arrays (physical sets as initialised).
inline constexpr int kPlaneSetRef = 0;
inline constexpr int kPlaneSetRecon = 1;
inline constexpr int kPlaneSetOlderRef = 2;

struct CODEC_CONTEXT {
  // ---- identity, geometry and inputs ----
  CODEC_ARENA* arena;
  int32_t analysisEnable;    // pre-filters and the field/frame decision run while non-zero
  int32_t ColorSpace;        // 0 4:2:0, 1 4:2:2 (CodecCreate accepts no other code)
  int32_t MultipleCPU;       // row bands of the frame core
  int16_t* quantWeights0;    // 64 s16 weights each
  int16_t* quantWeights1;
  int16_t* quantWeights2;
  uint8_t* inputY;           // the picture to code
  uint8_t* inputU;
  uint8_t* inputV;
  uint8_t* refY;             // reference plane set
  uint8_t* refU;
  uint8_t* refV;
  uint8_t* reconY;           // reconstruction plane set
  uint8_t* reconU;
  uint8_t* reconV;
  uint8_t* olderRefY;        // older-reference plane set
  uint8_t* olderRefU;
  uint8_t* olderRefV;
  uint8_t* spareY;           // fourth name of the plane rotation
  uint8_t* spareU;
  uint8_t* spareV;
  // The four names above (reference, reconstruction, older reference, spare) as they stood when the
  // frame in hand began, while keptRolesValid is 1: a frame that never reaches the decoder puts them
  // back, so the next frame is predicted from the pictures the decoder has (reference_planes.h).
  uint8_t* keptRoles[4][3];
  int32_t keptRolesValid;
  uint8_t* workY;            // 4 bytes per luma sample
  uint8_t* workU;            // one chroma plane each
  uint8_t* workV;
  uint8_t* blockMap;         // one byte per 8x8 block of Y, U and V
  uint8_t* searchRefY;       // reference planes last given to PadReferencePlanes
  uint8_t* searchRefU;
  uint8_t* searchRefV;
  uint8_t* searchCurY;       // picture being coded, recorded by PadReferencePlanes
  uint8_t* searchCurU;
  uint8_t* searchCurV;
  int32_t paddingDone;
  int32_t lastFrameBytes;    // size of the last CodecCompressFrame; 0 = nothing coded
  uint8_t* streamBuffer;     // 2,800,000-byte coding buffer of the section writer
  BLOCK_RECORD* blockRecords;  // one 16-byte record per 8x8 block of Y, U and V
  BLOCK_RECORD* blockRecordsY;
  BLOCK_RECORD* blockRecordsU;
  BLOCK_RECORD* blockRecordsV;
  MACROBLOCK_INFO* macroblockInfo;  // w x h bytes of records
  int32_t keepCoderState;    // 0: fresh byte models for every section
  int32_t modelsReset;       // decoder state
  int32_t helperIdle;        // decoder state
  CODER_STATE* coderState;   // kCodecCoderStateBytes
  uint8_t* coderStateSave;   // 32768 bytes
  uint8_t* guardAbove[3][3]; // [plane set][Y, U, V]: the guard area above each plane
  uint8_t* guardBelow[3][3]; // and below it

  // ---- intra refresh and per-frame inputs ----
  int32_t intraRefresh;
  int32_t refreshPos;
  int32_t refreshStart;
  int32_t refreshCount;
  uint8_t* mbRefreshMap;     // one byte per macroblock, column by column
  int32_t refreshPosSaved;    // the band as the decoder has it before the frame in hand
  int32_t refreshStartSaved;
  int32_t refreshExtended;
  int32_t activityAverage;
  int32_t searchState;
  int32_t packetCapacity;
  int32_t frameBudgetBytes;
  int32_t coefficientDropOff;
  float latencySeconds;
  int32_t motionSearchSetup;
  int32_t qualityFloorLevel;
  int32_t textureLevel;
  int32_t typeMode;
  int32_t qualityLimitI;
  int32_t qualityLimitP;
  int32_t qualityAverage;
  int32_t WasOverflowType;
  int32_t lastQualityI;
  int32_t lastQualityP;
  int32_t droppedRun;
  int32_t overflowHold;
  int32_t qualitySum;
  int32_t longGapCount;
  int32_t qualityCount;
  int32_t budgetChecks;
  int32_t maxIFrameDistance;
  int32_t qualityHint;
  int32_t adaptiveIntra;
  int32_t coreCount;

  // ---- output and statistics ----
  int32_t frameBytes;        // bytes of the coded frame in outputBuffer, length prefix included
  uint8_t* outputBuffer;     // 2,100,000 bytes
  int32_t frameTargetBits;
  int32_t lastFrameType;
  int32_t lastSizes[4];      // oldest first
  double fpsTotal;
  uint8_t* blockBuffersA[kCodecBlockBufferCount];  // 64-byte block buffers
  uint8_t* blockBuffersB[kCodecBlockBufferCount];
  int16_t* deadZoneTable;    // 64 s16 thresholds
  int16_t* textureScratch;   // 2 bytes per sample of Y, U and V
  int16_t* transformedBlocks;
  int16_t* blockLevels;
  int16_t* coreScratch;      // the fourth block of that size
  int32_t refreshPeriod;
  int32_t refreshCarry;
  int32_t refreshCarrySaved;
  int32_t refreshMoved;      // an R attempt of the frame in hand moved the band from the saved copies
  int32_t refreshColumnX;
  int32_t refreshMapRowMajor;
  CODEC_CONTEXT* nextSlice;  // slice below (null for a whole picture)
  CODEC_CONTEXT* prevSlice;  // slice above
  int32_t frameType;         // 1 I, 2 P, 5 R, 4 S
  int32_t width;             // coded size, multiples of 16
  int32_t height;
  double frameCount;
  double bitsTotal;
  double qualityTotal;
  int32_t framesSinceCoded;
  float fps;
  int32_t kbps;
  int32_t Q;
  int32_t Buffer;
  int32_t framesSinceI;
  int32_t qualityI;
  int32_t qualityP;
  int32_t lastISize;
  int32_t lastPSize;
  int32_t iFrameCount;
  int32_t pFrameCount;
  int32_t iQualitySum;
  int32_t pQualitySum;
  double iBytesSum;
  double pBytesSum;
  int32_t headerFlag;
  uint8_t* scratch64[16];    // per-stage scratch buffers
  uint8_t* scratch100[43];
  uint8_t* scratch128[5];
  uint8_t* scratch200[2];
  uint8_t* scratchBlockMap;  // (w x h) / 64 bytes
  int16_t* positionClasses;  // 64 s16: the first 128-byte scratch block
  int32_t decodeOutputFormat;
  int32_t bufferControl;
  FILE* statisticsFile;
  int32_t preFilterFlags;    // 0x10 MinMaxFilter, 0x20 SoftFilter, 0x80 6x6 denoise
  int16_t* denoiseWork;      // this instance's own denoise blocks (InitTemporalFilter); released only
  int16_t* denoiseWeights;   // into this instance's arena
  // Slices coded on threads of their own pad in slice order (reference_planes.h); null: no order.
  class SlicePaddingOrder* paddingOrder;
  int32_t sliceIndex;          // this slice's place in paddingOrder
  int32_t paddingTurnPassed;   // this picture's turn is over (cleared before each picture)
  // Non-zero while texture coding runs on blocks the frame core decided: every inter block record then
  // holds the energy of the residual its coefficients were transformed from.
  int32_t residualEnergiesHeld;
};

// Pre-filter flags.
inline constexpr int32_t kPreFilterMinMax = 0x10;
inline constexpr int32_t kPreFilterSoft = 0x20;
inline constexpr int32_t kPreFilterDenoise = 0x80;

// Bytes of U and V together: 2 x floor(wh/4) for 0, 2 and unknown codes; 2 x floor(wh/2) for 1; 2wh for 3.
inline int64_t ChromaTotalSize(int32_t width, int32_t height, int32_t colorSpace) {
  const int64_t luma = static_cast<int64_t>(width) * height;
  switch (colorSpace) {
    case 1:
      return 2 * (luma / 2);
    case 3:
      return 2 * luma;
    default:
      return 2 * (luma / 4);
  }
}
