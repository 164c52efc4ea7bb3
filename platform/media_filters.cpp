// Built-in filters: the sample grabber, the Smart Tee, the video renderer drawing into a child window
// of its owner, the null renderer, the closed-caption decoder and the DV splitter stand-in.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/media_filter.h"
#include "platform/ui_paint.h"
#include "platform/ui_window.h"

namespace {

// ---- sample grabber ----------------------------------------------------------------------------------
class SampleGrabberFilter final : public MediaFilter, public ISampleGrabber {
 public:
  SampleGrabberFilter() : MediaFilter("SampleGrabber") {
    in_ = AddPin("In", PINDIR_INPUT);
    out_ = AddPin("Out", PINDIR_OUTPUT);
  }
  // Passing null makes SetCallback release the reference the filter still holds on its callback.
  ~SampleGrabberFilter() override { SetCallback(nullptr, 0); }
  MEDIA_FILTER_UNKNOWN
  HRESULT QueryExtra(const IID& iid, void** out) override {
    if (iid == ISampleGrabber::kIid) return MediaAnswer<ISampleGrabber>(this, out);
    return MediaFilter::QueryExtra(iid, out);
  }
  HRESULT SetOneShot(bool oneShot) override {
    oneShot_ = oneShot;
    return S_OK;
  }
  HRESULT SetMediaType(const AM_MEDIA_TYPE* mt) override {
    std::lock_guard<std::mutex> g(lock_);
    // A null type restores the default-constructed pattern that wanted_ starts with. Just
    // AcceptsInput reads it, so a change affects later connection attempts and leaves an existing
    // connection alone.
    wanted_ = mt ? *mt : AM_MEDIA_TYPE{};
    return S_OK;
  }
  HRESULT GetConnectedMediaType(AM_MEDIA_TYPE* mt) override { return in_->ConnectionMediaType(mt); }
  HRESULT SetBufferSamples(bool buffer) override {
    buffering_ = buffer;
    return S_OK;
  }
  // With a null buffer this reports the size of the copy; with a buffer it copies at most *size
  // bytes and writes back how many. If the copy holds 100 bytes and *size is 60, 60 bytes are
  // copied and *size stays 60.
  HRESULT GetCurrentBuffer(long* size, uint8_t* buffer) override {
    std::lock_guard<std::mutex> g(lock_);
    if (!size) return E_POINTER;
    if (!buffering_ || !haveBuffer_) return E_INVALIDARG;
    if (!buffer) {
      *size = static_cast<long>(copy_.size());
      return S_OK;
    }
    long n = std::min<long>(*size, static_cast<long>(copy_.size()));
    std::memcpy(buffer, copy_.data(), static_cast<size_t>(n));
    *size = n;
    return S_OK;
  }
  HRESULT SetCallback(ISampleGrabberCB* callback, long method) override {
    std::lock_guard<std::mutex> g(lock_);
    // The new callback gets its reference before the old one loses its own, so setting the same
    // object again cannot destroy it in between.
    if (callback) callback->AddRef();
    if (callback_) callback_->Release();
    callback_ = callback;
    method_ = method;
    return S_OK;
  }

  bool AcceptsInput(MediaPin*, const AM_MEDIA_TYPE& mt) override {
    std::lock_guard<std::mutex> g(lock_);
    return MediaTypeMatches(wanted_, mt);
  }
  void OnConnected(MediaPin* pin, const AM_MEDIA_TYPE& mt) override {
    // The output offers exactly the type the input was connected with, because Receive hands
    // samples on unconverted.
    if (pin == in_) out_->SetOfferedTypes({mt});
  }
  HRESULT OnRun() override {
    // Arms the one-shot again; without this a second one-shot run would drop every sample.
    shotTaken_ = false;
    return S_OK;
  }
  void Receive(MediaPin*, IMediaSample* sample, REFERENCE_TIME time) override {
    // exchange returns the earlier value, so one sample per one-shot run gets through. Later ones
    // are neither copied, reported nor passed on until OnRun resets the flag.
    if (oneShot_ && shotTaken_.exchange(true)) return;
    ISampleGrabberCB* cb = nullptr;
    long method = 0;
    {
      std::lock_guard<std::mutex> g(lock_);
      if (buffering_) {
        uint8_t* data = nullptr;
        sample->GetPointer(&data);
        copy_.assign(data, data + sample->GetActualDataLength());
        haveBuffer_ = true;
      }
      cb = callback_;
      method = method_;
      // The extra reference keeps the callback alive if another thread replaces it now. The call
      // itself is made with the lock released: lock_ is not recursive, so a callback that asks for
      // GetCurrentBuffer would otherwise deadlock.
      if (cb) cb->AddRef();
    }
    if (cb) {
      // Times count in units of 100 ns, so 400000 becomes 0.04 seconds.
      double seconds = static_cast<double>(time) / 1e7;
      if (method == 0) {
        cb->SampleCB(seconds, sample);
      } else {
        uint8_t* data = nullptr;
        sample->GetPointer(&data);
        cb->BufferCB(seconds, data, sample->GetActualDataLength());
      }
      cb->Release();
    }
    out_->Deliver(sample, time);
    // Sent last, so the copy and the callback are already done when the event is reported.
    if (oneShot_) NotifyEvent(EC_COMPLETE, 0, 0);
  }

 private:
  MediaPin* in_;
  MediaPin* out_;
  // Guards wanted_, callback_, method_, haveBuffer_ and copy_; the flags used without it are
  // atomic.
  std::mutex lock_;
  AM_MEDIA_TYPE wanted_;
  ISampleGrabberCB* callback_ = nullptr;
  long method_ = 0;
  std::atomic<bool> oneShot_{false};
  std::atomic<bool> shotTaken_{false};
  std::atomic<bool> buffering_{false};
  // Tells "no sample kept yet" from a kept sample of zero length.
  bool haveBuffer_ = false;
  std::vector<uint8_t> copy_;
};

// ---- Smart Tee ---------------------------------------------------------------------------------------
class SmartTeeFilter final : public MediaFilter {
 public:
  SmartTeeFilter() : MediaFilter("Smart Tee") {
    // The order fixes the indices used below: 0 is the input, 1 capture, 2 preview.
    AddPin("Input", PINDIR_INPUT);
    AddPin("Capture", PINDIR_OUTPUT, PIN_CATEGORY_CAPTURE);
    AddPin("Preview", PINDIR_OUTPUT, PIN_CATEGORY_PREVIEW);
  }
  bool AcceptsInput(MediaPin*, const AM_MEDIA_TYPE&) override { return true; }
  void OnConnected(MediaPin* pin, const AM_MEDIA_TYPE& mt) override {
    if (pin != PinAt(0)) return;
    PinAt(1)->SetOfferedTypes({mt});
    PinAt(2)->SetOfferedTypes({mt});
  }
  void Receive(MediaPin*, IMediaSample* sample, REFERENCE_TIME time) override {
    // Both outputs get the same sample object, not copies. The preview call starts only after the
    // capture call has returned.
    PinAt(1)->Deliver(sample, time);
    PinAt(2)->Deliver(sample, time);
  }
};

// ---- renderers ---------------------------------------------------------------------------------------
constexpr const char* kRendererClass = "QmVideoRenderer";

// Declared early because put_Owner registers it, while its body needs the complete
// VideoRendererFilter.
LRESULT RendererProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

// Receive reduces a frame to a small picture and invalidates the window; RendererProc later draws
// that picture through Paint. Both sides share the picture and the window handle under
// windowLock_.
class VideoRendererFilter final : public MediaFilter, public IVideoWindow {
 public:
  // FilterGraph::Render connects to the first pin it enumerates, so the input has to come first.
  VideoRendererFilter() : MediaFilter("Video Renderer") { AddPin("Input", PINDIR_INPUT); }
  ~VideoRendererFilter() override { CloseWindow(); }
  MEDIA_FILTER_UNKNOWN
  HRESULT QueryExtra(const IID& iid, void** out) override {
    if (iid == IVideoWindow::kIid) return MediaAnswer<IVideoWindow>(this, out);
    return MediaFilter::QueryExtra(iid, out);
  }
  bool AcceptsInput(MediaPin*, const AM_MEDIA_TYPE& mt) override { return mt.majortype == MEDIATYPE_Video; }
  void Receive(MediaPin* in, IMediaSample* sample, REFERENCE_TIME) override {
    // Counted before the window test, so frames arriving while there is no window count too.
    frames_.fetch_add(1);
    std::lock_guard<std::recursive_mutex> g(windowLock_);
    if (!window_) return;
    MakeThumbnail(in->ConnectedType(), sample);
    InvalidateRect(window_, nullptr, false);
  }
  // Draws the last picture scaled to the window, black before the first.
  void Paint(HWND hwnd) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    RECT r;
    GetClientRect(hwnd, &r);
    std::lock_guard<std::recursive_mutex> g(windowLock_);
    // A width above zero means a picture exists. Closing the window does not clear it, so the next
    // window starts with the last picture instead of black.
    if (thumbW_ > 0) {
      BITMAPINFO info;
      info.bmiHeader.biWidth = thumbW_;
      info.bmiHeader.biHeight = thumbH_;
      info.bmiHeader.biBitCount = 24;
      StretchDIBits(dc, 0, 0, r.right, r.bottom, 0, 0, thumbW_, thumbH_, thumb_.data(), &info, DIB_RGB_COLORS, SRCCOPY);
    } else {
      HBRUSH black = CreateSolidBrush(RGB(0, 0, 0));
      FillRect(dc, &r, black);
      DeleteObject(black);
    }
    EndPaint(hwnd, &ps);
  }

  // A null owner closes the window. Any other owner gets a newly created window at 0, 0 with
  // 320x240 pixels, so a position set earlier has to be set again.
  HRESULT put_Owner(HWND owner) override {
    std::lock_guard<std::recursive_mutex> g(windowLock_);
    if (!owner) {
      CloseWindowLocked();
      return S_OK;
    }
    static std::once_flag once;
    std::call_once(once, [] {
      WNDCLASS wc;
      wc.lpfnWndProc = RendererProc;
      wc.background = RGB(0, 0, 0);
      wc.lpszClassName = kRendererClass;
      RegisterClass(&wc);
    });
    CloseWindowLocked();
    window_ = CreateWindowEx(0, kRendererClass, "ActiveMovie Window", style_ | WS_CHILD, 0, 0, 320, 240, owner,
                             nullptr, nullptr);
    // RendererProc finds the filter through this value and takes zero to mean no renderer.
    if (window_) SetWindowUserData(window_, reinterpret_cast<intptr_t>(this));
    return window_ ? S_OK : E_FAIL;
  }
  HRESULT put_WindowStyle(long style) override {
    // Used by the next put_Owner, which adds WS_CHILD; an existing window keeps its style.
    style_ = static_cast<uint32_t>(style);
    return S_OK;
  }
  HRESULT SetWindowPosition(long left, long top, long width, long height) override {
    std::lock_guard<std::recursive_mutex> g(windowLock_);
    if (!window_) return E_UNEXPECTED;
    return MoveWindow(window_, static_cast<int>(left), static_cast<int>(top), static_cast<int>(width),
                      static_cast<int>(height), true)
               ? S_OK
               : E_FAIL;
  }
  HRESULT put_Visible(long visible) override {
    std::lock_guard<std::recursive_mutex> g(windowLock_);
    // Hiding a window that does not exist counts as done, showing one is an error.
    if (!window_) return visible ? E_UNEXPECTED : S_OK;
    ShowWindow(window_, visible ? SW_SHOW : SW_HIDE);
    return S_OK;
  }
  HRESULT get_Window(HWND* window) override {
    std::lock_guard<std::recursive_mutex> g(windowLock_);
    *window = window_;
    return S_OK;
  }
  long Frames() const { return frames_.load(); }

 private:
  // A picture of at most 320 columns, 24-bit bottom-up rows, sampled from the frame's luma and chroma.
  void MakeThumbnail(const AM_MEDIA_TYPE& mt, IMediaSample* sample) {
    // Runs with windowLock_ held. A frame without a video header, with too little data or with a
    // subtype not handled here leaves the earlier picture in place.
    const VIDEOINFOHEADER* v = mt.Video();
    if (!v) return;
    int w = v->bmiHeader.biWidth, h = std::abs(v->bmiHeader.biHeight);
    uint8_t* d = nullptr;
    sample->GetPointer(&d);
    // Has to precede the loops, which index the data without further length tests, and the
    // division by w.
    if (w <= 0 || h <= 0 || static_cast<uint32_t>(sample->GetActualDataLength()) < VideoImageSize(mt.subtype, w, h))
      return;
    bool packed = mt.subtype == MEDIASUBTYPE_UYVY || mt.subtype == MEDIASUBTYPE_YUY2;
    bool planar = mt.subtype == MEDIASUBTYPE_I420 || mt.subtype == MEDIASUBTYPE_YV12;
    bool rgb = mt.subtype == MEDIASUBTYPE_RGB24;
    if (!packed && !planar && !rgb) return;
    // Narrow frames keep their width. 1920x1080 becomes 320x180; for 1000x2 the division gives 0
    // and max keeps one row.
    int tw = std::min(w, 320), th = std::max(1, h * tw / w);
    // Bitmap rows are padded to a multiple of 4 bytes: 318 columns need 954 bytes and take 956.
    size_t stride = (static_cast<size_t>(tw) * 3 + 3) & ~static_cast<size_t>(3);
    thumb_.resize(stride * static_cast<size_t>(th));
    for (int ty = 0; ty < th; ++ty) {
      // Picks one source row without averaging: from 1080 to 180 rows, ty 1 reads row 6. Columns
      // work the same way.
      int y = ty * h / th;
      uint8_t* row = thumb_.data() + static_cast<size_t>(th - 1 - ty) * stride;
      for (int tx = 0; tx < tw; ++tx) {
        int x = tx * w / tw;
        size_t W = static_cast<size_t>(w), X = static_cast<size_t>(x), Y = static_cast<size_t>(y);
        int Yv = 16, U = 128, V = 128;
        if (rgb) {
          const uint8_t* px = d + (static_cast<size_t>(h) - 1 - Y) * W * 3 + X * 3;
          row[tx * 3] = px[0], row[tx * 3 + 1] = px[1], row[tx * 3 + 2] = px[2];
          continue;
        }
        if (packed) {
          // Two neighbouring pixels share four bytes and one chroma pair, so x is rounded down to
          // even. For x = 7 the group starts at byte 12 of the row, and x & 1 selects its second
          // luma: q[3] in UYVY, q[2] in YUY2.
          const uint8_t* q = d + (Y * W + (X & ~static_cast<size_t>(1))) * 2;
          bool uyvy = mt.subtype == MEDIASUBTYPE_UYVY;
          Yv = uyvy ? q[1 + (x & 1) * 2] : q[(x & 1) * 2];
          U = uyvy ? q[0] : q[1];
          V = uyvy ? q[2] : q[3];
        } else {
          // Each chroma plane has half the width and height, so 2x2 pixels share one value. After
          // the luma comes U then V for I420, V then U for YV12.
          size_t cw = W / 2, ch = static_cast<size_t>(h) / 2, c = (Y / 2) * cw + X / 2;
          const uint8_t* p1 = d + W * static_cast<size_t>(h);
          const uint8_t* p2 = p1 + cw * ch;
          Yv = d[Y * W + X];
          U = mt.subtype == MEDIASUBTYPE_I420 ? p1[c] : p2[c];
          V = mt.subtype == MEDIASUBTYPE_I420 ? p2[c] : p1[c];
        }
        // Fixed-point conversion with factors scaled by 256; adding 128 rounds before the shift.
        // With neutral chroma (128), luma 16 gives 0 and luma 235 gives (298 * 219 + 128) >> 8 =
        // 255. Strong chroma can leave that range, hence the clamp. Bytes are written blue, green,
        // red.
        int c = 298 * (Yv - 16), du = U - 128, dv = V - 128;
        auto clamp = [](int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); };
        row[tx * 3] = clamp((c + 516 * du + 128) >> 8);
        row[tx * 3 + 1] = clamp((c - 100 * du - 208 * dv + 128) >> 8);
        row[tx * 3 + 2] = clamp((c + 409 * dv + 128) >> 8);
      }
    }
    thumbW_ = tw;
    thumbH_ = th;
  }

  void CloseWindow() {
    std::lock_guard<std::recursive_mutex> g(windowLock_);
    CloseWindowLocked();
  }
  void CloseWindowLocked() {
    // The caller holds windowLock_. Having no window is normal here, as put_Owner calls this
    // before creating the first one.
    if (!window_) return;
    SetWindowUserData(window_, 0);  // a window outliving its renderer paints nothing
    ShowWindow(window_, SW_HIDE);
    DestroyWindow(window_);  // refused on another thread; the window then stays hidden
    window_ = nullptr;
  }
  std::recursive_mutex windowLock_;  // the window's procedure may be entered while it is held
  HWND window_ = nullptr;
  uint32_t style_ = 0;
  std::atomic<long> frames_{0};
  std::vector<uint8_t> thumb_;
  int thumbW_ = 0;
  int thumbH_ = 0;
};

class NullRendererFilter final : public MediaFilter {
 public:
  NullRendererFilter() : MediaFilter("Null Renderer") { AddPin("In", PINDIR_INPUT); }
  bool AcceptsInput(MediaPin*, const AM_MEDIA_TYPE&) override { return true; }
};

// ---- closed captions ---------------------------------------------------------------------------------
// Takes the byte pair of line 21 from each VBI sample (its first two bytes) and passes it on.
class CCDecoderFilter final : public MediaFilter {
 public:
  CCDecoderFilter() : MediaFilter("CC Decoder") {
    AddPin("VBI In", PINDIR_INPUT);
    MediaPin* out = AddPin("CC", PINDIR_OUTPUT, PIN_CATEGORY_CC);
    AM_MEDIA_TYPE mt;
    mt.majortype = MEDIATYPE_AUXLine21Data;
    mt.subtype = MEDIASUBTYPE_Line21_BytePair;
    mt.formattype = FORMAT_None;
    mt.lSampleSize = 2;
    out->SetOfferedTypes({mt});
  }
  bool AcceptsInput(MediaPin*, const AM_MEDIA_TYPE& mt) override { return mt.majortype == MEDIATYPE_VBI; }
  void Receive(MediaPin*, IMediaSample* sample, REFERENCE_TIME time) override {
    uint8_t* data = nullptr;
    sample->GetPointer(&data);
    if (sample->GetActualDataLength() < 2) return;
    pair_[0] = data[0];
    pair_[1] = data[1];
    // Built on the stack, so receivers must be done with it when Deliver returns.
    MediaSample out(pair_, 2, 2, time, time);
    PinAt(1)->Deliver(&out, time);
  }

 private:
  uint8_t pair_[2] = {};
};

// ---- DV splitter stand-in ----------------------------------------------------------------------------
// Passes the interleaved DV frame on as video and a frame's worth of 48-kHz stereo silence as audio.
class DVSplitterFilter final : public MediaFilter {
 public:
  DVSplitterFilter() : MediaFilter("DV Splitter") {
    AddPin("Input", PINDIR_INPUT);
    AddPin("DVVidOut0", PINDIR_OUTPUT);
    MediaPin* audio = AddPin("AudOut00", PINDIR_OUTPUT);
    audio->SetOfferedTypes({MakePcmType(48000, 2)});
  }
  bool AcceptsInput(MediaPin*, const AM_MEDIA_TYPE& mt) override {
    return mt.majortype == MEDIATYPE_Interleaved || mt.subtype == MEDIASUBTYPE_dvsd;
  }
  void OnConnected(MediaPin* pin, const AM_MEDIA_TYPE& mt) override {
    if (pin != PinAt(0)) return;
    AM_MEDIA_TYPE video = mt;
    // Just the major type changes, since the frame data goes out untouched.
    video.majortype = MEDIATYPE_Video;
    PinAt(1)->SetOfferedTypes({video});
  }
  void Receive(MediaPin*, IMediaSample* sample, REFERENCE_TIME time) override {
    PinAt(1)->Deliver(sample, time);
    REFERENCE_TIME stop = time;
    sample->GetTime(nullptr, &stop);
    REFERENCE_TIME duration = stop > time ? stop - time : 400000;
    // At 400000 units (40 ms) this gives 48000 * 400000 / 10000000 = 1920 frames, and 7680 zero
    // bytes at two channels of two bytes each. Fractions of a frame are cut off.
    size_t frames = static_cast<size_t>(48000 * duration / 10000000);
    silence_.assign(frames * 4, 0);
    MediaSample audio(silence_.data(), static_cast<long>(silence_.size()), static_cast<long>(silence_.size()), time,
                      stop);
    PinAt(2)->Deliver(&audio, time);
  }

 private:
  std::vector<uint8_t> silence_;
};

LRESULT RendererProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_PAINT) {
    if (auto* r = reinterpret_cast<VideoRendererFilter*>(GetWindowUserData(hwnd))) {
      r->Paint(hwnd);
      return 0;
    }
    // With no renderer attached, the empty pair still validates the window; by Windows rules
    // WM_PAINT would otherwise keep coming.
    PAINTSTRUCT ps;
    BeginPaint(hwnd, &ps);
    EndPaint(hwnd, &ps);
    return 0;
  }
  return DefWindowProc(hwnd, msg, wParam, lParam);
}

}  // namespace

// The first reference of each new object belongs to the caller: Render hands it to a MediaPtr,
// CoCreateInstance releases it after its query.
IBaseFilter* CreateSampleGrabberFilter() { return new SampleGrabberFilter(); }
IBaseFilter* CreateSmartTeeFilter() { return new SmartTeeFilter(); }
IBaseFilter* CreateVideoRendererFilter() { return new VideoRendererFilter(); }
IBaseFilter* CreateNullRendererFilter() { return new NullRendererFilter(); }
IBaseFilter* CreateCCDecoderFilter() { return new CCDecoderFilter(); }
IBaseFilter* CreateDVSplitterFilter() { return new DVSplitterFilter(); }

IVideoWindow* VideoRendererWindow(IBaseFilter* filter) {
  // Null for another kind of filter and for a null argument. No reference is added, so the caller
  // must keep the filter alive while using the result.
  auto* r = dynamic_cast<VideoRendererFilter*>(filter);
  return r;
}

long VideoRendererFrameCount(IBaseFilter* filter) {
  auto* r = dynamic_cast<VideoRendererFilter*>(filter);
  return r ? r->Frames() : 0;
}
