// A simulated AJA capture board. Its board ID comes from its name in the device list
// ("aja0:10266400", hexadecimal; default 0x10266400, an LHi). Tests set the signal on each input
// during a run and read its register file. The AutoCirculate ring fills on the monotonic clock at the
// programmed format's frame rate; each transferred frame is the board's counter stamped into a fixed
// picture (UYVY, or v210 lines in the 10-bit frame-buffer format) with eight channels of 32-bit audio
// of a known signal (AudioSample), and a frame stamp in 100-ns units.
//
// Failure knobs: opens that fail, a stamp jitter, a forced buffer level, failed transfers, a write
// size of 0, a stop that hangs until released, a ring that will not disable.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/devices/aja_board.h"
#include "platform/devices/device_registry.h"

namespace platform::devices {

class SimAjaBoard : public SimulatedDevice, public aja::BoardDevice {
 public:
  static constexpr uint32_t kDefaultBoardId = 0x10266400;
  static constexpr int kAudioRate = 48000;

  SimAjaBoard(std::string name, uint32_t boardId = kDefaultBoardId);
  const char* Kind() const override { return "aja"; }
  void OnRemoved() override;

  // ---- what tests set and read ------------------------------------------------------------------
  enum Input { kSdi1 = 0, kSdi2, kAnalog, kHdmi, kInputCount };
  void SetInputFormat(Input input, int format);
  uint32_t Register(uint32_t reg) const;
  void SetRegister(uint32_t reg, uint32_t value);
  int VideoFormat() const override;
  int Geometry() const;
  int AutoCirculateState() const;
  // Operations of the ring in order: "init", "start", "stop", "transfer".
  std::vector<std::string> RingCalls() const;
  void ClearRingCalls();
  // The counters of the transferred frames, oldest first (the latest kTransferHistory): a frame the
  // ring lost while it was full is missing from it.
  static constexpr size_t kTransferHistory = 4096;
  std::vector<int64_t> TransferredCounters() const;
  int OpenCount() const;
  bool IsOpen() const;

  void FailOpens(int count);
  // Adds delta (100-ns units) to the stamp of the next transferred frame.
  void AddStampJitter(int64_t delta100ns);
  // The next `count` status reads of a running ring report this buffer level.
  void ForceBufferLevel(int level, int count = 1);
  void FailTransfers(int count);
  void SetWriteSizeZero(bool zero);
  // A stop that blocks until ReleaseStop (or the board's removal).
  void HangStops(bool hang);
  void ReleaseStop();
  bool StopHanging() const;
  // Stops leave the ring running.
  void RefuseDisable(bool refuse);
  void SetFrameBufferCount(int count);  // 0: by geometry (16 for HD, 32 for SD)
  void SetAdcSettling(bool needed);

  // The frame a transfer of the counter delivers in a format (whole frame, VANC lines included).
  void RenderFrame(int format, int64_t counter, int fbf, bool vanc, std::vector<uint8_t>* out);
  // The 32-bit audio sample of a channel at a sample index since the board started.
  static int32_t AudioSample(int channel, int64_t index);
  // The counter a picture carries, read back from luma samples of a picture of width w and height h
  // (each of 16 blocks of w/45 x h/24 samples is bright for a one).
  static int32_t ReadCounter(const uint8_t* luma, int pitch, int w, int h);

  // ---- the driver side (platform/devices/aja_board.cpp) -----------------------------------------
  bool Open() override;
  void Close() override;
  uint32_t BoardId() const override { return boardId_; }
  int DetectFormat(int input) const override;
  bool WriteField(uint32_t reg, uint32_t value, uint32_t mask, uint32_t shift) override;
  uint32_t ReadField(uint32_t reg, uint32_t mask, uint32_t shift) const override;
  void SetVideoFormatCode(int format) override;
  uint32_t WriteSize(int format, int fbf, bool vanc) const override;
  int FrameBufferCount() const override;
  bool AdcSettling() const override;
  bool WaitInterrupt(uint32_t timeoutMs) override;
  bool WaitField0() override;
  void Status(aja::AutoCirculateStatus* status) override;
  bool Init(int start, int end) override;
  bool Start() override;
  bool Stop() override;
  bool Transfer(aja::AutoCirculateTransfer* t, aja::AutoCirculateTransferStatus* s) override;
  bool Stamp(int frame, aja::FrameStamp* stamp) const override;

 private:
  struct RingFrame {
    int64_t counter = -1;
    int64_t stamp = 0;
  };
  int ActiveFormatLocked() const;
  int64_t PeriodNsNum() const;  // frame period = 1e9 x den / num
  int64_t FramesDoneLocked(uint64_t nowNs) const;
  int64_t FieldsDoneLocked(uint64_t nowNs) const;
  void CatchUpLocked(uint64_t nowNs);
  void FillPicture(int64_t counter, uint8_t* dst, uint32_t bytes, int fbf, bool vanc);

  mutable std::mutex lock_;
  std::condition_variable wake_;
  const uint32_t boardId_;
  const uint64_t originNs_;
  int inputs_[kInputCount] = {};
  std::map<uint32_t, uint32_t> registers_;
  int videoFormat_ = 0;
  bool open_ = false;
  int openCount_ = 0;
  int openFailures_ = 0;
  bool removed_ = false;

  int state_ = aja::kAutoCirculateDisabled;
  int ringStart_ = 0, ringEnd_ = 7;
  int64_t firstFrame_ = 0;  // absolute frame index of ring frame 0
  int64_t nextFrame_ = 0;   // next absolute frame index to transfer
  int64_t processed_ = 0, dropped_ = 0;
  std::map<int, RingFrame> ringFrames_;
  std::vector<std::string> calls_;
  std::deque<int64_t> transferred_;

  std::deque<int64_t> jitter_;
  int forcedLevel_ = 0, forcedCount_ = 0;
  int failTransfers_ = 0;
  bool writeSizeZero_ = false;
  bool hangStops_ = false;
  bool stopHanging_ = false;
  bool refuseDisable_ = false;
  int frameBufferCount_ = 0;
  bool adcSettling_ = true;

  // The picture before the counter is stamped, cached by size and format.
  std::vector<uint8_t> base_;
  int baseW_ = 0, baseLines_ = 0, baseFbf_ = -1, baseTop_ = 0;
};

}  // namespace platform::devices
