// File sources: Y4M pictures and WAV samples reach a grabber byte for byte and loop at the end; raw
// files are cut by the negotiated format; settings naming readable files list them as devices.
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>

#include "platform/media_devices.h"
#include "platform/media_file.h"
#include "platform/profile.h"
#include "tests/support/media_test_util.h"
#include "tests/support/temp_settings.h"

namespace {

using Collector = qmtest::SampleCollector;

// Runs the filter's capture pin into a grabber until n samples came.
void Capture(IBaseFilter* source, const GUID& major, Collector* c, size_t n) {
  IGraphBuilder* g = nullptr;
  // An ASSERT that fails in here only leaves Capture; the calling test carries on with whatever
  // the collector holds.
  ASSERT_EQ(CreateMediaObject(CLSID_FilterGraph, &g), S_OK);
  MediaPtr<IGraphBuilder> graph(g);
  graph->AddFilter(source, nullptr);
  IBaseFilter* gr = nullptr;
  CreateMediaObject(CLSID_SampleGrabber, &gr);
  MediaPtr<IBaseFilter> grabber(gr);
  graph->AddFilter(grabber.get(), "Grabber");
  ISampleGrabber* sg = nullptr;
  QueryTo<ISampleGrabber>(grabber.get(), &sg);
  AM_MEDIA_TYPE mt;
  // Only the major type is set, so the same helper takes Y4M pictures, raw UYVY and PCM sound.
  mt.majortype = major;
  sg->SetMediaType(&mt);
  sg->SetCallback(c, 0);
  sg->Release();
  IPin *out = nullptr, *in = nullptr;
  source->FindPin("Capture", &out);
  grabber->FindPin("In", &in);
  // The pins are wrapped before the next ASSERT, whose early return would otherwise leave their
  // references held.
  MediaPtr<IPin> o(out), i(in);
  ASSERT_EQ(graph->Connect(out, in), S_OK);
  IMediaControl* control = nullptr;
  QueryTo<IMediaControl>(graph.get(), &control);
  MediaPtr<IMediaControl> ctl(control);
  ASSERT_EQ(ctl->Run(), S_OK);
  // EXPECT and not ASSERT: after a timeout the graph must still be stopped, because the grabber
  // calls into the caller's collector. More than n samples may have come by then.
  EXPECT_TRUE(c->WaitFor(n));
  ctl->Stop();
}

class MediaFileTest : public TempSettingsTest {};

TEST_F(MediaFileTest, Y4mPicturesArriveByteForByteAndLoop) {
  std::string path = settingsDir_.File("clip.y4m");
  std::vector<std::vector<uint8_t>> pictures;
  {
    std::ofstream f(path, std::ios::binary);
    // F100:1 gives the 0.01 s steps checked below. A 16x8 picture in 4:2:0 has 128 luma and 64
    // chroma bytes, 192 in all.
    f << "YUV4MPEG2 W16 H8 F100:1 Ip A1:1 C420jpeg\n";
    for (int k = 0; k < 3; ++k) {
      std::vector<uint8_t> p(16 * 8 * 3 / 2);
      for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<uint8_t>(k * 50 + i);
      // The second picture's header carries a parameter, so the reader has to look for the end of
      // the line; skipping a fixed six bytes would shift the picture.
      f << (k == 1 ? "FRAME Ixyz\n" : "FRAME\n");
      f.write(reinterpret_cast<const char*>(p.data()), static_cast<std::streamsize>(p.size()));
      pictures.push_back(p);
    }
  }
  MediaPtr<IBaseFilter> file(CreateVideoFileFilter(path));
  ASSERT_TRUE(file);
  Collector c;
  // Five samples from three pictures: samples 3 and 4 must be pictures 0 and 1 again, while their
  // times go on to 0.03 and 0.04 instead of starting over.
  Capture(file.get(), MEDIATYPE_Video, &c, 5);
  ASSERT_GE(c.samples.size(), 5u);
  for (size_t k = 0; k < 5; ++k) {
    EXPECT_EQ(c.samples[k], pictures[k % 3]) << k;
    EXPECT_NEAR(c.times[k], 0.01 * static_cast<double>(k), 1e-9);
  }
}

// Writes the low byte first, as RIFF wants: Le(8000, 2) gives 0x40 0x1F. At most 4 bytes may be
// asked for, since shifting a 32-bit value by 32 is undefined.
std::string Le(uint32_t v, int bytes) {
  std::string s;
  for (int i = 0; i < bytes; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
  return s;
}
// The fields fill 16 bytes and are then cut or padded with zeros to size, so a size of 14 loses
// the bits per sample. The byte rate and block size are worked out for 2-byte samples whatever
// bits says.
std::string FmtChunk(uint32_t size, uint16_t tag = 1, uint16_t channels = 2, uint16_t bits = 16) {
  std::string body = Le(tag, 2) + Le(channels, 2) + Le(8000, 4) + Le(8000 * 2 * channels, 4) + Le(2 * channels, 2) + Le(bits, 2);
  body.resize(size, 0);
  return "fmt " + Le(size, 4) + body;
}
// The declared length and the bytes really present are separate, so a test can write a chunk whose
// header disagrees with its contents.
std::string DataChunk(uint32_t declared, size_t present) { return "data" + Le(declared, 4) + std::string(present, '\x22'); }
std::string Wav(const std::string& chunks) { return "RIFF" + Le(static_cast<uint32_t>(4 + chunks.size()), 4) + "WAVE" + chunks; }
// Only the last picture takes lastBytes; a smaller value there makes a file that breaks off inside
// its final picture.
std::string Y4m(const std::string& header, int frames, size_t pictureBytes, size_t lastBytes) {
  std::string s = header;
  for (int k = 0; k < frames; ++k) s += "FRAME\n" + std::string(k + 1 == frames ? lastBytes : pictureBytes, 'p');
  return s;
}

// Every file the readers refuse names the file and the fault; a refused file never becomes a source.
TEST_F(MediaFileTest, RefusedFilesNameTheFileAndTheFault) {
  const size_t p16x8 = 16 * 8 * 3 / 2;
  struct Case {
    const char* name;
    std::string bytes;
    const char* fault;  // after "<path>: "
  };
  // The byte offsets follow from the helpers. In wrong-size.y4m the header takes 24 bytes and
  // "FRAME\n" 6, so a 768-byte picture would end at 798, which falls inside the fourth 192-byte
  // picture written. In truncated.y4m, 17 header bytes and two frames of 198 put frame 3 at 413.
  const Case cases[] = {
      {"missing.y4m", "", "No such file or directory"},
      {"c444.y4m", Y4m("YUV4MPEG2 W16 H8 C444\n", 1, p16x8, p16x8), "colour space C444 is not read"},
      {"wrong-size.y4m", Y4m("YUV4MPEG2 W32 H16 F25:1\n", 6, p16x8, p16x8),
       "frame 2 at byte 798 does not begin with \"FRAME\": the header's 32x16 pictures (768 bytes each) disagree"},
      {"truncated.y4m", Y4m("YUV4MPEG2 W16 H8\n", 3, p16x8, 100),
       "truncated: frame 3 at byte 413 holds 100 of its 192 picture bytes"},
      {"odd.y4m", Y4m("YUV4MPEG2 W15 H8\n", 1, p16x8, p16x8), "picture size 15x8 is refused"},
      {"huge.y4m", Y4m("YUV4MPEG2 W99999 H99999\n", 1, p16x8, p16x8), "picture size 99999x99999 is refused"},
      {"rate.y4m", Y4m("YUV4MPEG2 W16 H8 F25:0\n", 1, p16x8, p16x8), "frame rate is not two positive numbers"},
      {"noframes.y4m", "YUV4MPEG2 W16 H8\n", "holds no frame"},
      {"text.y4m", "hello\n", "not a Y4M file"},
      {"data-first.wav", Wav(DataChunk(400, 400) + FmtChunk(16)),
       "the \"data\" chunk at byte 12 comes before the \"fmt \" chunk"},
      {"short-fmt.wav", Wav(FmtChunk(14) + DataChunk(400, 400)), "the \"fmt \" chunk at byte 12 holds 14 bytes, 16 are needed"},
      {"float.wav", Wav(FmtChunk(16, 3, 2, 32) + DataChunk(400, 400)), "format tag 3 with 32-bit samples is not read"},
      {"no-data.wav", Wav(FmtChunk(16)), "has no \"data\" chunk"},
      {"empty-data.wav", Wav(FmtChunk(16) + DataChunk(2, 2)), "holds no whole sample frame"},
      {"riff.wav", "RIFX0000WAVE", "not a WAV file"},
  };
  for (const Case& c : cases) {
    const std::string path = settingsDir_.File(c.name);
    // An entry with no bytes writes no file, which is how missing.y4m gets the system's own error
    // text.
    if (!c.bytes.empty()) std::ofstream(path, std::ios::binary) << c.bytes;
    std::string fault;
    const bool wav = std::string(c.name).find(".wav") != std::string::npos;
    IBaseFilter* filter = wav ? CreateAudioFileFilter(path, &fault) : CreateVideoFileFilter(path, &fault);
    EXPECT_EQ(filter, nullptr) << c.name;
    if (filter != nullptr) filter->Release();
    // Searching backwards from position 0 can only match at the start, so this checks that the
    // message begins with the path.
    EXPECT_EQ(fault.rfind(path + ": ", 0), 0u) << fault;
    EXPECT_NE(fault.find(c.fault), std::string::npos) << c.name << ": " << fault;
  }
  // A stream written without its final length declares more samples than it holds: the file decides.
  const std::string open = settingsDir_.File("open-ended.wav");
  // The 403 bytes present are 100 whole frames of 4 bytes and 3 bytes left over, far fewer than
  // the length declared.
  std::ofstream(open, std::ios::binary) << Wav(FmtChunk(16) + DataChunk(0xFFFFFFF0u, 403));
  std::string fault;
  MediaPtr<IBaseFilter> taken(CreateAudioFileFilter(open, &fault));
  EXPECT_TRUE(taken) << fault;
}

TEST_F(MediaFileTest, RawFilesAreCutByTheNegotiatedFormat) {
  std::string path = settingsDir_.File("clip.uyvy");
  std::vector<uint8_t> bytes(32 * 16 * 2 * 2);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  MediaPtr<IBaseFilter> file(CreateVideoFileFilter(path));
  ASSERT_TRUE(file);
  IPin* pin = nullptr;
  file->FindPin("Capture", &pin);
  MediaPtr<IPin> held(pin);
  IAMStreamConfig* config = nullptr;
  ASSERT_EQ(QueryTo<IAMStreamConfig>(pin, &config), S_OK);
  MediaPtr<IAMStreamConfig> cfg(config);
  AM_MEDIA_TYPE mt = MakeVideoType(MEDIASUBTYPE_I420, 32, 16, 100000);
  EXPECT_EQ(cfg->SetFormat(&mt), E_FAIL);  // the file is UYVY
  mt = MakeVideoType(MEDIASUBTYPE_UYVY, 32, 16, 100000);
  // A raw file has no header, so the picture size and rate come from this call, made before
  // Capture connects the pin. At 32x16 a UYVY picture is 1024 bytes and the file holds two.
  ASSERT_EQ(cfg->SetFormat(&mt), S_OK);
  Collector c;
  Capture(file.get(), MEDIATYPE_Video, &c, 3);
  std::vector<uint8_t> first(bytes.begin(), bytes.begin() + 1024), second(bytes.begin() + 1024, bytes.end());
  EXPECT_EQ(c.samples[0], first);
  EXPECT_EQ(c.samples[1], second);
  EXPECT_EQ(c.samples[2], first);
}

TEST_F(MediaFileTest, WavSamplesArriveByteForByteAndFilesAreListedBySettings) {
  std::string path = settingsDir_.File("tone.wav");
  std::vector<uint8_t> pcm(4 * 1000);
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<uint8_t>(i * 13 + 1);
  {
    std::ofstream f(path, std::ios::binary);
    // Copies the value in the machine's own byte order, which matches WAV on a little-endian
    // machine.
    auto u32 = [&](uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
    f << "RIFF";
    // 36 covers "WAVE", the 24-byte format chunk and the 8-byte data header; 12 is the LIST chunk.
    // With 4000 bytes of samples the field holds 4048.
    u32(static_cast<uint32_t>(36 + 12 + pcm.size()));
    f << "WAVE" << "LIST";
    // A chunk of no use to the reader stands before "fmt ", so it has to be stepped over by its
    // length.
    u32(4);
    f << "info";
    f << "fmt ";
    u32(16);
    u16(1), u16(2), u32(8000), u32(32000), u16(4), u16(16);
    f << "data";
    u32(static_cast<uint32_t>(pcm.size()));
    f.write(reinterpret_cast<const char*>(pcm.data()), static_cast<std::streamsize>(pcm.size()));
  }
  MediaPtr<IBaseFilter> file(CreateAudioFileFilter(path));
  ASSERT_TRUE(file);
  IPin* pin = nullptr;
  file->FindPin("Capture", &pin);
  MediaPtr<IPin> held(pin);
  IAMBufferNegotiation* neg = nullptr;
  ASSERT_EQ(QueryTo<IAMBufferNegotiation>(pin, &neg), S_OK);
  ALLOCATOR_PROPERTIES props;
  props.cbBuffer = 1600;  // 400 frames: 50 ms at 8 kHz
  neg->SuggestAllocatorProperties(&props);
  neg->Release();
  Collector c;
  Capture(file.get(), MEDIATYPE_Audio, &c, 3);
  std::vector<uint8_t> joined;
  for (size_t k = 0; k < 3; ++k) joined.insert(joined.end(), c.samples[k].begin(), c.samples[k].end());
  // Three blocks of 1600 bytes make 4800 and the file has 4000, so the third takes bytes 3200 to
  // 3999 and then 0 to 799. The modulo checks that nothing is lost or repeated where the file
  // starts again.
  for (size_t i = 0; i < joined.size(); ++i) ASSERT_EQ(joined[i], pcm[i % pcm.size()]) << i;
  EXPECT_NEAR(c.times[2], 0.1, 1e-9);

  // The settings are written before the enumerator is made, so that the lists below can contain
  // the two files.
  ASSERT_EQ(platform::ProfileWriteString(kMediaSettingsSection, "MediaAudioFile", path.c_str()), 1);
  ASSERT_EQ(platform::ProfileWriteString(kMediaSettingsSection, "MediaVideoFile", "/nonexistent.y4m"), 1);
  MediaPtr<ICreateDevEnum> devEnum;
  CreateSystemDeviceEnum(&devEnum);
  std::vector<MediaPtr<IMoniker>> audio, video;
  devEnum->CreateClassEnumerator(CLSID_AudioInputDeviceCategory, &audio, 0);
  devEnum->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, &video, 0);
  ASSERT_GE(audio.size(), 2u);  // the tone, the file, then any sound cards of the machine
  std::string display;
  // A file that cannot be read is listed all the same: choosing it says why it gives no source.
  MediaPtr<IMoniker> missing;
  // The entry is looked up by its name, as the list can hold other video devices too.
  for (auto& m : video) {
    m->GetDisplayName(&display);
    if (display == "file:\\/nonexistent.y4m") missing = m;
  }
  ASSERT_TRUE(missing);
  MediaPtr<IBaseFilter> none;
  EXPECT_EQ(missing->BindToObject(&none), E_FAIL);
  EXPECT_EQ(MediaDeviceBindFault("file:\\/nonexistent.y4m"), "/nonexistent.y4m: No such file or directory");
  audio[1]->GetDisplayName(&display);
  EXPECT_EQ(display, "file:\\" + path);
  MediaPtr<IBaseFilter> bound;
  EXPECT_EQ(audio[1]->BindToObject(&bound), S_OK);
  // A bind that succeeds has to leave no fault text under its display name.
  EXPECT_EQ(MediaDeviceBindFault(display), "");
}

}  // namespace
