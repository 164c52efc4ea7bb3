// Helpers of the pipeline's sliced closed loops: a picture cut into the slices' planes as the video
// thread hands it to EncodeAndSend, the slices' reconstruction stacked as the stream decoder tool
// writes a sliced picture, and where two such pictures first differ.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "codec/common/codec_instance.h"
#include "pipeline/codec_setup.h"
#include "tests/support/closed_loop.h"

namespace qmtest {

// A picture of the frame slots: one planar picture per slice, and the table of their addresses that
// the video thread hands to EncodeAndSend.
class SlicedPicture {
 public:
  SlicedPicture(int32_t width, int32_t height, int slices, int32_t colorSpace)
      : width_(width), height_(height), slices_(slices), colorSpace_(colorSpace) {
    ClosedLoopChromaSize(width, height, colorSpace, &cw_, &ch_);
    y_.resize(static_cast<size_t>(width) * height);
    u_.resize(static_cast<size_t>(cw_) * ch_);
    v_.resize(u_.size());
    for (int i = 0; i < slices; ++i) {
      const size_t luma = static_cast<size_t>(SliceBandHeight(height, slices, i)) * width;
      bands_[i].assign(luma + 2 * (colorSpace == 1 ? luma / 2 : luma / 4), 0);
      table_[i] = bands_[i].data();
    }
  }
  // The whole picture's planes, for the content to fill.
  uint8_t* Y() { return y_.data(); }
  uint8_t* U() { return u_.data(); }
  uint8_t* V() { return v_.data(); }
  // Cuts the whole picture into the slices' pictures; the table the video thread would hand over.
  const uint8_t* Cut() {
    const int32_t chromaRowsPerLumaRow = colorSpace_ == 1 ? 1 : 2;
    int32_t row = 0;
    for (int i = 0; i < slices_; ++i) {
      const int32_t rows = SliceConvertRows(height_, slices_, i);
      const size_t luma = static_cast<size_t>(SliceBandHeight(height_, slices_, i)) * width_;
      const size_t chroma = colorSpace_ == 1 ? luma / 2 : luma / 4;
      uint8_t* band = bands_[i].data();
      std::memcpy(band, &y_[static_cast<size_t>(row) * width_], static_cast<size_t>(rows) * width_);
      const size_t chromaAt = static_cast<size_t>(row / chromaRowsPerLumaRow) * cw_;
      const size_t chromaBytes = static_cast<size_t>(rows / chromaRowsPerLumaRow) * cw_;
      std::memcpy(band + luma, &u_[chromaAt], chromaBytes);
      std::memcpy(band + luma + chroma, &v_[chromaAt], chromaBytes);
      row += rows;
    }
    return reinterpret_cast<const uint8_t*>(table_);
  }

 private:
  int32_t width_, height_;
  int slices_;
  int32_t colorSpace_;
  int32_t cw_ = 0, ch_ = 0;
  std::vector<uint8_t> y_, u_, v_;
  std::vector<uint8_t> bands_[kMaxSlices];
  uint8_t* table_[kMaxSlices] = {};
};

// The slices' reference pictures, stacked as the decoder tool writes a sliced picture: the luma of
// every slice, then U of every slice, then V.
inline void StackSliceReferences(const CodecInstances& instances, int slices, std::vector<uint8_t>* out) {
  out->clear();
  for (int plane = 0; plane < 3; ++plane) {
    for (int i = 0; i < slices; ++i) {
      const CODEC_CONTEXT* c = instances.sliceContexts[i].load();
      const uint8_t* p = plane == 0 ? c->refY : plane == 1 ? c->refU : c->refV;
      const int64_t bytes = plane == 0 ? CodecGetLumaSize(c) : plane == 1 ? CodecGetChromaUSize(c) : CodecGetChromaVSize(c);
      out->insert(out->end(), p, p + bytes);
    }
  }
}

// Where two stacked pictures of width x height (4:2:2 when is422) first differ; empty when they are equal.
inline std::string FirstDifference(const std::vector<uint8_t>& encoder, const std::vector<uint8_t>& decoder,
                                   int32_t width, int32_t height, bool is422) {
  const size_t luma = static_cast<size_t>(width) * height;
  const size_t chroma = is422 ? luma / 2 : luma / 4;
  if (encoder.size() != decoder.size()) return "sizes differ";
  for (size_t i = 0; i < encoder.size(); ++i) {
    if (encoder[i] == decoder[i]) continue;
    const int plane = i < luma ? 0 : i < luma + chroma ? 1 : 2;
    const size_t at = plane == 0 ? i : i - luma - static_cast<size_t>(plane - 1) * chroma;
    const size_t pitch = plane == 0 ? static_cast<size_t>(width) : static_cast<size_t>(width / 2);
    char text[160];
    std::snprintf(text, sizeof text, "plane %d row %zu column %zu: encoder %d, decoder %d", plane, at / pitch,
                  at % pitch, encoder[i], decoder[i]);
    return text;
  }
  return {};
}

}  // namespace qmtest
