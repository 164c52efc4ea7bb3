// Interfaces that capture filters and their pins offer besides the graph's own: the sample grabber
// and its callback, stream configuration, crossbar, dropped frames, buffer negotiation, video
// compression, the driver dialogs, TV tuner and TV audio, stream control and property pages.
#pragma once

#include <string>
#include <vector>

#include "platform/media_graph.h"

// ---- sample grabber ----------------------------------------------------------------------------------
struct ISampleGrabberCB : IUnknown {
  static constexpr IID kIid = MediaGuid(0x720);
  // Runs on the streaming thread; the sample (and its buffer, the source's own) is valid during the call.
  virtual HRESULT SampleCB(double sampleTime, IMediaSample* sample) = 0;
  virtual HRESULT BufferCB(double sampleTime, uint8_t* buffer, long length) = 0;
};
inline constexpr IID IID_ISampleGrabberCB = ISampleGrabberCB::kIid;

struct ISampleGrabber : IUnknown {
  static constexpr IID kIid = MediaGuid(0x721);
  // In one-shot mode the grabber passes the first sample only and then reports EC_COMPLETE.
  virtual HRESULT SetOneShot(bool oneShot) = 0;
  // The type the input pin accepts (empty fields match anything).
  virtual HRESULT SetMediaType(const AM_MEDIA_TYPE* mt) = 0;
  virtual HRESULT GetConnectedMediaType(AM_MEDIA_TYPE* mt) = 0;
  // With buffering on, the grabber keeps a copy of the last sample for GetCurrentBuffer.
  virtual HRESULT SetBufferSamples(bool buffer) = 0;
  virtual HRESULT GetCurrentBuffer(long* size, uint8_t* buffer) = 0;
  // method 0: SampleCB, 1: BufferCB. A null callback stops the calls; once this returns no new call
  // begins (a call already running may still be ending).
  virtual HRESULT SetCallback(ISampleGrabberCB* callback, long method) = 0;
};

// ---- stream configuration ----------------------------------------------------------------------------
struct VIDEO_STREAM_CONFIG_CAPS {
  GUID guid;
  int32_t MinOutputWidth = 0, MinOutputHeight = 0;
  int32_t MaxOutputWidth = 0, MaxOutputHeight = 0;
  REFERENCE_TIME MinFrameInterval = 0, MaxFrameInterval = 0;
};
struct AUDIO_STREAM_CONFIG_CAPS {
  GUID guid;
  uint32_t MinimumChannels = 0, MaximumChannels = 0;
  uint32_t MinimumSampleFrequency = 0, MaximumSampleFrequency = 0;
};

struct IAMStreamConfig : IUnknown {
  static constexpr IID kIid = MediaGuid(0x722);
  virtual HRESULT SetFormat(const AM_MEDIA_TYPE* mt) = 0;
  // A new type the caller frees with DeleteMediaType.
  virtual HRESULT GetFormat(AM_MEDIA_TYPE** mt) = 0;
  virtual HRESULT GetNumberOfCapabilities(int* count, int* size) = 0;
  // caps points at a VIDEO_STREAM_CONFIG_CAPS or AUDIO_STREAM_CONFIG_CAPS (size from above).
  virtual HRESULT GetStreamCaps(int index, AM_MEDIA_TYPE** mt, uint8_t* caps) = 0;
};

// ---- crossbar ----------------------------------------------------------------------------------------
struct IAMCrossbar : IUnknown {
  static constexpr IID kIid = MediaGuid(0x723);
  virtual HRESULT get_PinCounts(long* outputCount, long* inputCount) = 0;
  virtual HRESULT CanRoute(long output, long input) = 0;  // S_OK or S_FALSE
  virtual HRESULT Route(long output, long input) = 0;
  virtual HRESULT get_IsRoutedTo(long output, long* input) = 0;
  virtual HRESULT get_CrossbarPinInfo(bool isInput, long index, long* relatedIndex, long* physicalType) = 0;
};

// ---- counters and negotiation ------------------------------------------------------------------------
struct IAMDroppedFrames : IUnknown {
  static constexpr IID kIid = MediaGuid(0x724);
  virtual HRESULT GetNumDropped(long* dropped) = 0;
  virtual HRESULT GetNumNotDropped(long* notDropped) = 0;
};

struct ALLOCATOR_PROPERTIES {
  long cBuffers = 0;
  long cbBuffer = 0;
  long cbAlign = 0;
  long cbPrefix = 0;
};

struct IAMBufferNegotiation : IUnknown {
  static constexpr IID kIid = MediaGuid(0x725);
  virtual HRESULT SuggestAllocatorProperties(const ALLOCATOR_PROPERTIES* props) = 0;
  virtual HRESULT GetAllocatorProperties(ALLOCATOR_PROPERTIES* props) = 0;
};

struct IAMVideoCompression : IUnknown {
  static constexpr IID kIid = MediaGuid(0x726);
  // Texts cut to the buffer sizes; either buffer may be null.
  virtual HRESULT GetInfo(char* version, int versionSize, char* description, int descriptionSize) = 0;
};

enum VfwCaptureDialogs { VfwCaptureDialog_Source = 1, VfwCaptureDialog_Format = 2, VfwCaptureDialog_Display = 4 };
struct IAMVfwCaptureDialogs : IUnknown {
  static constexpr IID kIid = MediaGuid(0x727);
  virtual HRESULT HasDialog(int which) = 0;  // S_OK or S_FALSE
  virtual HRESULT ShowDialog(int which, HWND owner) = 0;
};

struct IAMTVTuner : IUnknown {
  static constexpr IID kIid = MediaGuid(0x728);
  virtual HRESULT put_Channel(long channel) = 0;
  virtual HRESULT get_Channel(long* channel) = 0;
};

struct IAMTVAudio : IUnknown {
  static constexpr IID kIid = MediaGuid(0x729);
  virtual HRESULT put_TVAudioMode(long mode) = 0;
  virtual HRESULT get_TVAudioMode(long* mode) = 0;
};

// Held on output pins: samples before `start` (MAXLONGLONG: until started) are dropped.
struct IAMStreamControl : IUnknown {
  static constexpr IID kIid = MediaGuid(0x72A);
  virtual HRESULT StartAt(const REFERENCE_TIME* start, uint32_t cookie) = 0;  // null: now
  virtual HRESULT StopAt(const REFERENCE_TIME* stop, bool sendExtra, uint32_t cookie) = 0;
};

// ---- property pages ----------------------------------------------------------------------------------
// One named setting of an object, shown and edited as a line of a generic dialog.
struct MediaProperty {
  std::string name;
  long value = 0;
  long minimum = 0;
  long maximum = 0;
};

struct ISpecifyPropertyPages : IUnknown {
  static constexpr IID kIid = MediaGuid(0x72B);
  virtual HRESULT GetPages(int* count) = 0;  // number of pages (0: none to show)
  virtual HRESULT GetProperties(std::vector<MediaProperty>* properties) = 0;
  virtual HRESULT SetProperty(const char* name, long value) = 0;
};

// Shows the object's property page as a modal dialog of the window layer owned by `owner`: one edit
// field per property, applied on OK (values outside their range are clamped). E_NOINTERFACE when the
// object has no pages; S_OK after OK, S_FALSE after Cancel.
HRESULT ShowPropertyPages(HWND owner, const char* caption, IUnknown* object);
// The dialog template number the property dialogs use.
inline constexpr int kPropertyPageDialogId = 0x7E00;
