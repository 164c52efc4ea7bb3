// The synthetic test-pattern device: a filter with a capture pin (stream configuration, buffer
// negotiation), optional preview, VBI and caption pins, dropped-frame counts, property pages, a chain
// of crossbars in front of its analog input, and faults that tests inject. Frames are paced on the
// monotonic clock; each is the prepared bars background with the box and the frame number drawn on
// (and in Y211 the ancillary lines with the frame's VANC packet above the picture).
#include <algorithm>
#include <cstring>

#include "platform/media_crossbar.h"
#include "platform/media_synthetic.h"
#include "platform/sync.h"

namespace {

// Values are in video range, as kWhite and kBlack show: luma runs from 16 to 235 and neutral
// chroma is 128. Painter scales them by four for the 10-bit layout and converts them for RGB24.
struct Yuv {
  uint8_t y, u, v;
};
constexpr Yuv kBars[8] = {{180, 128, 128}, {162, 44, 142}, {131, 156, 44}, {112, 72, 58},
                          {84, 184, 198},  {65, 100, 212}, {35, 212, 114}, {16, 128, 128}};
constexpr Yuv kWhite{235, 128, 128};
constexpr Yuv kBlack{16, 128, 128};

int Clamp255(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// Value `index` of a v210 line: three 10-bit values to a little-endian 32-bit word, from bit 0.
void PutV210(uint8_t* line, size_t index, uint32_t value) {
  // Value 7, for example, lies in the third word (byte 8) at bit 10. The word is read, changed and
  // written back, so its two neighbours keep their values; memcpy lets the line start at any
  // address.
  uint8_t* at = line + index / 3 * 4;
  uint32_t word;
  std::memcpy(&word, at, 4);
  const unsigned shift = static_cast<unsigned>(index % 3) * 10;
  word = (word & ~(0x3FFu << shift)) | (value & 0x3FFu) << shift;
  std::memcpy(at, &word, 4);
}
uint32_t GetV210(const uint8_t* line, size_t index) {
  uint32_t word;
  std::memcpy(&word, line + index / 3 * 4, 4);
  return (word >> (static_cast<unsigned>(index % 3) * 10)) & 0x3FFu;
}

// Paints rectangles of one colour into a picture of the given layout.
class Painter {
 public:
  // The painter borrows the buffer and takes its start as the picture's first byte, so callers add
  // the size of the ancillary lines before they pass it.
  Painter(uint8_t* data, const GUID& subtype, int width, int height)
      : d_(data), st_(subtype), w_(width), h_(height) {}
  void Fill(int x0, int y0, int x1, int y1, Yuv c) {
    // The left and top edges go down to even numbers so that a chroma sample is not split; the
    // right and bottom edges are only clipped. At width 720 the second bar runs from 102 to 205
    // and the third starts at 205, rounded to 204, so it paints over the pair they share. Bars
    // must therefore be drawn from left to right.
    x0 = std::max(0, x0) & ~1;
    y0 = std::max(0, y0) & ~1;
    x1 = std::min(w_, x1);
    y1 = std::min(h_, y1);
    if (st_ == MEDIASUBTYPE_UYVY || st_ == MEDIASUBTYPE_YUY2) {
      FillPacked(x0, y0, x1, y1, c);
      return;
    }
    for (int y = y0; y < y1; ++y) {
      if (st_ == MEDIASUBTYPE_I420 || st_ == MEDIASUBTYPE_YV12) {
        size_t ySize = static_cast<size_t>(w_) * static_cast<size_t>(h_);
        std::memset(d_ + static_cast<size_t>(y) * static_cast<size_t>(w_) + x0, c.y, static_cast<size_t>(x1 - x0));
        // Chroma has half the rows, so it is written on even luma rows only. In a 640x480 picture
        // the first chroma plane starts at 307200 and the second at 384000; I420 stores U first,
        // YV12 V first.
        if ((y & 1) == 0) {
          size_t cw = static_cast<size_t>(w_ / 2), ch = static_cast<size_t>(h_ / 2);
          uint8_t* p1 = d_ + ySize + static_cast<size_t>(y / 2) * cw;
          uint8_t* p2 = d_ + ySize + cw * ch + static_cast<size_t>(y / 2) * cw;
          bool i420 = st_ == MEDIASUBTYPE_I420;
          std::memset(p1 + x0 / 2, i420 ? c.u : c.v, static_cast<size_t>((x1 - x0 + 1) / 2));
          std::memset(p2 + x0 / 2, i420 ? c.v : c.u, static_cast<size_t>((x1 - x0 + 1) / 2));
        }
      } else if (st_ == MEDIASUBTYPE_Y211) {
        // The values of a pixel pair in the order of UYVY, each 8-bit value raised to 10 bits.
        uint8_t* row = d_ + static_cast<size_t>(y) * V210LinePitch(w_);
        // Two pixels take four values, so the pair at x = 4 starts at value 8. Multiplying by four
        // turns 8-bit white, 235, into 940.
        for (int x = x0; x < x1; x += 2) {
          const size_t i = static_cast<size_t>(x) * 2;
          PutV210(row, i, c.u * 4u);
          PutV210(row, i + 1, c.y * 4u);
          PutV210(row, i + 2, c.v * 4u);
          PutV210(row, i + 3, c.y * 4u);
        }
      } else if (st_ == MEDIASUBTYPE_RGB24) {
        // Integer conversion with factors scaled by 256; adding 128 rounds before the shift. White
        // gives (298 * 219 + 128) >> 8 = 255 and black gives 0. Clamp255 catches colours that fall
        // outside the RGB cube.
        int yy = c.y - 16, u = c.u - 128, v = c.v - 128;
        uint8_t b = static_cast<uint8_t>(Clamp255((298 * yy + 516 * u + 128) >> 8));
        uint8_t g = static_cast<uint8_t>(Clamp255((298 * yy - 100 * u - 208 * v + 128) >> 8));
        uint8_t r = static_cast<uint8_t>(Clamp255((298 * yy + 409 * v + 128) >> 8));
        size_t stride = static_cast<size_t>(w_) * 3;
        uint8_t* row = d_ + static_cast<size_t>(h_ - 1 - y) * stride;  // bottom-up rows
        for (int x = x0; x < x1; ++x) {
          row[x * 3] = b, row[x * 3 + 1] = g, row[x * 3 + 2] = r;
        }
      }
    }
  }

 private:
  // Packed 4:2:2 (UYVY, YUY2): the rectangle's first row is its pixel pair repeated, written by copies
  // that double what is there, and each row below a copy of the first; a few copies a row rather than
  // one a pixel pair (the pattern is drawn for every frame of the built-in source).
  void FillPacked(int x0, int y0, int x1, int y1, Yuv c) {
    // Must come before the first memcpy, which writes four bytes even when the rectangle is empty.
    if (x1 <= x0 || y1 <= y0) return;
    uint8_t quad[4];
    if (st_ == MEDIASUBTYPE_UYVY) {
      quad[0] = c.u, quad[1] = c.y, quad[2] = c.v, quad[3] = c.y;
    } else {
      quad[0] = c.y, quad[1] = c.u, quad[2] = c.y, quad[3] = c.v;
    }
    const size_t pitch = static_cast<size_t>(w_) * 2;
    // An odd right edge is rounded up to a whole pair: from 102 to 205 that is 52 pairs, or 208
    // bytes.
    const size_t bytes = static_cast<size_t>((x1 - x0 + 1) / 2) * 4;  // the pairs from x0 up to x1
    uint8_t* first = d_ + static_cast<size_t>(y0) * pitch + static_cast<size_t>(x0) * 2;
    std::memcpy(first, quad, 4);
    // Each pass copies as much as is already there, so source and target never overlap, and the
    // last pass is cut to what remains. For 208 bytes the filled part grows 4, 8, 16, 32, 64, 128,
    // 208.
    for (size_t done = 4; done < bytes;) {
      const size_t n = std::min(done, bytes - done);
      std::memcpy(first + done, first, n);
      done += n;
    }
    for (int y = y0 + 1; y < y1; ++y) std::memcpy(first + static_cast<size_t>(y - y0) * pitch, first, bytes);
  }

  uint8_t* d_;
  GUID st_;
  int w_, h_;
};

// One 16-pixel square per bit, at most 32. A picture 320 wide holds 20 bits, so the number read
// back wraps at 2^20. The painting and both reading functions share this count and must keep doing
// so.
int CounterBits(int width) { return std::min(32, width / 16); }

// Ancillary lines exist only above Y211 pictures.
int VancLinesOf(const GUID& subtype, int vancLines) {
  return subtype == MEDIASUBTYPE_Y211 ? std::max(0, vancLines) : 0;
}

// A 10-bit ancillary value: the byte, bit 8 its even parity, bit 9 the inverse of bit 8.
uint32_t AncValue(uint32_t v) {
  // Byte 0x02 has one bit set and becomes 0x102; 0x03 has two and becomes 0x203. As bits 8 and 9
  // always differ, a result can never equal the 0x000 and 0x3FF that open a packet.
  v &= 0xFFu;
  const uint32_t parity = static_cast<uint32_t>(__builtin_popcount(v) & 1);
  return v | parity << 8 | (parity ^ 1u) << 9;
}

// The ancillary lines of frame n: blanking (luma 64, chroma 512) with one packet in the first line,
// its checksum the 9-bit sum of DID to the last user word with bit 9 the inverse of bit 8.
void DrawVancLines(uint32_t n, int width, int height, int lines, uint8_t* out) {
  // Four bytes hold three values, so this count covers the whole pitch, including any padding
  // after the last pixel.
  const size_t pitch = V210LinePitch(width), values = pitch / 4 * 3;
  for (int r = 0; r < lines; ++r)
    for (size_t i = 0; i < values; ++i) PutV210(out + static_cast<size_t>(r) * pitch, i, (i & 1) ? 64 : 512);
  // Comes after the blanking, which would otherwise overwrite the packet. Pictures of 720 rows or
  // more get the high-definition placing of the words.
  if (lines > 0) WriteSyntheticVancPacket(n, height >= 720, out);
}

// The background: 75 % colour bars.
void PaintBars(Painter& p, int width, int height) {
  // Multiplying before dividing makes each bar end where the next begins and the last end exactly
  // at the width, whatever the remainder.
  for (int i = 0; i < 7; ++i) p.Fill(width * i / 7, 0, width * (i + 1) / 7, height, kBars[i]);
}

// What changes from frame to frame: the moving box and the frame number along the top macroblock row.
void PaintFrameParts(Painter& p, uint32_t n, int width, int height) {
  // The box moves 8 pixels a frame and starts again at the left. At 640x480 it is 60 wide with 580
  // to travel, so frame 73 puts it at 584 % 580 = 4. The lower limit of 1 on travel keeps the
  // modulo from dividing by zero.
  int box = std::max(16, height / 8);
  int travel = std::max(1, width - box);
  int x = static_cast<int>((n * 8u) % static_cast<uint32_t>(travel));
  p.Fill(x, height / 2 - box / 2, x + box, height / 2 + box / 2, kWhite);
  // The strip is painted after the box, since in a very low picture the box reaches the top rows
  // and would spoil the number. Bit 0 is leftmost: frame 5 lights the squares at 0 and 32.
  p.Fill(0, 0, width, 16, kBlack);
  for (int bit = 0; bit < CounterBits(width); ++bit)
    if ((n >> bit) & 1u) p.Fill(bit * 16, 0, bit * 16 + 16, 16, kWhite);
}

// ---- crossbars -----------------------------------------------------------------------------------------
// Inputs: video tuner, composite, S-video, audio tuner, audio line; outputs: video and audio decoder.
// An upstream crossbar of a chain has composite and S-video in and one video output.
CrossbarFilter* MakeSyntheticCrossbar(bool upstream) {
  if (upstream)
    return new CrossbarFilter("Synthetic Crossbar 2", {{PhysConn_Video_Composite, -1}, {PhysConn_Video_SVideo, -1}},
                              {{PhysConn_Video_VideoDecoder, -1}});
  return new CrossbarFilter("Synthetic Crossbar",
                            {{PhysConn_Video_Tuner, 3},
                             {PhysConn_Video_Composite, 4},
                             {PhysConn_Video_SVideo, 4},
                             {PhysConn_Audio_Tuner, 0},
                             {PhysConn_Audio_Line, 1}},
                            {{PhysConn_Video_VideoDecoder, 1}, {PhysConn_Audio_AudioDecoder, 0}});
}

// ---- the device --------------------------------------------------------------------------------------
class SyntheticVideoFilter final : public MediaFilter,
                                   public IAMStreamConfig,
                                   public IAMDroppedFrames,
                                   public IAMBufferNegotiation,
                                   public ISpecifyPropertyPages,
                                   public IAMVfwCaptureDialogs,
                                   public IAMTVTuner,
                                   public IAMVideoCompression {
 public:
  // Pins for absent features stay null, and later code tests for that. All video pins must exist
  // before OfferFormat runs, because it hands them their types.
  explicit SyntheticVideoFilter(const SyntheticVideoDevice& d) : MediaFilter(d.friendlyName), dev_(d) {
    capture_ = AddPin(d.dv ? "DV A/V Out" : "Capture", PINDIR_OUTPUT, PIN_CATEGORY_CAPTURE);
    if (d.dv) dvVideo_ = AddPin("DV Vid Out", PINDIR_OUTPUT, PIN_CATEGORY_CAPTURE);
    if (d.previewPin) preview_ = AddPin("Preview", PINDIR_OUTPUT, PIN_CATEGORY_PREVIEW);
    if (d.vbiPin) {
      vbi_ = AddPin("VBI", PINDIR_OUTPUT, PIN_CATEGORY_VBI);
      AM_MEDIA_TYPE mt;
      mt.majortype = MEDIATYPE_VBI;
      mt.subtype = MEDIASUBTYPE_VBI_Raw;
      mt.formattype = FORMAT_None;
      // Set once here: OfferFormat changes the types of the video pins only.
      vbi_->SetOfferedTypes({mt});
    }
    if (d.ccPin) {
      cc_ = AddPin("CC", PINDIR_OUTPUT, PIN_CATEGORY_CC);
      AM_MEDIA_TYPE mt;
      mt.majortype = MEDIATYPE_AUXLine21Data;
      mt.subtype = MEDIASUBTYPE_Line21_BytePair;
      mt.formattype = FORMAT_None;
      cc_->SetOfferedTypes({mt});
    }
    format_ = VideoType(d.subtype, d.width, d.height, d.avgTimePerFrame);
    OfferFormat();
    // The chain is wired from the filter outwards: the first crossbar feeds the analog input, the
    // second feeds the first. Any count above one gives this same chain of two.
    if (d.crossbars > 0) {
      MediaPin* analog = AddPin("Analog Video In", PINDIR_INPUT, PIN_CATEGORY_ANALOGVIDEOIN);
      AM_MEDIA_TYPE analogType;
      analogType.majortype = MEDIATYPE_Video;
      CrossbarFilter* first = MakeSyntheticCrossbar(false);
      crossbars_.emplace_back(static_cast<IBaseFilter*>(first));
      MediaPin::Wire(first->OutputPin(0), analog, analogType);
      if (d.crossbars > 1) {
        CrossbarFilter* second = MakeSyntheticCrossbar(true);
        crossbars_.emplace_back(static_cast<IBaseFilter*>(second));
        MediaPin::Wire(second->OutputPin(0), first->InputPin(1), analogType);  // into "composite"
      }
    }
  }
  // The thread has to end before the members go. background_ and frame_ are declared after thread_
  // and so are destroyed before it, while Stream still draws into them.
  ~SyntheticVideoFilter() override { thread_.Stop(); }

  MEDIA_FILTER_UNKNOWN
  HRESULT QueryExtra(const IID& iid, void** out) override {
    // Dialogs and tuner are answered only for a device configured with them; otherwise the query
    // goes on to the base class. Stream configuration and buffer negotiation are handed out per
    // pin, in QueryPinInterface.
    if (iid == IAMDroppedFrames::kIid) return MediaAnswer<IAMDroppedFrames>(this, out);
    if (iid == ISpecifyPropertyPages::kIid) return MediaAnswer<ISpecifyPropertyPages>(this, out);
    if (iid == IAMVfwCaptureDialogs::kIid && dev_.vfwDialogs) return MediaAnswer<IAMVfwCaptureDialogs>(this, out);
    if (iid == IAMTVTuner::kIid && dev_.tvTuner) return MediaAnswer<IAMTVTuner>(this, out);
    return MediaFilter::QueryExtra(iid, out);
  }
  HRESULT QueryPinInterface(MediaPin* pin, const IID& iid, void** out) override {
    if (pin == capture_ && iid == IAMVideoCompression::kIid && !dev_.compressionDescription.empty())
      return MediaAnswer<IAMVideoCompression>(this, out);
    // These pins all answer with the filter itself, so they share one format_ and one alloc_: a
    // format set through the preview pin changes the capture pin too.
    if (pin == capture_ || pin == preview_ || (pin && pin == dvVideo_)) {
      if (iid == IAMStreamConfig::kIid) return MediaAnswer<IAMStreamConfig>(this, out);
      if (iid == IAMBufferNegotiation::kIid) return MediaAnswer<IAMBufferNegotiation>(this, out);
    }
    return MediaFilter::QueryPinInterface(pin, iid, out);
  }

  // ---- stream configuration ----
  HRESULT SetFormat(const AM_MEDIA_TYPE* mt) override {
    if (!mt) return E_POINTER;
    // Stream copies the format once when it starts and sizes its buffers from it, and OfferFormat
    // rewires connected pins, so a change is taken only while stopped.
    if (State() != State_Stopped) return VFW_E_NOT_STOPPED;
    const VIDEOINFOHEADER* v = mt->Video();
    bool major = mt->majortype == MEDIATYPE_Video || mt->majortype == GUID_NULL ||
                 (dev_.dv && mt->majortype == MEDIATYPE_Interleaved);
    if (dev_.refuseFormats || !v || !major)
      return E_FAIL;
    const BITMAPINFOHEADER& b = v->bmiHeader;
    // A negative height marks a top-down bitmap; only its size is kept. The limits checked next
    // match the 16 to 4096 that GetStreamCaps reports, and both sides must be even because of the
    // shared chroma.
    int w = b.biWidth, h = b.biHeight < 0 ? -b.biHeight : b.biHeight;
    if (w < 16 || h < 16 || w > 4096 || h > 4096 || (w & 1) || (h & 1)) return E_FAIL;
    // The layout follows from biCompression, not from the caller's subtype. That subtype matters
    // only for an accepted entry with needsSubtype, where it must agree with the one derived here.
    GUID subtype = b.biCompression == kBiRgb ? MEDIASUBTYPE_RGB24 : FourccSubtype(b.biCompression);
    bool ok = false;
    for (const auto& a : dev_.accepts)
      if (a.compression == b.biCompression && (!a.needsSubtype || mt->subtype == subtype)) ok = true;
    if (!ok || SubtypeBitCount(subtype) == 0) return E_FAIL;
    std::lock_guard<std::mutex> g(formatLock_);
    // A caller that leaves the frame interval at zero keeps the current one. The lock is already
    // held, as the old format is read here and replaced on the next line.
    REFERENCE_TIME frame = v->AvgTimePerFrame > 0 ? v->AvgTimePerFrame : format_.Video()->AvgTimePerFrame;
    format_ = VideoType(subtype, w, h, frame);
    OfferFormat();
    return S_OK;
  }
  HRESULT GetFormat(AM_MEDIA_TYPE** mt) override {
    if (!mt) return E_POINTER;
    std::lock_guard<std::mutex> g(formatLock_);
    *mt = new AM_MEDIA_TYPE(dev_.dv ? Interleaved(format_) : format_);
    return S_OK;
  }
  HRESULT GetNumberOfCapabilities(int* count, int* size) override {
    *count = static_cast<int>(dev_.accepts.size());
    *size = sizeof(VIDEO_STREAM_CONFIG_CAPS);
    return S_OK;
  }
  HRESULT GetStreamCaps(int index, AM_MEDIA_TYPE** mt, uint8_t* caps) override {
    // S_FALSE rather than an error tells a caller counting upwards that the list has ended.
    if (index < 0 || index >= static_cast<int>(dev_.accepts.size())) return S_FALSE;
    // Size and rate come from the device description, not from format_, so the list stays the same
    // after SetFormat and needs no lock.
    uint32_t c = dev_.accepts[static_cast<size_t>(index)].compression;
    GUID subtype = c == kBiRgb ? MEDIASUBTYPE_RGB24 : FourccSubtype(c);
    *mt = new AM_MEDIA_TYPE(MakeVideoType(subtype, dev_.width, dev_.height, dev_.avgTimePerFrame));
    if (caps) {
      VIDEO_STREAM_CONFIG_CAPS vc;
      vc.guid = FORMAT_VideoInfo;
      vc.MinOutputWidth = vc.MinOutputHeight = 16;
      vc.MaxOutputWidth = vc.MaxOutputHeight = 4096;
      // Intervals are in units of 100 ns: 10000 is 1 ms and 10000000 is 1 s.
      vc.MinFrameInterval = 10000;
      vc.MaxFrameInterval = 10000000;
      std::memcpy(caps, &vc, sizeof vc);
    }
    return S_OK;
  }

  // ---- counters, negotiation, pages ----
  HRESULT GetNumDropped(long* n) override { *n = dropped_.load(); return S_OK; }
  HRESULT GetNumNotDropped(long* n) override { *n = notDropped_.load(); return S_OK; }
  HRESULT SuggestAllocatorProperties(const ALLOCATOR_PROPERTIES* p) override {
    if (!p) return E_POINTER;
    // Kept so that GetAllocatorProperties can return it; Stream delivers its own frame_ buffer
    // whatever is suggested.
    alloc_ = *p;
    return S_OK;
  }
  HRESULT GetAllocatorProperties(ALLOCATOR_PROPERTIES* p) override { *p = alloc_; return S_OK; }
  HRESULT GetPages(int* count) override { *count = 1; return S_OK; }
  HRESULT GetProperties(std::vector<MediaProperty>* props) override {
    *props = {{"Brightness", brightness_, 0, 255}};
    return S_OK;
  }
  HRESULT SetProperty(const char* name, long value) override {
    // The value is stored as given. PageProc checks the 0..255 range before it calls; another
    // caller has to do so itself. The name must not be null, since a std::string is built from it.
    if (std::string(name) != "Brightness") return E_INVALIDARG;
    brightness_ = value;
    return S_OK;
  }

  // ---- driver dialogs, tuner, compressor ----
  HRESULT HasDialog(int which) override { return (dev_.vfwDialogs & which) ? S_OK : S_FALSE; }
  HRESULT ShowDialog(int which, HWND owner) override {
    if (!(dev_.vfwDialogs & which)) return E_INVALIDARG;
    // The dialog flag, 1, 2 or 4, is also the index of its title, hence the empty entries at 0 and
    // 3.
    static const char* kTitles[] = {"", "Video Source", "Video Format", "", "Video Display"};
    // Cancel counts as success too, because SUCCEEDED accepts the S_FALSE that ShowPropertyPages
    // returns for it. The cast picks one base, as the filter inherits IUnknown by several paths.
    return SUCCEEDED(ShowPropertyPages(owner, kTitles[which & 7], static_cast<IBaseFilter*>(this))) ? S_OK : E_FAIL;
  }
  HRESULT put_Channel(long channel) override {
    if (channel < 1 || channel > 125) return E_INVALIDARG;
    channel_ = channel;
    return S_OK;
  }
  HRESULT get_Channel(long* channel) override {
    *channel = channel_;
    return S_OK;
  }
  HRESULT GetInfo(char* version, int versionSize, char* description, int descriptionSize) override {
    auto copy = [](char* dst, int size, const std::string& text) {
      // Without room for even the terminator nothing is written. Otherwise a buffer of 8 takes at
      // most 7 characters and the closing zero.
      if (!dst || size <= 0) return;
      size_t n = std::min(text.size(), static_cast<size_t>(size - 1));
      std::memcpy(dst, text.data(), n);
      dst[n] = 0;
    };
    copy(version, versionSize, dev_.compressionVersion);
    copy(description, descriptionSize, dev_.compressionDescription);
    return S_OK;
  }

  // ---- streaming ----
  HRESULT OnRun() override {
    thread_.Start([this](StreamingThread& t) { Stream(t); });
    return S_OK;
  }
  void OnStop() override { thread_.Stop(); }

 private:
  // The video type of a format, its sample size counting the ancillary lines.
  AM_MEDIA_TYPE VideoType(const GUID& subtype, int w, int h, REFERENCE_TIME frame) const {
    AM_MEDIA_TYPE mt = MakeVideoType(subtype, w, h, frame);
    // Both size fields get the number of bytes PrepareBackground later allocates, so the type
    // announces the length of the samples really delivered.
    const uint32_t size = SyntheticImageSize(subtype, w, h, dev_.vancLines);
    mt.Video()->bmiHeader.biSizeImage = size;
    mt.lSampleSize = size;
    return mt;
  }
  // Works on a copy: format_ itself stays the plain video type, which the preview and DV video
  // pins offer and Stream draws. Only the two type ids change, so the video header remains
  // readable.
  static AM_MEDIA_TYPE Interleaved(AM_MEDIA_TYPE mt) {
    mt.majortype = MEDIATYPE_Interleaved;
    mt.subtype = MEDIASUBTYPE_dvsd;
    return mt;
  }
  void OfferFormat() {
    // Reads format_ without locking: SetFormat already holds formatLock_ when it calls, and taking
    // it again would deadlock. The constructor needs no lock, as no thread runs yet.
    AM_MEDIA_TYPE captureType = dev_.dv ? Interleaved(format_) : format_;
    capture_->SetOfferedTypes({captureType});
    if (preview_) preview_->SetOfferedTypes({format_});
    if (dvVideo_) dvVideo_->SetOfferedTypes({format_});
    // A connection made before a new format follows it (the graph is stopped).
    if (capture_->Peer()) MediaPin::Wire(capture_, capture_->Peer(), captureType);
    for (MediaPin* p : {preview_, dvVideo_})
      if (p && p->Peer()) MediaPin::Wire(p, p->Peer(), format_);
  }

  void PrepareBackground(const AM_MEDIA_TYPE& mt) {
    const BITMAPINFOHEADER& b = mt.Video()->bmiHeader;
    // From here to the end of a run these members and both buffers belong to the streaming thread,
    // which is why they have no lock.
    width_ = b.biWidth;
    height_ = b.biHeight;
    subtype_ = mt.subtype;
    vancLines_ = VancLinesOf(subtype_, dev_.vancLines);
    pictureOffset_ = static_cast<size_t>(vancLines_) * V210LinePitch(width_);
    background_.assign(SyntheticImageSize(subtype_, width_, height_, vancLines_), 0);
    // Same size as the background, so that DrawFrame can copy one over the other whole.
    frame_.assign(background_.size(), 0);
    Painter p(background_.data() + pictureOffset_, subtype_, width_, height_);
    PaintBars(p, width_, height_);
  }

  void DrawFrame(uint32_t n) {
    // The copy also wipes the box and number of the frame before; only the changing parts are then
    // drawn.
    std::memcpy(frame_.data(), background_.data(), frame_.size());
    if (vancLines_ > 0) DrawVancLines(n, width_, height_, vancLines_, frame_.data());
    Painter p(frame_.data() + pictureOffset_, subtype_, width_, height_);
    PaintFrameParts(p, n, width_, height_);
  }

  void Stream(StreamingThread& t) {
    AM_MEDIA_TYPE mt;
    {
      std::lock_guard<std::mutex> g(formatLock_);
      // A private copy, so that the lock is not held while frames are paced and delivered.
      mt = format_;
    }
    PrepareBackground(mt);
    REFERENCE_TIME period = mt.Video()->AvgTimePerFrame > 0 ? mt.Video()->AvgTimePerFrame : 333667;
    uint64_t start = GraphStartNs();
    long delivered = 0;
    for (uint64_t k = 0;; ++k) {
      // Each deadline is counted from the start, not from the previous frame, so delays do not add
      // up. The period is in 100 ns units: 400000 * 100 is 40 ms in nanoseconds. Unpaced devices
      // go straight on.
      if (dev_.paced && !t.WaitUntil(start + k * static_cast<uint64_t>(period) * 100)) return;
      if (t.Stopping()) return;
      // k still advances while the graph is not running, so frame numbers and times skip that
      // stretch, and neither counter changes.
      if (State() != State_Running) continue;
      // A negative setting turns the fault off and 0 raises it before the first frame. Only
      // delivered frames count towards it, not dropped ones. If both faults fall due together,
      // this one wins.
      if (dev_.errorAbortAfter >= 0 && delivered >= dev_.errorAbortAfter) {
        NotifyEvent(EC_ERRORABORT, E_FAIL, 0);
        return;
      }
      if (dev_.deviceLostAfter >= 0 && delivered >= dev_.deviceLostAfter) {
        NotifyEvent(EC_DEVICE_LOST, reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this)), 0);
        return;
      }
      REFERENCE_TIME time = static_cast<REFERENCE_TIME>(k) * period;
      // With dropEvery 5, frames 4, 9, 14 and so on are dropped. Their numbers are not used again,
      // so a reader of the pictures sees the gap.
      if (dev_.dropEvery > 0 && (k + 1) % static_cast<uint64_t>(dev_.dropEvery) == 0) {
        dropped_.fetch_add(1);
        continue;
      }
      notDropped_.fetch_add(1);
      DrawFrame(static_cast<uint32_t>(k));
      long size = static_cast<long>(frame_.size());
      // The sample wraps frame_ without a copy, and the next pass draws over it. A receiver that
      // needs the picture after Deliver returns must copy it. The pins get the same buffer one
      // after another.
      MediaSample sample(frame_.data(), size, size, time, time + period);
      capture_->Deliver(&sample, time);
      if (preview_) preview_->Deliver(&sample, time);
      if (dvVideo_) dvVideo_->Deliver(&sample, time);
      uint8_t pair[2];
      SyntheticLine21Pair(static_cast<uint32_t>(k), pair);
      if (vbi_) {
        // The two caption bytes come first and the remaining 62 are zero.
        uint8_t line[64] = {pair[0], pair[1]};
        MediaSample s(line, sizeof line, sizeof line, time, time + period);
        vbi_->Deliver(&s, time);
      }
      if (cc_) {
        MediaSample s(pair, 2, 2, time, time + period);
        cc_->Deliver(&s, time);
      }
      ++delivered;
    }
  }

  SyntheticVideoDevice dev_;
  MediaPin* capture_ = nullptr;
  MediaPin* preview_ = nullptr;
  MediaPin* vbi_ = nullptr;
  MediaPin* cc_ = nullptr;
  MediaPin* dvVideo_ = nullptr;
  // Guards format_ between SetFormat and GetFormat on the callers' threads and the copy Stream
  // takes on its own.
  std::mutex formatLock_;
  AM_MEDIA_TYPE format_;
  std::vector<MediaPtr<IBaseFilter>> crossbars_;
  // Atomic because the streaming thread counts while other threads ask. Nothing resets the two
  // counters, so they add up over several runs.
  std::atomic<long> dropped_{0};
  std::atomic<long> notDropped_{0};
  ALLOCATOR_PROPERTIES alloc_;
  long brightness_ = 128;
  long channel_ = 4;
  StreamingThread thread_;
  std::vector<uint8_t> background_;
  std::vector<uint8_t> frame_;
  GUID subtype_;
  int width_ = 0;
  int height_ = 0;
  int vancLines_ = 0;
  size_t pictureOffset_ = 0;
};

}  // namespace

IBaseFilter* CreateSyntheticVideoFilter(const SyntheticVideoDevice& device) { return new SyntheticVideoFilter(device); }

uint32_t SyntheticFrameNumber(const uint8_t* frame, const GUID& subtype, int width, int height) {
  uint32_t n = 0;
  for (int bit = 0; bit < CounterBits(width); ++bit) {
    // Samples the middle of each square. For bit 2, x is 40, and in a UYVY picture 640 wide the
    // luma is at byte (8 * 640 + 40) * 2 + 1 = 10321. The frame pointer must be at the picture
    // itself, past any ancillary lines. RGB24 uses the green byte, and its rows count from the
    // bottom.
    size_t x = static_cast<size_t>(bit * 16 + 8), y = 8, w = static_cast<size_t>(width);
    // Stays 0 for a layout not listed below, so the result is then 0.
    int luma = 0;
    if (subtype == MEDIASUBTYPE_UYVY) luma = frame[(y * w + x) * 2 + 1];
    else if (subtype == MEDIASUBTYPE_YUY2) luma = frame[(y * w + x) * 2];
    else if (subtype == MEDIASUBTYPE_I420 || subtype == MEDIASUBTYPE_YV12) luma = frame[y * w + x];
    else if (subtype == MEDIASUBTYPE_RGB24) luma = frame[(static_cast<size_t>(height) - 1 - y) * w * 3 + x * 3 + 1];
    else if (subtype == MEDIASUBTYPE_Y211) luma = static_cast<int>(GetV210(frame + y * V210LinePitch(width), 2 * x + 1) >> 2);
    if (luma > 128) n |= 1u << bit;
  }
  return n;
}

uint32_t SyntheticLumaFrameNumber(const uint8_t* luma, int pitch, int width) {
  uint32_t n = 0;
  for (int bit = 0; bit < CounterBits(width); ++bit) {
    int sum = 0;
    // Averages the inner 8 by 8 pixels of each square, leaving a 4-pixel margin, so blurred edges
    // or coding noise do not flip a bit. The plane needs at least 12 rows.
    for (int r = 4; r < 12; ++r)
      for (int c = 4; c < 12; ++c) sum += luma[static_cast<size_t>(r) * static_cast<size_t>(pitch) + static_cast<size_t>(bit * 16 + c)];
    if (sum / 64 > 128) n |= 1u << bit;
  }
  return n;
}

uint32_t SyntheticImageSize(const GUID& subtype, int width, int height, int vancLines) {
  return VideoImageSize(subtype, width, height) +
         static_cast<uint32_t>(VancLinesOf(subtype, vancLines)) * V210LinePitch(width);
}

void DrawSyntheticPattern(uint32_t n, const GUID& subtype, int width, int height, uint8_t* frame, int vancLines) {
  // The caller's buffer must hold SyntheticImageSize bytes for the same arguments. Clearing it
  // matters for 10-bit lines: PutV210 keeps the bits it does not set, so old contents would
  // otherwise show through.
  std::memset(frame, 0, SyntheticImageSize(subtype, width, height, vancLines));
  const int lines = VancLinesOf(subtype, vancLines);
  DrawVancLines(n, width, height, lines, frame);
  Painter p(frame + static_cast<size_t>(lines) * V210LinePitch(width), subtype, width, height);
  PaintBars(p, width, height);
  PaintFrameParts(p, n, width, height);
}

void SyntheticVancWords(uint32_t n, uint32_t words[2]) {
  // Only the low 16 bits travel: 0x1234 gives 0x34 and 0x12, and frame 65536 looks like frame 0.
  words[0] = n & 0xFFu;
  words[1] = (n >> 8) & 0xFFu;
}

void WriteSyntheticVancPacket(uint32_t n, bool hd, uint8_t* line) {
  uint32_t user[2];
  SyntheticVancWords(n, user);
  const uint32_t did = AncValue(kSyntheticVancDid), sdid = AncValue(kSyntheticVancSdid), dc = AncValue(2);
  const uint32_t u0 = AncValue(user[0]), u1 = AncValue(user[1]);
  // The sum takes in the parity bits of the words and is cut to 9 bits. A sum of 0x0A5 has bit 8
  // clear, so bit 9 is set and 0x2A5 is sent.
  const uint32_t sum = (did + sdid + dc + u0 + u1) & 0x1FFu;
  const uint32_t packet[] = {0x000, 0x3FF, 0x3FF, did, sdid, dc, u0, u1, sum | ((~sum >> 8) & 1u) << 9};
  // In high definition the words take every second value from 3 to 19, the luma places; otherwise
  // they fill values 6 to 14 in a row, chroma and luma alike. The rest of the line is left as it
  // was.
  for (size_t k = 0; k < 9; ++k) PutV210(line, hd ? 3 + 2 * k : 6 + k, packet[k]);
}

void SyntheticLine21Pair(uint32_t n, uint8_t pair[2]) {
  static const char kText[] = "QUILLMARK TEST CAPTION ";
  // The text gives 11 pairs, so frames 0 and 11 carry the same one.
  constexpr uint32_t kPairs = (sizeof kText - 1) / 2;
  uint32_t i = n % kPairs;
  for (int k = 0; k < 2; ++k) {
    uint8_t c = static_cast<uint8_t>(kText[i * 2 + static_cast<uint32_t>(k)]) & 0x7F;
    uint8_t ones = static_cast<uint8_t>(__builtin_popcount(c));
    // 'Q' (0x51) has three bits set and stays as it is; 'U' (0x55) has four, so the top bit is
    // added and 0xD5 is sent.
    pair[k] = (ones & 1) ? c : static_cast<uint8_t>(c | 0x80);  // odd parity
  }
}

long SyntheticCrossbarRoutedInput(IBaseFilter* crossbar, long output) {
  auto* c = dynamic_cast<CrossbarFilter*>(crossbar);
  // -2 means that the filter is not a CrossbarFilter; a null pointer ends here too, since
  // dynamic_cast passes null through.
  return c ? c->RoutedInput(output) : -2;
}
