// The AJA capture board as its SDK offers it to the capture code: a board object that opens board n,
// tells its ID and version texts, detects the video format on each input, reads and writes register
// fields, programs geometry, video and frame-buffer format, VANC, reference and router, and runs the
// AutoCirculate capture ring with audio (status, init, start, stop, transfer, frame stamps), the
// vertical-interrupt waits and the audio channel mode. Behind it sit the boards of the device
// registry ("aja0", "aja1", ...), through the interface BoardDevice below.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform::aja {

// Register numbers the capture code and the board agree on.
inline constexpr uint32_t kRegGlobalControl = 0;  // bits 0-2 + 22 frame rate, 3-6 geometry, 10-12 reference,
                                                  // 20-21 register write mode, 27 output enable
inline constexpr uint32_t kRegCh1Control = 1;     // bit 0 capture mode, 1-2 frame-buffer format,
                                                  // 3 pass-through, 5 VANC, 15 analog input
inline constexpr uint32_t kRegStatus = 3;         // bit 23 the current field (1 = field 1)
inline constexpr uint32_t kRegCh1InputFrame = 4;
inline constexpr uint32_t kRegVideoProcessor1 = 9;
inline constexpr uint32_t kRegVideoProcessor2 = 10;
inline constexpr uint32_t kRegVideoProcessorMix = 11;
inline constexpr uint32_t kRegAudioControl = 24;  // bit 16: 8 audio channels (else 6)
inline constexpr uint32_t kRegAudioSource = 25;   // audio control 1: the audio source word
inline constexpr uint32_t kRegAdcModeLHi = 82;    // bits 0-4
inline constexpr uint32_t kRegAnalogInput = 128;  // bits 0-4 analog standard, 16-20 ADC mode
inline constexpr uint32_t kRegXptFrameBuffer1 = 137;  // bits 0-7 frame buffer 1 input
inline constexpr uint32_t kRegXptOutputs = 138;   // bits 0-7 analog out, 8-15 SDI out 1, 16-23 SDI out 2
inline constexpr uint32_t kRegInputSelect = 10020;

// Crosspoint sources.
inline constexpr uint32_t kXptSdiIn1 = 1;
inline constexpr uint32_t kXptAnalogIn = 0x16;
inline constexpr uint32_t kXptHdmiIn = 0x17;

// Frame geometries, frame-buffer formats, references.
inline constexpr int kGeometry1920x1080 = 0;
inline constexpr int kGeometry1280x720 = 1;
inline constexpr int kGeometry720x486 = 2;
inline constexpr int kGeometry720x576 = 3;
inline constexpr int kFbf10BitYCbCr = 0;  // v210 lines
inline constexpr int kFbf8BitYCbCr = 1;   // UYVY
inline constexpr int kReferenceInput1 = 1;
inline constexpr int kReferenceInput2 = 2;
inline constexpr int kReferenceAnalog = 4;

// AutoCirculate states.
inline constexpr int kAutoCirculateDisabled = 0;
inline constexpr int kAutoCirculateInitializing = 1;
inline constexpr int kAutoCirculateRunning = 5;

// Video standards (line structures) of the formats.
inline constexpr int kStandard1080 = 0;
inline constexpr int kStandard720 = 1;
inline constexpr int kStandard525 = 2;
inline constexpr int kStandard625 = 3;
inline constexpr int kStandard1080p = 4;
inline constexpr int kStandard2K = 5;
inline constexpr int kStandardUnknown = -1;

// What the board knows of a video-format code: picture size, rate as a fraction, the standard, and
// whether frames are progressive (segmented frames travel as interlaced fields). false for a code the
// board does not know.
struct FormatInfo {
  int width = 0;
  int height = 0;
  int rateNum = 0;
  int rateDen = 1;
  int standard = kStandardUnknown;
  bool progressive = false;
};
bool GetFormatInfo(int format, FormatInfo* info);
// Lines of a standard in the frame buffer (more with VANC); 0 for an unknown standard.
int LineCountOfStandard(int standard, bool vanc);
// Bytes of one line of a width in a frame-buffer format.
int LinePitch(int width, int frameBufferFormat);

struct AutoCirculateStatus {
  int state = kAutoCirculateDisabled;
  int bufferLevel = 0;  // frames waiting in the ring
  int startFrame = 0;
  int endFrame = 0;
  int64_t framesProcessed = 0;
  int64_t framesDropped = 0;
};

// The transfer record the capture code fills before a transfer.
struct AutoCirculateTransfer {
  int channel = 1;
  uint8_t* videoBuffer = nullptr;
  uint32_t videoBufferSize = 0;
  uint8_t* audioBuffer = nullptr;
  uint32_t audioBufferSize = 0;
  uint32_t audioStartSample = 0;
  int audioNumChannels = 8;
  int frameRepeatCount = 1;
  int desiredFrame = -1;
  int disableExtraAudioInfo = 1;
  int frameBufferFormat = kFbf8BitYCbCr;
};

struct AutoCirculateTransferStatus {
  int transferFrame = -1;       // ring frame transferred, -1 none
  uint32_t audioBufferSize = 0; // audio bytes delivered
  int64_t frameCounter = -1;    // the board's counter of the frame (the one stamped into its picture)
};

struct FrameStamp {
  int64_t frameTime = 0;  // 100-ns units
};

// A router: crosspoint register fields and the sources to write into them, applied at once.
struct RouterEntry {
  uint32_t reg;
  uint32_t mask;
  uint32_t shift;
  uint32_t value;
};
struct Router {
  std::vector<RouterEntry> entries;
  void Add(uint32_t reg, uint32_t mask, uint32_t shift, uint32_t value) { entries.push_back({reg, mask, shift, value}); }
};

// What a board offers the board object: the devices of kind "aja" in the device registry implement
// it. Inputs are numbered 0 SDI 1, 1 SDI 2, 2 analog, 3 HDMI.
class BoardDevice {
 public:
  virtual ~BoardDevice() = default;
  virtual bool Open() = 0;
  virtual void Close() = 0;
  virtual uint32_t BoardId() const = 0;
  virtual int DetectFormat(int input) const = 0;
  virtual int VideoFormat() const = 0;
  virtual bool WriteField(uint32_t reg, uint32_t value, uint32_t mask, uint32_t shift) = 0;
  virtual uint32_t ReadField(uint32_t reg, uint32_t mask, uint32_t shift) const = 0;
  virtual void SetVideoFormatCode(int format) = 0;
  virtual uint32_t WriteSize(int format, int fbf, bool vanc) const = 0;
  virtual int FrameBufferCount() const = 0;
  virtual bool AdcSettling() const = 0;
  virtual bool WaitInterrupt(uint32_t timeoutMs) = 0;
  virtual bool WaitField0() = 0;
  virtual void Status(AutoCirculateStatus* status) = 0;
  virtual bool Init(int start, int end) = 0;
  virtual bool Start() = 0;
  virtual bool Stop() = 0;
  virtual bool Transfer(AutoCirculateTransfer* t, AutoCirculateTransferStatus* s) = 0;
  virtual bool Stamp(int frame, FrameStamp* stamp) const = 0;
};

// The board object.
class AjaCard {
 public:
  AjaCard();
  ~AjaCard();
  AjaCard(const AjaCard&) = delete;
  AjaCard& operator=(const AjaCard&) = delete;

  // Opens board n ("aja<n>" in the registry); boardType as the SDK takes it. true when it opened.
  bool Open(int boardNumber, bool displayError, int boardType);
  void Close();
  bool IsOpen() const { return board_ != nullptr; }

  uint32_t GetBoardID();
  bool GetBoardIDString(std::string* out);
  bool GetDriverVersionString(std::string* out);
  bool GetBoardVersionString(std::string* out);
  bool GetFPGAVersionString(std::string* out);

  // Format detected on an input; 0 when it is not locked.
  int GetInput1VideoFormat();
  int GetInput2VideoFormat();
  int GetAnalogInputVideoFormat();
  int GetHDMIInputVideoFormat();

  bool WriteRegister(uint32_t reg, uint32_t value, uint32_t mask = 0xFFFFFFFFu, uint32_t shift = 0);
  bool ReadRegister(uint32_t reg, uint32_t* value, uint32_t mask = 0xFFFFFFFFu, uint32_t shift = 0);

  bool SetFrameGeometry(int geometry);
  bool SetVideoFormat(int format);
  bool SetFrameBufferFormat(int channel, int format);
  bool SetEnableVANCData(bool on);
  bool SetInputFrame(int channel, int frame);
  bool SetReference(int reference);
  bool SetFrameRate(int rateCode);
  bool SetMode(int channel, bool capture);
  bool SetRegisterWriteMode(int mode);  // 0 sync to field, 1 sync to frame
  bool IsProgressiveStandard();
  bool SetAudioChannelMode(int channels);
  int GetAudioSamplesPerFrame(int rateCode, int audioRate, int cadenceFrame);
  int GetNumFrameBuffers();
  // Bytes of one frame of a format in a frame-buffer format, with or without VANC lines; 0 unknown.
  uint32_t GetVideoWriteSize(int format, int frameBufferFormat, bool vanc);
  int GetStandardOfFormat(int format);
  int GetLineCount(int standard, int frameBufferFormat, bool vanc);
  // true when the ADC needs to settle (four interrupts) after an ADC mode write.
  bool AdcModeNeedsSettling();

  bool ClearRouting();
  bool ApplyRouting(const Router& router);
  // Adds the routes from the HDMI input (source 3) to a channel's frame buffer.
  bool AddHdmiRoutes(Router* router, int source, int channel, int frameBufferFormat);

  bool EnableInputInterrupt();
  bool SubscribeInputVerticalEvent();
  bool UnsubscribeInputVerticalEvent();
  // Returns after the next vertical interrupt or the time-out; false on the time-out.
  bool WaitForInputVerticalInterrupt(uint32_t timeoutMs = 50);
  bool WaitForInputFieldID0();

  bool GetAutoCirculate(int channel, AutoCirculateStatus* status);
  bool InitAutoCirculate(int channel, int startFrame, int endFrame, bool withAudio);
  bool StartAutoCirculate(int channel);
  bool StopAutoCirculate(int channel);
  bool StopOutputAutoCirculate(int channel);
  bool TransferWithAutoCirculate(AutoCirculateTransfer* transfer, AutoCirculateTransferStatus* status);
  bool GetFrameStamp(int channel, int frame, FrameStamp* stamp);

 private:
  std::shared_ptr<BoardDevice> board_;
};

}  // namespace platform::aja
