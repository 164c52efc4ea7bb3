// Media types: format blocks, the layouts of the video subtypes, matching and names for logs.
#include "platform/media_types.h"

// Builds video and PCM media types and decodes, compares and names their identifiers. The Make
// functions fill a format block and pass it to SetVideo or SetWave, which store its bytes together
// with the format type that Video() and Wave() check before casting. Picture sizes run from the
// bit count or v210 pitch through VideoImageSize into the finished type. SubtypeFourcc rebuilds
// the whole identifier from its first field and compares, so a running-number identifier yields 0.
uint32_t SubtypeFourcc(const GUID& subtype) {
  GUID probe = FourccSubtype(subtype.data1);
  return probe == subtype ? subtype.data1 : 0;
}

void AM_MEDIA_TYPE::SetVideo(const VIDEOINFOHEADER& v) {
  formattype = FORMAT_VideoInfo;
  format.resize(sizeof(VIDEOINFOHEADER));
  std::memcpy(format.data(), &v, sizeof v);
}

void AM_MEDIA_TYPE::SetWave(const WAVEFORMATEX& w) {
  formattype = FORMAT_WaveFormatEx;
  format.resize(sizeof(WAVEFORMATEX));
  std::memcpy(format.data(), &w, sizeof w);
}

void DeleteMediaType(AM_MEDIA_TYPE* mt) { delete mt; }

int SubtypeBitCount(const GUID& subtype) {
  if (subtype == MEDIASUBTYPE_UYVY || subtype == MEDIASUBTYPE_YUY2) return 16;
  // A full 8-bit luma plane plus two quarter-size chroma planes: 8 + 2 + 2 bits.
  if (subtype == MEDIASUBTYPE_YV12 || subtype == MEDIASUBTYPE_I420) return 12;
  if (subtype == MEDIASUBTYPE_RGB24) return 24;
  if (subtype == MEDIASUBTYPE_Y211) return 20;
  return 0;
}

uint32_t VideoImageSize(const GUID& subtype, int width, int height) {
  if (width <= 0 || height <= 0) return 0;
  uint64_t w = static_cast<uint64_t>(width), h = static_cast<uint64_t>(height);
  if (subtype == MEDIASUBTYPE_YV12 || subtype == MEDIASUBTYPE_I420) return static_cast<uint32_t>(w * h * 3 / 2);
  // Padded lines make the 20 bits per pixel too small here: 720x480 takes 1920 * 480 = 921600
  // bytes, not 864000.
  if (subtype == MEDIASUBTYPE_Y211) return static_cast<uint32_t>(V210LinePitch(width) * h);
  return static_cast<uint32_t>(w * h * static_cast<uint64_t>(SubtypeBitCount(subtype)) / 8);
}

uint32_t V210LinePitch(int width) {
  // 48 pixels are eight groups of six at 16 bytes each, exactly 128 bytes. Width 1280 rounds up to
  // 27 such units, 3456 bytes.
  return width <= 0 ? 0 : static_cast<uint32_t>((width + 47) / 48 * 128);
}

AM_MEDIA_TYPE MakeVideoType(const GUID& subtype, int width, int height, REFERENCE_TIME avgTimePerFrame) {
  AM_MEDIA_TYPE mt;
  mt.majortype = MEDIATYPE_Video;
  mt.subtype = subtype;
  VIDEOINFOHEADER v;
  v.AvgTimePerFrame = avgTimePerFrame;
  v.bmiHeader.biWidth = width;
  v.bmiHeader.biHeight = height;
  v.bmiHeader.biBitCount = static_cast<uint16_t>(SubtypeBitCount(subtype));
  // An unknown subtype that is no four-character code also gets compression 0; its bit count and
  // image size of 0 tell it from RGB24.
  v.bmiHeader.biCompression = subtype == MEDIASUBTYPE_RGB24 ? kBiRgb : SubtypeFourcc(subtype);
  v.bmiHeader.biSizeImage = VideoImageSize(subtype, width, height);
  mt.lSampleSize = v.bmiHeader.biSizeImage;
  mt.SetVideo(v);
  return mt;
}

AM_MEDIA_TYPE MakePcmType(uint32_t rate, uint16_t channels) {
  AM_MEDIA_TYPE mt;
  mt.majortype = MEDIATYPE_Audio;
  mt.subtype = MEDIASUBTYPE_PCM;
  WAVEFORMATEX w;
  w.nChannels = channels;
  w.nSamplesPerSec = rate;
  w.wBitsPerSample = 16;
  w.nBlockAlign = static_cast<uint16_t>(channels * 2);
  w.nAvgBytesPerSec = rate * w.nBlockAlign;
  mt.lSampleSize = w.nBlockAlign;
  mt.SetWave(w);
  return mt;
}

bool MediaTypeMatches(const AM_MEDIA_TYPE& wanted, const AM_MEDIA_TYPE& offered) {
  // Only the wanted side may be empty; an empty offered field fails against a set one. Format
  // blocks are not compared, so PCM types of different rates match.
  auto ok = [](const GUID& w, const GUID& o) { return w == GUID_NULL || w == o; };
  return ok(wanted.majortype, offered.majortype) && ok(wanted.subtype, offered.subtype) &&
         ok(wanted.formattype, offered.formattype);
}

std::string GuidName(const GUID& g) {
  struct Entry {
    GUID guid;
    const char* name;
  };
  static const Entry kNames[] = {
      {MEDIATYPE_Video, "Video"},           {MEDIATYPE_Audio, "Audio"},
      {MEDIATYPE_Interleaved, "Interleaved"}, {MEDIATYPE_VBI, "VBI"},
      {MEDIATYPE_AUXLine21Data, "AUXLine21Data"}, {MEDIATYPE_Stream, "Stream"},
      {MEDIASUBTYPE_RGB24, "RGB24"},        {MEDIASUBTYPE_PCM, "PCM"},
      {MEDIASUBTYPE_Line21_BytePair, "Line21_BytePair"}, {MEDIASUBTYPE_VBI_Raw, "VBI_Raw"},
      {FORMAT_None, "None"},                {FORMAT_VideoInfo, "VideoInfo"},
      {FORMAT_WaveFormatEx, "WaveFormatEx"}, {GUID_NULL, "GUID_NULL"},
  };
  for (const Entry& e : kNames)
    if (e.guid == g) return e.name;
  // Reached by identifiers outside the table. The code's lowest byte is its first character, so
  // UYVY reads in order.
  if (uint32_t cc = SubtypeFourcc(g)) {
    std::string s(4, ' ');
    for (int i = 0; i < 4; ++i) s[static_cast<size_t>(i)] = static_cast<char>((cc >> (8 * i)) & 0xFF);
    return s;
  }
  return "Unknown";
}
