// Encode and send: the packet types, the S-frame send decision, the capacity clamp, the stream
// description's cadence, the waiting-time arithmetic, the packet-size search, the non-picture road and
// the refresh band of a picture that is not sent.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "codec/common/codec_instance.h"
#include "codec/encoder/encoder_instance.h"
#include "codec/encoder/packetizer.h"
#include "core/encoder_config.h"
#include "core/settings_store.h"
#include "pipeline/codec_setup.h"
#include "pipeline/encode_send.h"
#include "pipeline/encoder_session.h"
#include "pipeline/synthetic_capture.h"
#include "pipeline/test_access.h"
#include "pipeline/video_thread.h"
#include "tests/pipeline/pipeline_test_util.h"
#include "tests/support/closed_loop.h"
#include "tests/support/codec_test_instance.h"
#include "tests/support/decoded_stream.h"
#include "tests/support/reference_receiver.h"
#include "transport/net_layer.h"
#include "transport/sender_state.h"
#include "transport/test_access.h"
#include "transport/transport.h"

using namespace qmtest;

namespace {

TEST(VideoPacketType, EveryType) {
  for (int type = 0; type < 256; ++type) {
    bool is422 = false;
    int count = 0, index = -1;
    const bool picture = DecodeVideoPacketType(type, &is422, &count, &index);
    SCOPED_TRACE(type);
    if (type == 50 || type == 51) {
      ASSERT_TRUE(picture);
      EXPECT_EQ(is422, type == 51);
      EXPECT_EQ(count, 1);
      EXPECT_EQ(index, 0);
    } else if (type >= 64 && type <= 71) {
      ASSERT_TRUE(picture);
      EXPECT_EQ(is422, type >= 68);
      EXPECT_EQ(count, 4);
      EXPECT_EQ(index, type & 3);
    } else if (type >= 72 && type <= 75) {
      ASSERT_TRUE(picture);
      EXPECT_EQ(is422, type >= 74);
      EXPECT_EQ(count, 2);
      EXPECT_EQ(index, type & 1);
    } else if (type >= 80 && type <= 95) {
      ASSERT_TRUE(picture);
      EXPECT_EQ(is422, type >= 88);
      EXPECT_EQ(count, 8);
      EXPECT_EQ(index, type & 7);
    } else {
      EXPECT_FALSE(picture);
    }
  }
  EXPECT_EQ(SlicePacketBase(50, 8), 80);
  EXPECT_EQ(SlicePacketBase(50, 4), 64);
  EXPECT_EQ(SlicePacketBase(50, 2), 72);
  EXPECT_EQ(SlicePacketBase(51, 8), 88);
  EXPECT_EQ(SlicePacketBase(51, 4), 68);
  EXPECT_EQ(SlicePacketBase(51, 2), 74);
}

TEST(SFrameSend, Decision) {
  const int32_t cap = 1356;
  // A negative budget is never sent, whatever else holds.
  EXPECT_FALSE(SendSFrame(-1, 1, false, 29.97f, 0.1f, 0, cap, false));
  EXPECT_FALSE(SendSFrame(-1, 7, true, 29.97f, 0.1f, 0, cap, true));
  // The seventh in a row is sent; the sixth with a busy network is not.
  EXPECT_TRUE(SendSFrame(0, 7, false, 29.97f, 3.0f, 10 * cap, cap, false));
  EXPECT_FALSE(SendSFrame(0, 6, false, 29.97f, 3.0f, 10 * cap, cap, false));
  // Under two packets waiting it is sent; at two it is not.
  EXPECT_TRUE(SendSFrame(0, 1, false, 29.97f, 3.0f, 2 * cap - 1, cap, false));
  EXPECT_FALSE(SendSFrame(0, 1, false, 29.97f, 3.0f, 2 * cap, cap, false));
  // Slices, a run longer than half the latency, audio only.
  EXPECT_TRUE(SendSFrame(0, 1, true, 29.97f, 3.0f, 10 * cap, cap, false));
  EXPECT_TRUE(SendSFrame(0, 2, false, 29.97f, 0.1f, 10 * cap, cap, false));
  EXPECT_TRUE(SendSFrame(0, 1, false, 29.97f, 3.0f, 10 * cap, cap, true));
}

TEST(EncoderCapacity, ClampedToWhatThePacketsHold) {
  EXPECT_EQ(ClampEncoderPacketCapacity(50), 100);
  EXPECT_EQ(ClampEncoderPacketCapacity(5000), 2000);
  EXPECT_EQ(ClampEncoderPacketCapacity(1392), 1392);
}

TEST(StreamDescription, CadenceByBitrate) {
  EXPECT_FALSE(StreamInfoDue(1000, 0, 3500));
  EXPECT_TRUE(StreamInfoDue(1001, 0, 3500));
  EXPECT_FALSE(StreamInfoDue(10000, 0, 1500));
  EXPECT_TRUE(StreamInfoDue(10001, 0, 1500));
  EXPECT_TRUE(StreamInfoDue(2001, 0, 2500));
  EXPECT_TRUE(StreamInfoDue(501, 0, 4500));
  EXPECT_TRUE(StreamInfoDue(5, 0xFFFFF000u, 1500) == false);  // across the tick's wrap
}

TEST(BytesToDelay, SixtyFourBitsAndNeverNegative) {
  // 300 KB at 1 kbit/s is some 2.4 million ms: past what 32-bit products of bytes x 8 x 1000 hold.
  EXPECT_EQ(BytesToDelayMs(300000, 0, 1), 2343750);
  EXPECT_EQ(BytesToDelayMs(1000000000, 64, 64), 122070312500LL / 1000);
  EXPECT_EQ(BytesToDelayMs(-5, 64, 64), 0);
  EXPECT_EQ(BytesToDelayMs(1024, 0, 0), 0);
}

TEST(PacketSizeSearch, FecRecutsAThreePacketFrameIntoAtMostThree) {
  CodecTestInstance ctx(352, 288);
  ASSERT_NE(ctx.get(), nullptr);
  std::vector<uint8_t> y(352 * 288), u(y.size() / 2), v(y.size() / 2);
  SyntheticPicture422(5, 352, 288, y.data(), u.data(), v.data());
  std::memcpy(ctx->inputY, y.data(), y.size());
  ctx->kbps = 2000;
  ctx->fps = 25;
  ctx->latencySeconds = 1;
  ASSERT_EQ(CodecEncodeFrame(ctx.get(), -1), 1);
  const int32_t bytes = ctx->frameBytes;
  std::vector<uint8_t> block(1024 * 2048);
  std::vector<uint8_t*> packets(1024);
  for (int i = 0; i < 1024; ++i) packets[static_cast<size_t>(i)] = &block[static_cast<size_t>(i) * 2048];
  std::vector<int32_t> sizes(1024);
  // A capacity that gives three packets without FEC.
  int32_t capacity = bytes / 2 - 16;
  ASSERT_GE(capacity, 300);
  const uint32_t counter = gCodecFrameCounter.load();
  const int plain = PacketizeSingleFrame(ctx->outputBuffer, bytes, ctx->coderState, capacity, false, packets.data(),
                                         sizes.data(), 1024);
  ASSERT_EQ(plain, 3);
  const int32_t largestPlain = *std::max_element(sizes.begin(), sizes.begin() + 3);
  EXPECT_EQ(gCodecFrameCounter.load(), counter + 1);
  const int fec = PacketizeSingleFrame(ctx->outputBuffer, bytes, ctx->coderState, capacity, true, packets.data(),
                                       sizes.data(), 1024);
  EXPECT_GE(fec, 1);
  EXPECT_LE(fec, 3);
  for (int i = 0; i < fec; ++i) EXPECT_LE(sizes[static_cast<size_t>(i)], largestPlain);
  // The search restores the frame counter before each trial: the frame counts once.
  EXPECT_EQ(gCodecFrameCounter.load(), counter + 2);
}

class EncodeNonPicture : public PipelineTest {};

TEST_F(EncodeNonPicture, LargePayloadIsLoggedAndDiscarded) {
  ASSERT_EQ(Open(), 1);
  std::vector<uint8_t> payload(2600, 7);
  EXPECT_EQ(EncodeAndSend(session, payload.data(), 2600, 33, 100), 1);
  EXPECT_EQ(Net_Layer_WaitingPackets(), 0);
  EXPECT_NE(LogText().find("EncodeAndSend: payload of type 33 discarded, 2600 bytes"), std::string::npos);
  Net_Layer_SetPacketCapacity(1900);  // the net layer takes payloads up to its capacity
  EXPECT_EQ(EncodeAndSend(session, payload.data(), 1800, 33, 100), 1);
  int captions = 0;
  for (const auto& packet : DrainRing()) captions += packet[3] == 33 && packet.size() == 1808 ? 1 : 0;
  EXPECT_EQ(captions, 1);
}

TEST_F(EncodeNonPicture, RefusedByAClosedNetLayer) {
  std::vector<uint8_t> payload(100, 7);
  EXPECT_EQ(EncodeAndSend(session, payload.data(), 100, 160, 100), 0);
}

class EncodePicture : public PipelineTest {
 protected:
  void OpenSingle(float seconds, float fps, int32_t width = 352, int32_t height = 288) {
    SetPipelineGeometry(width, height, fps, 0, 0);
    codecBufferSizeSeconds = seconds;
    ASSERT_EQ(Open(), 1);
    ASSERT_EQ(InitCodec(session), 1);
    ResetEncoderState(session);
    session.figures = EncoderFigures{};
    ASSERT_EQ(InitVideoEncodingBuffers(session), 1);
  }
};

TEST_F(EncodePicture, DroppedWithANegativeBudgetIsNotSent) {
  // 0.1 s at 29.97 fps with four pictures of delay queued: the budget is negative.
  OpenSingle(0.1f, 29.97f);
  ASSERT_TRUE(SetFirstSendForTest(1));
  session.videoThread.cBytes_of_Delay = static_cast<int32_t>(3 * 2000 * 128 / 29.97);
  EXPECT_EQ(EncodeAndSend(session, nullptr, 0, 50, 40), 1);
  EXPECT_EQ(session.instances.context.load()->frameType, kFrameTypeS);
  EXPECT_EQ(RunningEncoderFigures().framesNotSent, 1);
  EXPECT_EQ(Net_Layer_WaitingPackets(), 0);
  session.videoThread.cBytes_of_Delay = 0;
}

TEST_F(EncodePicture, SeventhDroppedPictureInARowIsSent) {
  OpenSingle(3.0f, 29.97f);
  ASSERT_TRUE(SetFirstSendForTest(1));
  std::vector<uint8_t> filler(1356, 1);
  for (int i = 0; i < 4; ++i) ASSERT_EQ(Net_Layer_Send(filler.data(), 1356, 160, 0), 1);  // a busy network
  const int32_t waiting = Net_Layer_WaitingPackets();
  for (int i = 0; i < 6; ++i) EXPECT_EQ(EncodeAndSend(session, nullptr, 0, 50, 40 * i), 1);
  EXPECT_EQ(Net_Layer_WaitingPackets(), waiting);
  EXPECT_EQ(EncodeAndSend(session, nullptr, 0, 50, 400), 1);
  EXPECT_EQ(Net_Layer_WaitingPackets(), waiting + 1);
  EXPECT_EQ(session.encodeStep.sFrameRun, 0);
}

// Each picture's rate goes to the coder and to the open net session, whose coding rate the MPUDP flows
// size their windows by; a new bitrate (the command port's set::bitrate) reaches both at the next
// picture, without a restart.
TEST_F(EncodePicture, EachPictureHandsItsRateToTheCoderAndTheNetSession) {
  OpenSingle(3.0f, 29.97f);
  ASSERT_TRUE(SetFirstSendForTest(1));
  CODEC_CONTEXT* ctx = session.instances.context.load();
  for (const int32_t kbps : {2000, 1200, 3100}) {
    if (kbps != 2000) {
      ASSERT_TRUE(SetTargetBitrate(kbps));
    }
    Net_Layer_SetCodingKbps(1);  // what the picture must replace
    ctx->kbps = 1;
    EXPECT_EQ(EncodeAndSend(session, nullptr, 0, 50, 40), 1);
    EXPECT_EQ(Net_Layer_CodingKbps(), kbps);
    EXPECT_EQ(ctx->kbps, kbps);
  }
}

// The I-frame button (and the restart's end) and a recording's start ask the running session from
// outside its threads: the next picture is an I-frame, once; the next frame boundary resets the
// encoder state, once.
TEST_F(EncodePicture, AnIFrameAndAResetAskedFromOutsideReachTheRunningSessionOnce) {
  WriteSettingInt("codecRecycleIntraBlock", 0);
  OpenSingle(3.0f, 25.0f);
  ASSERT_TRUE(SetFirstSendForTest(1));
  CODEC_CONTEXT* ctx = session.instances.context.load();
  std::vector<uint8_t> picture(static_cast<size_t>(CodecGetLumaSize(ctx) + CodecGetChromaUSize(ctx) +
                                                   CodecGetChromaVSize(ctx)));
  const int32_t size = static_cast<int32_t>(picture.size());
  std::vector<int32_t> types;
  for (int f = 0; f < 6; ++f) {
    FillSyntheticPicture(SyntheticContent::Pan, f, 352, 288, 0, picture.data(), picture.data() + 352 * 288,
                         picture.data() + 352 * 288 * 5 / 4);
    if (f == 3) RequestIFrame();
    ASSERT_EQ(EncodeAndSend(session, picture.data(), size, 50, 40 * f), 1);
    DrainRing();
    types.push_back(ctx->frameType);
  }
  // The coder's own start (its first pictures intra) is over by the third picture.
  const std::vector<int32_t> fromThird(types.begin() + 2, types.end());
  const std::vector<int32_t> expected = {kFrameTypeP, kFrameTypeI, kFrameTypeP, kFrameTypeP};
  EXPECT_EQ(fromThird, expected);
  EXPECT_EQ(session.forceIFrame.load(), 0);

  ASSERT_GT(RunningEncoderFigures().picturesCoded, 0);
  ApplyRequestedEncoderReset(session);  // nothing asked: nothing reset
  EXPECT_GT(RunningEncoderFigures().picturesCoded, 0);
  RequestEncoderReset();
  EXPECT_TRUE(session.encoderResetRequested.load());
  ApplyRequestedEncoderReset(session);
  EXPECT_EQ(RunningEncoderFigures().picturesCoded, 0);
  EXPECT_FALSE(session.encoderResetRequested.load());
}

// Over a transport the decoder answers (here plain UDP with its resend requests) the rate follows what
// the sender measured leaving, but a new opening has measured nothing yet: its first pictures are coded
// at the configured rate, the first one an I frame, not S frames that a decoder starting on this stream
// could show only as grey.
TEST_F(EncodePicture, FirstPicturesOfAnOpeningThatHearsTheDecoderAreCodedAtTheConfiguredRate) {
  ReferenceReceiver decoder;
  ASSERT_TRUE(decoder.Open());
  WriteSettingInt("Enable IP Monitor", 1);
  WriteSettingString("MonitorIP", "127.0.0.1");
  WriteSettingString("DecoderIP", "127.0.0.1");
  const int32_t portBefore = CurrentEncoderConfig()->udp_port;
  AmendEncoderConfig([&](EncoderConfig& s) { s.udp_port = decoder.Port(); });
  SetPipelineGeometry(352, 288, 25.0f, 0, 0);
  codecBufferSizeSeconds = 1.0f;
  // Opened as the restart opens it, without the sender: the test takes the packets out of the ring.
  std::unique_ptr<Transport> udp = MakeTransport({kNetModeIP, false});
  NET_LAYER_CONFIG opening;
  udp->ConfigureOpening(*CurrentEncoderConfig(), &opening);
  std::string why;
  ASSERT_EQ(Net_Layer_OpenForTest(std::move(udp), opening, {.holdSender = true}, &why), 1) << why;
  ASSERT_TRUE(Net_Layer_HearsFromDecoder());
  ASSERT_EQ(Net_Layer_SendRateKbps(), 0.0f);  // nothing left yet: no measurement
  ASSERT_EQ(InitCodec(session), 1);
  ResetEncoderState(session);
  session.figures = EncoderFigures{};
  ASSERT_EQ(InitVideoEncodingBuffers(session), 1);
  CODEC_CONTEXT* ctx = session.instances.context.load();
  std::vector<uint8_t> picture(static_cast<size_t>(CodecGetLumaSize(ctx) + CodecGetChromaUSize(ctx) +
                                                   CodecGetChromaVSize(ctx)));
  for (int f = 0; f < 3; ++f) {
    FillSyntheticPicture(SyntheticContent::Pan, f, 352, 288, 0, picture.data(), picture.data() + 352 * 288,
                         picture.data() + 352 * 288 * 5 / 4);
    ASSERT_EQ(EncodeAndSend(session, picture.data(), static_cast<int32_t>(picture.size()), 50, 40 * f), 1);
    DrainRing();
    EXPECT_EQ(ctx->kbps, 2000) << "picture " << f;
    EXPECT_NE(ctx->frameType, kFrameTypeS) << "picture " << f;
    if (f == 0) {
      EXPECT_EQ(ctx->frameType, kFrameTypeI);
    }
  }
  Net_Layer_Close();
  AmendEncoderConfig([&](EncoderConfig& s) { s.udp_port = portBefore; });
}

TEST_F(EncodePicture, CapacityOfFiftyBecomesOneHundred) {
  OpenSingle(1.0f, 25.0f);
  Net_Layer_SetPacketCapacity(50);
  EXPECT_EQ(EncodeAndSend(session, nullptr, 0, 50, 40), 1);
  EXPECT_EQ(Net_Layer_PacketCapacity(), 100);
}

// An R picture that does not fit the packet arrays never reaches the decoder: its refresh band goes
// back, and the next picture refreshes the same macroblocks.
TEST_F(EncodePicture, RefreshBandOfAPictureTooLargeToSendGoesBack) {
  WriteSettingInt("codecRecycleIntraBlock", 1);
  WriteSettingInt("codecMAXIFrameDistance", 30);
  gTargetBitrate = 50000;
  OpenSingle(3.0f, 29.97f, 720, 480);
  ASSERT_TRUE(SetFirstSendForTest(1));
  CODEC_CONTEXT* ctx = session.instances.context.load();
  // Noise, which a high rate codes into far more than 1024 packets of 100 bytes hold once the rate
  // control has settled on a fine quantiser.
  std::vector<uint8_t> picture(static_cast<size_t>(CodecGetLumaSize(ctx) + CodecGetChromaUSize(ctx) +
                                                   CodecGetChromaVSize(ctx)));
  uint32_t x = 12345;
  auto next = [&] {
    for (uint8_t& b : picture) {
      x = x * 1103515245u + 12345u;
      b = static_cast<uint8_t>(x >> 23);
    }
    return picture.data();
  };
  const int32_t size = static_cast<int32_t>(picture.size());
  int32_t f = 0;
  for (; f < 20 && ctx->frameBytes < 100000; ++f) {
    ASSERT_EQ(EncodeAndSend(session, next(), size, 50, 33 * f), 1);
    DrainRing();
  }
  ASSERT_GE(ctx->frameBytes, 100000) << "the rate control never reached pictures that large";
  ASSERT_EQ(RunningEncoderFigures().framesTooLarge, 0);
  const int32_t start = ctx->refreshStart, pos = ctx->refreshPos;

  Net_Layer_SetPacketCapacity(100);
  ASSERT_EQ(EncodeAndSend(session, next(), size, 50, 33 * f++), 1);
  ASSERT_EQ(RunningEncoderFigures().framesTooLarge, 1);
  ASSERT_EQ(ctx->frameType, kFrameTypeR);
  EXPECT_EQ(ctx->refreshStart, start) << "the band of a picture never sent stands";
  EXPECT_EQ(ctx->refreshPos, pos);

  Net_Layer_SetPacketCapacity(1356);
  ASSERT_EQ(EncodeAndSend(session, next(), size, 50, 33 * f), 1);
  ASSERT_EQ(RunningEncoderFigures().framesTooLarge, 1);
  ASSERT_EQ(ctx->frameType, kFrameTypeR);
  EXPECT_GT(Net_Layer_WaitingPackets(), 0);
  EXPECT_EQ(ctx->refreshStart, start + ctx->refreshCount) << "the next band follows the last one sent";
}

// A coded picture that never reaches the decoder, too large for the packet arrays or refused by the net
// layer, with intra refresh and without: the decoder keeps the picture before it, and so does the
// encoder, which predicts the next picture from that one. Every picture the decoder tool decodes from
// the sent stream equals the encoder's reconstruction, from the first one on.
class PictureNotSent : public EncodePicture, public ::testing::WithParamInterface<int> {};

TEST_P(PictureNotSent, TheEncoderPredictsTheNextFromTheDecodersPicture) {
  if (!std::filesystem::exists(ZprdecodeToolPath())) GTEST_SKIP() << "zprdecode is not built next to the tests";
  constexpr int32_t kW = 352, kH = 288;
  constexpr int kTooLarge = 3, kRefused = 6, kPictures = 10;
  const int refresh = GetParam();
  {
    WriteSettingInt("codecRecycleIntraBlock", refresh);
    gTargetBitrate = 600;
    OpenSingle(1.0f, 25.0f, kW, kH);
    const int32_t capacity = Net_Layer_PacketCapacity(), encoding = gEncodingEnabled.load();
    CODEC_CONTEXT* ctx = session.instances.context.load();
    const size_t bytes = static_cast<size_t>(CodecGetLumaSize(ctx) + CodecGetChromaUSize(ctx) + CodecGetChromaVSize(ctx));
    std::vector<uint8_t> picture(bytes);
    std::vector<RxPacket> stream;
    std::vector<uint64_t> sent;  // the encoder's reconstruction of each picture sent
    int notSentCoded = 0;
    for (int f = 0; f < kPictures; ++f) {
      FillSyntheticPicture(SyntheticContent::Pan, f, kW, kH, 0, picture.data(), picture.data() + kW * kH,
                           picture.data() + kW * kH * 5 / 4);
      const int32_t tooLarge = RunningEncoderFigures().framesTooLarge;
      if (f == kTooLarge) {
        Net_Layer_SetPacketCapacity(100);
        LimitPacketSlotsForTest(session, 1);  // more than one packet of 100 bytes is too large
      }
      if (f == kRefused) EnableNetworkSend = gEncodingEnabled = 0;
      const int result = EncodeAndSend(session, picture.data(), static_cast<int32_t>(bytes), 50, static_cast<uint32_t>(40 * f));
      LimitPacketSlotsForTest(session, 0);
      Net_Layer_SetPacketCapacity(capacity);
      EnableNetworkSend = 1;
      gEncodingEnabled = encoding;
      ASSERT_NE(ctx->frameType, kFrameTypeS) << "picture " << f;
      // The pictures not sent and those after them are predicted (what the case is about).
      if (refresh || f == kTooLarge || f == kTooLarge + 1 || f == kRefused || f == kRefused + 1) {
        ASSERT_EQ(ctx->frameType, refresh ? kFrameTypeR : kFrameTypeP) << "picture " << f;
      }
      if (f == kTooLarge || f == kRefused) {
        EXPECT_EQ(result, f == kRefused ? 0 : 1);
        EXPECT_EQ(RunningEncoderFigures().framesTooLarge, tooLarge + (f == kTooLarge ? 1 : 0));
        ++notSentCoded;
      } else {
        ASSERT_EQ(result, 1) << "picture " << f;
        std::vector<uint8_t> reference(ctx->refY, ctx->refY + CodecGetLumaSize(ctx));
        reference.insert(reference.end(), ctx->refU, ctx->refU + CodecGetChromaUSize(ctx));
        reference.insert(reference.end(), ctx->refV, ctx->refV + CodecGetChromaVSize(ctx));
        sent.push_back(PictureHash(reference.data(), reference.size()));
      }
      for (auto& packet : DrainRing()) {
        RxPacket p;
        p.type = packet[3];
        p.bytes = std::move(packet);
        stream.push_back(std::move(p));
      }
    }
    EXPECT_EQ(notSentCoded, 2);
    const std::filesystem::path record = settingsDir_.File("notsent.zprm6"), y4m = settingsDir_.File("notsent.y4m");
    EXPECT_TRUE(DecodePackets(stream, record, y4m)) << "zprdecode refused frames";
    Y4m decoded;
    ASSERT_TRUE(ReadY4m(y4m, &decoded));
    ASSERT_EQ(decoded.hashes.size(), sent.size());
    for (size_t k = 0; k < sent.size(); ++k) EXPECT_EQ(decoded.hashes[k], sent[k]) << "sent picture " << k;
  }
}

INSTANTIATE_TEST_SUITE_P(RefreshOnAndOff, PictureNotSent, ::testing::Values(1, 0),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(info.param ? "IntraRefresh" : "IAndPFrames");
                         });

}  // namespace

