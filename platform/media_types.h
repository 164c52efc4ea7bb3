// Types of the capture-graph layer: result codes, identifiers, media types with their video and wave
// format blocks, pin categories and device categories. The identifiers are our own values; the result
// numbers are the ones the capture code logs with "%x".
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/ui_paint.h"

using HRESULT = int32_t;
using REFERENCE_TIME = int64_t;  // 100-ns units

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
inline constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
inline constexpr HRESULT E_ABORT = static_cast<HRESULT>(0x80004004u);
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFFu);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
inline constexpr HRESULT VFW_S_NOPREVIEWPIN = 0x0004027E;
inline constexpr HRESULT VFW_E_INVALIDMEDIATYPE = static_cast<HRESULT>(0x80040200u);
inline constexpr HRESULT VFW_E_ALREADY_CONNECTED = static_cast<HRESULT>(0x80040204u);
inline constexpr HRESULT VFW_E_NOT_CONNECTED = static_cast<HRESULT>(0x80040209u);
inline constexpr HRESULT VFW_E_NOT_FOUND = static_cast<HRESULT>(0x80040216u);
inline constexpr HRESULT VFW_E_CANNOT_CONNECT = static_cast<HRESULT>(0x80040217u);
inline constexpr HRESULT VFW_E_CANNOT_RENDER = static_cast<HRESULT>(0x80040218u);
inline constexpr HRESULT VFW_E_NOT_STOPPED = static_cast<HRESULT>(0x80040224u);
inline constexpr HRESULT VFW_E_DUPLICATE_NAME = static_cast<HRESULT>(0x8004022Bu);

constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }

inline constexpr REFERENCE_TIME MAXLONGLONG = INT64_MAX;

struct GUID {
  uint32_t data1 = 0;
  uint16_t data2 = 0;
  uint16_t data3 = 0;
  uint8_t data4[8] = {};
  friend bool operator==(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }
};

// The layer's identifiers: a fixed stem with a running number, and the four-character-code subtypes,
// whose first field is the code itself.
constexpr GUID MediaGuid(uint32_t n) { return GUID{n, 0x51D1, 0x4E0C, {0x9A, 0x27, 0x6D, 0x2E, 0x51, 0x0C, 0x11, 0x30}}; }
constexpr uint32_t MakeFourcc(char a, char b, char c, char d) {
  return static_cast<uint32_t>(static_cast<uint8_t>(a)) | (static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8) |
         (static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16) | (static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24);
}
constexpr GUID FourccSubtype(uint32_t fourcc) {
  return GUID{fourcc, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
}
// The code of a four-character-code subtype, 0 for any other identifier.
uint32_t SubtypeFourcc(const GUID& subtype);

inline constexpr GUID GUID_NULL{};
using IID = GUID;
using CLSID = GUID;

// Major types.
inline constexpr GUID MEDIATYPE_Video = MediaGuid(0x100);
inline constexpr GUID MEDIATYPE_Audio = MediaGuid(0x101);
inline constexpr GUID MEDIATYPE_Interleaved = MediaGuid(0x102);
inline constexpr GUID MEDIATYPE_VBI = MediaGuid(0x103);
inline constexpr GUID MEDIATYPE_AUXLine21Data = MediaGuid(0x104);
inline constexpr GUID MEDIATYPE_Stream = MediaGuid(0x105);
// Subtypes.
inline constexpr uint32_t kFourccUYVY = MakeFourcc('U', 'Y', 'V', 'Y');
inline constexpr uint32_t kFourccYUY2 = MakeFourcc('Y', 'U', 'Y', '2');
inline constexpr uint32_t kFourccYV12 = MakeFourcc('Y', 'V', '1', '2');
inline constexpr uint32_t kFourccI420 = MakeFourcc('I', '4', '2', '0');
inline constexpr uint32_t kFourccY211 = MakeFourcc('Y', '2', '1', '1');
inline constexpr uint32_t kFourccDVSD = MakeFourcc('d', 'v', 's', 'd');
inline constexpr uint32_t kBiRgb = 0;  // compression of an uncompressed RGB bitmap
inline constexpr GUID MEDIASUBTYPE_UYVY = FourccSubtype(kFourccUYVY);
inline constexpr GUID MEDIASUBTYPE_YUY2 = FourccSubtype(kFourccYUY2);
inline constexpr GUID MEDIASUBTYPE_YV12 = FourccSubtype(kFourccYV12);
inline constexpr GUID MEDIASUBTYPE_I420 = FourccSubtype(kFourccI420);
inline constexpr GUID MEDIASUBTYPE_Y211 = FourccSubtype(kFourccY211);
inline constexpr GUID MEDIASUBTYPE_dvsd = FourccSubtype(kFourccDVSD);
inline constexpr GUID MEDIASUBTYPE_RGB24 = MediaGuid(0x200);
inline constexpr GUID MEDIASUBTYPE_PCM = MediaGuid(0x201);
inline constexpr GUID MEDIASUBTYPE_Line21_BytePair = MediaGuid(0x202);
inline constexpr GUID MEDIASUBTYPE_VBI_Raw = MediaGuid(0x203);
// Format types.
inline constexpr GUID FORMAT_None = MediaGuid(0x300);
inline constexpr GUID FORMAT_VideoInfo = MediaGuid(0x301);
inline constexpr GUID FORMAT_WaveFormatEx = MediaGuid(0x302);
// Pin categories.
inline constexpr GUID PIN_CATEGORY_CAPTURE = MediaGuid(0x400);
inline constexpr GUID PIN_CATEGORY_PREVIEW = MediaGuid(0x401);
inline constexpr GUID PIN_CATEGORY_ANALOGVIDEOIN = MediaGuid(0x402);
inline constexpr GUID PIN_CATEGORY_VBI = MediaGuid(0x403);
inline constexpr GUID PIN_CATEGORY_CC = MediaGuid(0x404);
// Device categories.
inline constexpr GUID CLSID_VideoInputDeviceCategory = MediaGuid(0x500);
inline constexpr GUID CLSID_AudioInputDeviceCategory = MediaGuid(0x501);
inline constexpr GUID KSCATEGORY_VBICODEC = MediaGuid(0x502);
inline constexpr GUID AM_KSCATEGORY_CAPTURE = MediaGuid(0x503);
// Built-in filters.
inline constexpr GUID CLSID_FilterGraph = MediaGuid(0x600);
inline constexpr GUID CLSID_CaptureGraphBuilder2 = MediaGuid(0x601);
inline constexpr GUID CLSID_SampleGrabber = MediaGuid(0x602);
inline constexpr GUID CLSID_SmartTee = MediaGuid(0x603);
inline constexpr GUID CLSID_VideoRenderer = MediaGuid(0x604);
inline constexpr GUID CLSID_NullRenderer = MediaGuid(0x605);
inline constexpr GUID CLSID_CCDecoder = MediaGuid(0x606);
inline constexpr GUID CLSID_DVSplitter = MediaGuid(0x607);

inline constexpr uint16_t WAVE_FORMAT_PCM = 1;

// BITMAPINFOHEADER is the window layer's (the same header describes painted bitmaps).
struct VIDEOINFOHEADER {
  int32_t rcSource[4] = {};
  int32_t rcTarget[4] = {};
  uint32_t dwBitRate = 0;
  uint32_t dwBitErrorRate = 0;
  REFERENCE_TIME AvgTimePerFrame = 0;
  BITMAPINFOHEADER bmiHeader;
};

struct WAVEFORMATEX {
  uint16_t wFormatTag = WAVE_FORMAT_PCM;
  uint16_t nChannels = 0;
  uint32_t nSamplesPerSec = 0;
  uint32_t nAvgBytesPerSec = 0;
  uint16_t nBlockAlign = 0;
  uint16_t wBitsPerSample = 0;
  uint16_t cbSize = 0;
};

// A media type. The format block is held by value; copying the type copies it.
struct AM_MEDIA_TYPE {
  GUID majortype;
  GUID subtype;
  bool bFixedSizeSamples = true;
  bool bTemporalCompression = false;
  uint32_t lSampleSize = 0;
  GUID formattype;
  std::vector<uint8_t> format;

  VIDEOINFOHEADER* Video() {
    return formattype == FORMAT_VideoInfo && format.size() >= sizeof(VIDEOINFOHEADER)
               ? reinterpret_cast<VIDEOINFOHEADER*>(format.data())
               : nullptr;
  }
  const VIDEOINFOHEADER* Video() const { return const_cast<AM_MEDIA_TYPE*>(this)->Video(); }
  WAVEFORMATEX* Wave() {
    return formattype == FORMAT_WaveFormatEx && format.size() >= sizeof(WAVEFORMATEX)
               ? reinterpret_cast<WAVEFORMATEX*>(format.data())
               : nullptr;
  }
  const WAVEFORMATEX* Wave() const { return const_cast<AM_MEDIA_TYPE*>(this)->Wave(); }
  void SetVideo(const VIDEOINFOHEADER& v);
  void SetWave(const WAVEFORMATEX& w);
};

// Media types handed out by GetFormat and GetStreamCaps are freed with this.
void DeleteMediaType(AM_MEDIA_TYPE* mt);

// A video type of the subtype's layout: bit count, image size and compression filled in.
AM_MEDIA_TYPE MakeVideoType(const GUID& subtype, int width, int height, REFERENCE_TIME avgTimePerFrame);
// 16-bit PCM.
AM_MEDIA_TYPE MakePcmType(uint32_t rate, uint16_t channels);
// Bits per pixel of a known video subtype (0 when unknown).
int SubtypeBitCount(const GUID& subtype);
// Bytes of one picture of the subtype (0 when unknown).
uint32_t VideoImageSize(const GUID& subtype, int width, int height);
// Bytes of one line of the 10-bit 4:2:2 v210 layout (Y211): six pixels in four 32-bit words
// (Cb Y Cr | Y Cb Y | Cr Y Cb | Y Cr Y, three 10-bit values a word from bit 0), lines padded to 128 bytes.
uint32_t V210LinePitch(int width);

// True when `offered` satisfies `wanted`: each of wanted's major type, subtype and format type is
// either empty (matches anything) or equal.
bool MediaTypeMatches(const AM_MEDIA_TYPE& wanted, const AM_MEDIA_TYPE& offered);

// Name of a layer identifier for logs ("Video", "UYVY", "VideoInfo", ...), "Unknown" otherwise.
std::string GuidName(const GUID& g);

// Physical connector types of crossbar pins.
enum PhysicalConnectorType : int {
  PhysConn_Video_Tuner = 1,
  PhysConn_Video_Composite = 2,
  PhysConn_Video_SVideo = 3,
  PhysConn_Video_SerialDigital = 6,
  PhysConn_Video_VideoDecoder = 12,
  PhysConn_Audio_Tuner = 4096,
  PhysConn_Audio_Line = 4097,
  PhysConn_Audio_AudioDecoder = 4105,
};

// Graph events.
inline constexpr long EC_COMPLETE = 1;
inline constexpr long EC_USERABORT = 2;
inline constexpr long EC_ERRORABORT = 3;
inline constexpr long EC_DEVICE_LOST = 31;
