// MPUDP without sockets: the opening's settings, texts and capacities, the data packet header and its
// forms, the packet tables, the flows' EchoTab, rtt history and window rule, and the send hook's
// latency estimate and status text.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cmath>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/negotiation_state.h"
#include "core/settings_store.h"
#include "core/shared_settings.h"
#include "core/video_geometry.h"
#include "platform/net_addresses.h"
#include "platform/test_access.h"
#include "tests/support/net_layer_fixture.h"
#include "tests/support/wait_until.h"
#include "transport/mpudp_link.h"
#include "transport/mpudp_machine.h"
#include "transport/mpudp_transport.h"
#include "transport/transport.h"
#include "transport/net_layer.h"
#include "transport/net_session.h"
#include "transport/test_access.h"
#include "transport/net_status.h"
#include "transport/pipeline_state.h"
#include "transport/stream_info.h"
#include "transport/transport_links.h"
#include "transport/transport_openers.h"
#include "transport/transport_services.h"

using namespace qmtest;

namespace {

std::string StatusText() {
  char text[kNetStatusTextSize];
  GetNetStatusText(text, sizeof text);
  return text;
}

// ---- the opening --------------------------------------------------------------------------------

class MpudpOpenTest : public NetLayerTest {
 protected:
  void SetUp() override {
    NetLayerTest::SetUp();
    AmendEncoderConfig([&](EncoderConfig& s) { s.IP_PackSize = 1392; });
    static const std::vector<std::string> kNoAddress;
    platform::SetLocalIPv4AddressesForTest(&kNoAddress);  // the supervisor creates no flow
  }
  void TearDown() override {
    Close();
    platform::SetLocalIPv4AddressesForTest(nullptr);
    NetLayerTest::TearDown();
  }
  int Open(const char* decoder = "127.0.0.1", int fecMode = 0) {
    settled = MpudpSettled{};
    machine_ = IP_E_MPUDP_InitSocket(decoder, "", 4444, fecMode, &settled);
    return machine_ ? 1 : 0;
  }
  void Close() {
    if (machine_) IP_E_MPUDP_Close(*machine_);
    machine_.reset();
  }
  std::shared_ptr<MPUDP_MACHINE1> machine_;  // the opening under test
  MpudpSettled settled;                      // what the last Open chose, for the restart to store
};

TEST_F(MpudpOpenTest, AutomaticModeDerivesTheWindowAndTimeOutsFromTheLatency) {
  const struct {
    float latency;
    int abn;
    int cwnd, cwndMin, ackTo, sndTo;
  } cases[] = {{0.1f, 0, 75, 5, 150, 1000}, {1.0f, 0, 200, 5, 1200, 2400}, {0.5f, 0, 200, 5, 750, 1500},
               {0.3f, 0, 150, 5, 450, 1000}, {0.1f, 1, 200, 200, 1200, 2400}};
  // The jitter window goes into the stream description of the net layer's session.
  ASSERT_EQ(NetLayerTest::Open(), 1);
  const std::shared_ptr<transport::NetSession> session = Net_Layer_OpenSessionForTest();
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.latency << " abn " << c.abn);
    codecBufferSizeSeconds = c.latency;
    gNegotiation.SetState(c.abn);
    ASSERT_EQ(Open(), 1);
    MPUDP_MACHINE1* m = machine_.get();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->ack_to, c.ackTo);
    EXPECT_EQ(m->snd_to, c.sndTo);
    EXPECT_EQ(m->cwnd_total, 200);  // never below CWND_MAX, which is 200 here
    EXPECT_EQ(m->cwnd_min, c.cwndMin);
    EXPECT_EQ(m->cwnd_max, 200);
    EXPECT_EQ(session->streamInfo.ackTimeoutMs, c.ackTo);
    char summary[200];
    std::snprintf(summary, sizeof summary, "AUTO TVKR: CWND~(~%d[%d..200])  RTT~( ACT_TO~%d SND_TO~%d)", c.cwnd,
                  c.cwndMin, c.ackTo, c.sndTo);
    EXPECT_STREQ(machine_.get()->summary, summary);
    EXPECT_EQ(StatusText(), summary);
    // Handed to the restart to store and published in the record at once; CWND_MIN and CWND_MAX are
    // neither. The opening itself writes no setting.
    EXPECT_TRUE(settled.valid);
    EXPECT_EQ(settled.ackTo, c.ackTo);
    EXPECT_EQ(settled.cwnd, c.cwnd);
    EXPECT_EQ(settled.sndTo, c.sndTo);
    const std::shared_ptr<const EncoderConfig> record = CurrentEncoderConfig();
    EXPECT_EQ(record->MPUDP_ACK_TO, c.ackTo);
    EXPECT_EQ(record->MPUDP_CWND, c.cwnd);
    EXPECT_EQ(record->MPUDP_SND_TO, c.sndTo);
    EXPECT_EQ(record->MPUDP_CWND_MIN, std::nullopt);
    for (const char* key : {"MPUDP_ACK_TO", "MPUDP_CWND", "MPUDP_SND_TO", "MPUDP_CWND_MIN"})
      EXPECT_EQ(ReadSettingInt(key, -1), -1) << key;
    EXPECT_EQ(session->streamInfo.minJitter1, c.cwnd);
    EXPECT_EQ(IP_E_MPUDP_Close(*machine_), 1);
    machine_.reset();
  }
  gNegotiation.SetState(0);
  const std::string log = LogText();
  for (const char* line :
       {"---------- AUTO/DYNAMIC TVKR IS ENABLED ----------------- ", "MULTI0PATH UDP MPUDP_ACK_TO=150",
        "MULTI0PATH UDP MPUDP_CWND=75", "MULTI0PATH UDP MPUDP_CWND_MIN=5", "MULTI0PATH UDP MPUDP_CWND_MAX=200",
        "MULTI0PATH UDP MPUDP_SND_TO=1000", "---------- ANTI-JAMMING IS disabled ----------------- ",
        "NetworkModeInfo=LAN", "Setting up MIN JITTER!", "  Packet size....... 1356 bytes", "IP_E_MPUDP_Close ",
        "Stopping MPUDP_MACHINE..", "MPUDP_MACHINE::Stopped!", "STOPPED! MPUDP_MACHINE..", "IP_E_MPUDP_Closed!!!! "})
    EXPECT_NE(log.find(std::string(line) + "\r\n"), std::string::npos) << line;
  EXPECT_NE(log.find("IP_E_MPUDP_InitSocket (size="), std::string::npos);
}

TEST_F(MpudpOpenTest, ManualModeTakesTheSettingsAsTheyAre) {
  WriteSettingInt("ManualTVKR", 1);
  ASSERT_EQ(Open(), 1);
  MPUDP_MACHINE1* m = machine_.get();
  EXPECT_STREQ(machine_.get()->summary, "MAN.TVKR: CWND~(~200[5..75])  RTT~( ACT_TO~1000 SND_TO~2000)");
  EXPECT_EQ(m->cwnd_total, 200);
  EXPECT_EQ(m->cwnd_min, 5);
  EXPECT_EQ(m->cwnd_max, 75);
  EXPECT_EQ(settled.sndTo, 2000);
  Close();

  WriteSettingInt("MPUDP_CWND", 120);
  WriteSettingInt("MPUDP_CWND_MIN", 0);
  WriteSettingInt("MPUDP_CWND_MAX", 5000);
  WriteSettingInt("MPUDP_ACK_TO", 800);
  WriteSettingInt("MPUDP_SND_TO", 1700);
  ASSERT_EQ(Open(), 1);
  m = machine_.get();
  EXPECT_STREQ(machine_.get()->summary, "MAN.TVKR: CWND~(~120[0..5000])  RTT~( ACT_TO~800 SND_TO~1700)");
  EXPECT_EQ(m->ack_to, 800);
  EXPECT_EQ(m->snd_to, 1700);
  // The bounds stay within 1 and the EchoTab's 1000 entries.
  EXPECT_EQ(m->cwnd_min, 1);
  EXPECT_EQ(m->cwnd_max, kMpudpTableSize);
  EXPECT_EQ(m->cwnd_total, kMpudpTableSize);
  EXPECT_NE(LogText().find("---------- MANUAL/DYNAMIC TVKR IS ENABLED ----------------- \r\n"), std::string::npos);
}

TEST_F(MpudpOpenTest, PacketCapacityFollowsThePackSizeAndTheFec) {
  const struct {
    int packSize, fec, capacity, payload;
  } cases[] = {{1392, 0, 1384, 1356}, {1392, 1, 1384, 1342}, {1392, 2, 1384, 1340}, {1400, 0, 1384, 1356},
               {1008, 0, 1000, 972}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.packSize);
    AmendEncoderConfig([&](EncoderConfig& s) { s.IP_PackSize = c.packSize; });
    ASSERT_EQ(Open("127.0.0.1", c.fec), 1);
    EXPECT_EQ(machine_.get()->capacity, c.capacity);
    EXPECT_EQ(IP_E_MPUDP_PacketCapacity(*machine_.get()), c.payload);
    Close();
  }
}

TEST_F(MpudpOpenTest, NetworkModeInfoChoosesTheInterfaceNames) {
  const struct {
    const char* mode;
    std::vector<std::string> names;
  } cases[] = {{"WWAN", {"ppp", "lglte", "wwan", "", ""}}, {"LAN", {"eth", "", "", "", ""}},
               {"WIFI", {"wlan", "", "", "", ""}},         {"ALL", {"", "", "", "", ""}},
               {"wifi", {"ppp", "", "", "", ""}},          {"anything", {"ppp", "", "", "", ""}}};
  WriteSettingString("intskip", "docker0");
  WriteSettingString("intskip4", "a-very-long-interface-name");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    WriteSettingString("NetworkModeInfo", c.mode);
    ASSERT_EQ(Open(), 1);
    MPUDP_MACHINE1* m = machine_.get();
    for (int i = 0; i < 5; i++) EXPECT_EQ(m->include_names[i], c.names[static_cast<size_t>(i)]) << i;
    EXPECT_STREQ(m->skip_names[0], "docker0");
    EXPECT_STREQ(m->skip_names[1], "");
    EXPECT_STREQ(m->skip_names[4], "a-very-long-interfa");  // cut to 19
    Close();
  }
}

TEST_F(MpudpOpenTest, AnUnresolvableDecoderFailsTheOpening) {
  EXPECT_EQ(Open("nosuchhost.invalid"), 0);
  EXPECT_EQ(machine_.get(), nullptr);
  EXPECT_TRUE(settled.valid);  // chosen before the decoder was looked up: the restart stores it all the same
  EXPECT_EQ(Open(""), 0);
  EXPECT_EQ(machine_.get(), nullptr);
  EXPECT_NE(LogText().find("IP_E_MPUDP_InitSocket: cannot resolve the decoder address \"nosuchhost.invalid\""),
            std::string::npos);
  ASSERT_EQ(Open("localhost"), 1);
  EXPECT_EQ(machine_.get()->dest_addr, htonl(INADDR_LOOPBACK));
}

// ---- the send hook's latency and status text -------------------------------------------------------

void Figures(PipelineStatusFigures* f) {
  f->lastQuantizer = 31;
  f->quantizerLimit = 40;
  f->vbufferIndex = 3;
  f->qualityHintPictures = 3;
  f->picturesHandled = 5;
}

TEST_F(MpudpOpenTest, LatencySampleCountsATermWithoutADivisorAsZero) {
  const struct {
    int bitrate;
    float fps;
    int abn, jitter;
    float latency;
    int expect;
  } cases[] = {{0, 0.0f, 0, 200, 0.5f, 1000},      {1000, 0.0f, 0, 200, 0.5f, 3118},
               {1000, 1.0f, 0, 200, 0.5f, 4000},   {-5, -1.0f, 0, 200, 0.5f, 1000},
               {0, 0.0f, 1, 0, 0.5f, 8000},        {1500, 29.97f, 0, 0, 0.1f, 200}};
  const float fps = gInputFPS;
  ASSERT_EQ(NetLayerTest::Open(), 1);
  const std::shared_ptr<transport::NetSession> session = Net_Layer_OpenSessionForTest();
  for (const auto& c : cases) {
    gTargetBitrate = c.bitrate;
    gInputFPS = c.fps;
    gNegotiation.SetState(c.abn);
    session->streamInfo.minJitter1 = c.jitter;
    session->streamInfo.minJitter2 = 0;
    codecBufferSizeSeconds = c.latency;
    EXPECT_EQ(MpudpLatencySample(), c.expect) << c.bitrate << " " << c.fps;
  }
  gInputFPS = fps;
  gNegotiation.SetState(0);
}

TEST_F(MpudpOpenTest, SendTakesALatencySampleAndWritesTheStatusText) {
  // The net layer's session, in which the packets taken are counted off.
  ASSERT_EQ(NetLayerTest::Open(), 1);
  const std::shared_ptr<transport::NetSession> session = Net_Layer_OpenSessionForTest();
  ASSERT_EQ(Open(), 1);
  MPUDP_MACHINE1* m = machine_.get();
  const std::vector<uint8_t> packet(100, 7);

  // Before any acknowledgement of 8 bytes or more the sample is 0.
  EXPECT_EQ(m->smoothed_latency, 0);  // from 0 at the opening
  session->waitingBytes = 1000;
  ASSERT_EQ(IP_E_MPUDP_Send(*m, packet.data(), 100), 100);
  EXPECT_EQ(m->smoothed_latency, 0);
  EXPECT_EQ(session->waitingBytes, 900);
  EXPECT_EQ(StatusText(), std::string("Q(0,0),FR(0) HQ(0),") + machine_.get()->summary + " LE~0");
  EXPECT_EQ(IP_E_MPUDP_IsIdle(*m), 0);  // queued, no flow to take it

  // A negative hint from the decoder: the sample comes from the pipeline's figures.
  SetTransportLink(&TransportLinks::pipelineStatusFigures, Figures);
  gTargetBitrate = 0;
  gInputFPS = 0.0f;
  codecBufferSizeSeconds = 0.5f;
  m->latency_hint = -20;
  m->WakeUp();  // the queue is not empty: the second packet is refused at once
  EXPECT_EQ(IP_E_MPUDP_Send(*m, packet.data(), 100), -3);
  EXPECT_EQ(m->smoothed_latency, 0);
  {
    std::lock_guard<platform::CriticalSection> lk(m->mutex);
    m->send_queue_len = 0;  // as if a flow had taken it: the buffer goes back at stop via in_flight
    m->in_flight[m->in_flight_len++] = {113, m->send_queue[0].buf, 0, 0, 0, 0, 0};
  }
  ASSERT_EQ(IP_E_MPUDP_Send(*m, packet.data(), 100), 100);
  EXPECT_EQ(m->smoothed_latency, 1000 >> 3);
  EXPECT_EQ(StatusText(), std::string("Q(31,40),FR(3) HQ(50),") + machine_.get()->summary + " LE~1000");
  char own[kMpudpStatusTextSize];
  IP_E_MPUDP_StatusText(*m, own, sizeof own);
  EXPECT_EQ(std::string(own), StatusText());
  SetTransportLink(&TransportLinks::pipelineStatusFigures, nullptr);
  gInputFPS = 29.97f;
  gTargetBitrate = 1500;
  IP_E_MPUDP_Close(*m);
  IP_E_MPUDP_StatusText(*m, own, sizeof own);
  EXPECT_STREQ(own, "");  // cleared at the close
  machine_.reset();
  EXPECT_EQ(MakeTransport({kNetModeIP, true})->Send(packet.data(), 100), 0);  // not open
  GetMpudpStatusText(own, sizeof own);
  EXPECT_STREQ(own, "");  // empty with no MPUDP transport open
  EXPECT_EQ(MpudpLatencyMs(), 0);
}

// ---- the machine without threads -----------------------------------------------------------------

// A machine that records what leaves it.
class RecordingMachine final : public MPUDP_MACHINE {
 public:
  ~RecordingMachine() { Stop(); }
  void Hook1(int) override {}
  void OnPacketDone(int payload, int inFlight, int resend, int queued) override {
    done.push_back({payload, inFlight, resend, queued});
  }
  int OnPacketQueued(const uint8_t*, int length) override {
    queued.push_back(length);
    return 0;
  }
  std::vector<std::vector<int>> done;
  std::vector<int> queued;
};

class MpudpMachineTest : public NetLayerTest {
 protected:
  void SetUp() override {
    NetLayerTest::SetUp();
    m_ = std::make_unique<RecordingMachine>();  // no flow supervisor: the flows are the test's own
    m_->coding_rate = rate_;
    m_->SetAckTimeout(1000);
    m_->SetWindowLimits(200, 75, 5);
  }
  // A READY flow in a slot, with no socket and no threads.
  MPUDP_flow* AddFlow(int slot, int32_t rtt = kMpudpNoRtt) {
    auto* f = new MPUDP_flow();
    f->Init(htonl(0x7F000002 + static_cast<uint32_t>(slot)), m_.get());
    f->id = slot;
    f->ack_to = m_->ack_to;
    f->cwnd = 5;
    f->rtt = rtt;
    f->state = kMpudpReady;
    EXPECT_EQ(m_->AttachFlow(slot, f), 1);
    return f;
  }
  // The coder's rate as a net session would hand it to the machine.
  const std::shared_ptr<transport::CodingRate> rate_ = std::make_shared<transport::CodingRate>(1500);
  std::unique_ptr<RecordingMachine> m_;
};

TEST_F(MpudpMachineTest, DataPacketsCarryTheirHeader) {
  std::vector<uint8_t> data(50);
  for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<uint8_t>(i + 1);
  for (int i = 0; i < kMpudpTableSize; i++) std::memset(m_->buffers[i], 0xAA, kMpudpBufferSize);
  // The precise clock, as the header's: time() reads the coarse one, whose second turns up to a tick
  // after the precise one's, so a send time taken just past a second would seem to lie ahead of it.
  auto seconds = [] {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  const int64_t before = seconds();
  ASSERT_EQ(m_->Enqueue(data.data(), 50, 1), 50);
  const uint8_t* p = m_->send_queue[0].buf;
  EXPECT_EQ(m_->send_queue[0].len, 63);
  EXPECT_EQ(MpudpPacketId(p), 0);
  EXPECT_EQ(p[2], 1);
  EXPECT_EQ(p[3], 0xF6);
  EXPECT_EQ(p[4], 0);
  uint32_t sec, usec;
  std::memcpy(&sec, p + 5, 4);
  std::memcpy(&usec, p + 9, 4);
  EXPECT_GE(static_cast<int64_t>(sec), before);
  EXPECT_LE(static_cast<int64_t>(sec), seconds());
  EXPECT_LT(usec, 1000000u);
  EXPECT_EQ(std::memcmp(p + 13, data.data(), 50), 0);
  EXPECT_EQ(m_->queued, std::vector<int>{50});
  EXPECT_EQ(m_->QueuedBytes(), 63);
}

TEST_F(MpudpMachineTest, IdsRunTo54999ThenStartAgain) {
  m_->seq = 54998;
  EXPECT_EQ(m_->NextSeq(), 54998);
  EXPECT_EQ(m_->NextSeq(), 54999);
  EXPECT_EQ(m_->NextSeq(), 0);
  EXPECT_EQ(m_->NextSeq(), 1);
}

TEST_F(MpudpMachineTest, FormsAlternateOnEachTimeOut) {
  std::vector<uint8_t> data(40);
  for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<uint8_t>(100 + i);
  ASSERT_EQ(m_->Enqueue(data.data(), 40, 1), 40);
  uint8_t* p = m_->send_queue[0].buf;
  const std::vector<uint8_t> first(p, p + 53);
  int len = MpudpChangeForm(p, 53);
  EXPECT_EQ(len, 45);
  EXPECT_EQ(p[3], 0xF7);
  EXPECT_EQ(MpudpHeaderLength(p), 5);
  EXPECT_EQ(std::memcmp(p, first.data(), 3), 0);
  EXPECT_EQ(std::memcmp(p + 5, data.data(), 40), 0);
  len = MpudpChangeForm(p, len);
  EXPECT_EQ(len, 53);
  EXPECT_EQ(p[3], 0xF6);
  EXPECT_EQ(std::memcmp(p + 5, data.data(), 8), 0);  // the stream packet's first 8 bytes, no new time
  EXPECT_EQ(std::memcmp(p + 13, data.data(), 40), 0);
}

TEST_F(MpudpMachineTest, EnqueueRefusesAtTheLimitsAndWithoutBuffers) {
  const std::vector<uint8_t> data(kMpudpMaxStreamPacket + 1, 1);
  EXPECT_EQ(m_->Enqueue(data.data(), kMpudpMaxStreamPacket + 1, 1), -3);  // no room in a flow's packet
  EXPECT_EQ(m_->Enqueue(data.data(), 0, 1), -3);
  ASSERT_EQ(m_->Enqueue(data.data(), 10, 1), 10);
  EXPECT_EQ(m_->Enqueue(data.data(), 10, 1), -3);  // the queue is at its limit
  for (int i = 1; i < kMpudpTableSize; i++) ASSERT_EQ(m_->Enqueue(data.data(), 10, 2000), 10) << i;
  EXPECT_EQ(m_->Enqueue(data.data(), 10, 2000), -2);
  EXPECT_EQ(m_->FreeBuffers(), 0);
  m_->Stop();
  EXPECT_EQ(m_->FreeBuffers(), kMpudpTableSize);
  EXPECT_EQ(m_->done.size(), static_cast<size_t>(kMpudpTableSize));
  EXPECT_EQ(m_->Enqueue(data.data(), 10, 1), -3);  // stopped

  // The blocking submission with every buffer taken (and nothing queued) reports -2.
  m_->Start();
  uint8_t* saved[kMpudpTableSize];
  std::memcpy(saved, m_->buffers, sizeof saved);
  std::memset(m_->buffers, 0, sizeof m_->buffers);
  EXPECT_EQ(m_->Send(data.data(), 10), -2);
  std::memcpy(m_->buffers, saved, sizeof saved);
  EXPECT_EQ(m_->Send(data.data(), 10), 10);
}

TEST_F(MpudpMachineTest, StuffingPacketsAreKeptForTheEchoProbes) {
  std::vector<uint8_t> info(300, 9);
  info[3] = 253;
  ASSERT_EQ(m_->Send(info.data(), 300), 300);
  EXPECT_EQ(m_->info_copy_len, 300);
  EXPECT_EQ(std::memcmp(m_->info_copy, info.data(), 300), 0);
  // One that comes too late to be sent still describes the stream: the first of an opening may be the
  // only one for long, and without it no flow probes. A data packet leaves the copy as it is.
  std::vector<uint8_t> later(200, 4);
  later[3] = 253;
  EXPECT_EQ(m_->Send(later.data(), 200, GetTimeMs() - 1), kMpudpLate);
  EXPECT_EQ(m_->info_copy_len, 200);
  EXPECT_EQ(std::memcmp(m_->info_copy, later.data(), 200), 0);
  std::vector<uint8_t> data(100, 5);
  data[3] = 50;
  EXPECT_EQ(m_->Send(data.data(), 100, GetTimeMs() - 1), kMpudpLate);
  EXPECT_EQ(m_->info_copy_len, 200);
  EXPECT_EQ(m_->send_queue_len, 1);  // the first only
}

TEST_F(MpudpMachineTest, AssignChoosesTheLowestRttAndChargesNothingToAFullFlow) {
  MPUDP_flow* a = AddFlow(0, 50);
  MPUDP_flow* b = AddFlow(1, 10);
  const std::vector<uint8_t> data(20, 3);
  std::lock_guard<platform::CriticalSection> lk(m_->mutex);
  auto queueOne = [&] {
    EXPECT_EQ(m_->Enqueue(data.data(), 20, 1), 20);
    uint8_t* buf = m_->send_queue[0].buf;
    m_->send_queue_len = 0;
    return buf;
  };
  uint8_t* p = queueOne();
  EXPECT_EQ(m_->Assign(p, 33, false), 33);
  EXPECT_EQ(b->state, kMpudpBusy);
  EXPECT_EQ(b->EchoTabSz, 1);
  EXPECT_EQ(m_->in_flight_len, 1);
  EXPECT_EQ(m_->in_flight[0].flow_id, 1);
  // b is BUSY: a takes the next. Then neither can.
  p = queueOne();
  EXPECT_EQ(m_->Assign(p, 33, false), 33);
  EXPECT_EQ(a->state, kMpudpBusy);
  p = queueOne();
  EXPECT_EQ(m_->Assign(p, 33, false), 0);
  EXPECT_EQ(m_->in_flight_len, 2);  // undone
  // Equal rtt: the lower slot. A full window: skipped.
  a->pending = b->pending = 0;
  a->state = b->state = kMpudpReady;
  a->rtt = b->rtt = 20;
  EXPECT_EQ(m_->Assign(p, 33, false), 33);
  EXPECT_EQ(a->EchoTabSz, 2);
  a->pending = 0;
  a->state = kMpudpReady;
  a->cwnd = 2;
  a->rtt = 1;
  p = queueOne();
  EXPECT_EQ(m_->Assign(p, 33, false), 33);
  EXPECT_EQ(b->EchoTabSz, 2);
  EXPECT_EQ(m_->in_flight[3].flow_id, 1);
}

TEST_F(MpudpMachineTest, AckedReleasesThePacketFromEveryTable) {
  AddFlow(0, 10);
  const std::vector<uint8_t> data(20, 3);
  std::lock_guard<platform::CriticalSection> lk(m_->mutex);
  ASSERT_EQ(m_->Enqueue(data.data(), 20, 1), 20);
  uint8_t* p = m_->send_queue[0].buf;
  m_->send_queue_len = 0;
  ASSERT_EQ(m_->Assign(p, 33, false), 33);
  m_->resend_queue[m_->resend_queue_len++] = {p, 33, 0};
  m_->Acked(12345);  // not outstanding
  EXPECT_EQ(m_->in_flight_len, 1);
  m_->Acked(MpudpPacketId(p));
  EXPECT_EQ(m_->in_flight_len, 0);
  EXPECT_EQ(m_->resend_queue_len, 0);
  EXPECT_EQ(m_->FreeBuffers(), kMpudpTableSize);
  ASSERT_EQ(m_->done.size(), 1u);
  EXPECT_EQ(m_->done[0], (std::vector<int>{20, 20, 0, 0}));  // totals before the removal
}

// ---- the flow's tables and window --------------------------------------------------------------------

TEST_F(MpudpMachineTest, EchoTabKeepsAtMostTheWindowAndExpiresOldEntries) {
  MPUDP_flow* f = AddFlow(0);
  f->cwnd = 3;
  f->EchoTabAdd(1, 100);
  f->EchoTabAdd(1, 200);  // a known id changes nothing
  f->EchoTabAdd(2, 300);
  f->EchoTabAdd(3, 400);
  f->EchoTabAdd(4, 500);  // full: the oldest makes room
  ASSERT_EQ(f->EchoTabSz, 3);
  EXPECT_EQ(f->EchoTab[0].id, 2);
  EXPECT_EQ(f->EchoTab[2].id, 4);
  EXPECT_EQ(f->EchoTab[2].time, 500u);
  f->EchoTabPop();
  EXPECT_EQ(f->EchoTab[0].id, 3);

  const uint32_t now = GetTimeMs();
  f->ack_to = 100;
  f->EchoTabReset();
  f->EchoTabAdd(7, now - 400);
  f->EchoTabAdd(8, now - 300);
  f->EchoTabAdd(9, now - 10);
  f->ExpireEchoTab(false);
  ASSERT_EQ(f->EchoTabSz, 1);
  EXPECT_EQ(f->EchoTab[0].id, 9);
}

TEST_F(MpudpMachineTest, RttHistoryWritesATimeOutAsTheAckTimeOut) {
  MPUDP_flow* f = AddFlow(0);
  f->RecordRtt(40, false);
  EXPECT_EQ(f->rtt, 40);
  EXPECT_EQ(f->peak_rtt, 40u);
  f->RecordRtt(kMpudpNoRtt, false);
  EXPECT_EQ(f->rtt, kMpudpNoRtt);
  EXPECT_EQ(f->rtt_hist[1], 1000);
  EXPECT_EQ(f->peak_rtt, 1000u);
  f->rtt_hist_pos = kMpudpRttHistory - 1;
  f->RecordRtt(5, false);
  EXPECT_EQ(f->rtt_hist_pos, 0);
}

TEST_F(MpudpMachineTest, TargetWindowDependsOnTheBitrate) {
  MPUDP_flow* f = AddFlow(0);
  const struct {
    int bitrate, cwndMin, cwndMax, expect;
  } cases[] = {{2999, 5, 75, 25}, {3000, 5, 75, 75}, {1500, 5, 20, 20}, {1500, 30, 75, 30}, {5000, 5, 60, 60}};
  for (const auto& c : cases) {
    rate_->kbps = c.bitrate;
    f->cwnd_min = c.cwndMin;
    f->cwnd_max = c.cwndMax;
    EXPECT_EQ(f->TargetWindow(), c.expect) << c.bitrate;
  }
}

TEST_F(MpudpMachineTest, FastStartDoublesUpToTheTarget) {
  MPUDP_flow* f = AddFlow(0);
  std::vector<int> windows{f->cwnd};
  std::vector<int> periods;
  int count = 0;
  for (int i = 0; i < 200 && windows.back() < 25; i++) {
    f->acks++;
    f->rtt_sum += 10;
    count++;
    f->UpdateWindow(0, false);
    if (f->cwnd != windows.back()) {
      windows.push_back(f->cwnd);
      periods.push_back(count);
      count = 0;
    }
  }
  EXPECT_EQ(windows, (std::vector<int>{5, 10, 20, 25}));
  EXPECT_EQ(periods, (std::vector<int>{10, 20, 40}));
  EXPECT_EQ(f->fast_start, 1);
  EXPECT_EQ(f->avg_rtt, 10);
}

// What waits to be sent when a flow starts (the ring filled while it probed) is let out at once: a
// starting window takes it whole at the end of its first period, up to the target; it doubles when less
// waits, and without a fast start grows by a quarter whatever waits.
TEST_F(MpudpMachineTest, AStartingWindowTakesWhatWaits) {
  static std::atomic<int32_t> waiting{0};
  m_->waiting_outside = [] { return waiting.load(); };
  MPUDP_flow* f = AddFlow(0);
  const struct {
    const char* what;
    int waiting, fastStart, expect;
  } cases[] = {{"60 wait", 60, 1, 60}, {"300 wait: the target", 300, 1, 75}, {"3 wait: doubles", 3, 1, 10},
               {"no fast start: a quarter more", 60, 0, 6}};
  rate_->kbps = 4000;  // the target is the largest window
  for (const auto& c : cases) {
    waiting = c.waiting;
    f->cwnd = 5;
    f->fast_start = c.fastStart;
    f->losses = 0;
    f->acks = 10;
    f->rtt_sum = 100;
    f->min_rtt = 10;
    f->min_rtt_time = GetTimeMs();
    f->UpdateWindow(0, false);
    EXPECT_EQ(f->cwnd, c.expect) << c.what;
  }
  m_->waiting_outside = nullptr;
}

// Most of a period lost: at a steady round trip it is the path's noise, and the window keeps what the
// stream's rate needs at that loss; beside a queue it is the path's limit, and the window halves, as the
// resends of a larger one would only feed the queue that drops them.
TEST_F(MpudpMachineTest, MostLostKeepsTheWindowTheRateNeedsOnlyWithoutAQueue) {
  MPUDP_flow* f = AddFlow(0);
  f->capacity = 1316;
  rate_->kbps = 4000;  // the target is the largest window, 75
  const struct {
    const char* what;
    int periodRtt, expect;
  } cases[] = {{"steady round trip", 100, 75}, {"a queue", 250, 37}};
  for (const auto& c : cases) {
    f->cwnd = 40;
    f->fast_start = 0;
    f->srtt = 100;
    f->losses = 170;
    f->acks = 80;
    f->rtt_sum = c.periodRtt * 80;
    f->min_rtt = 100;
    f->min_rtt_time = GetTimeMs();
    f->UpdateWindow(0, false);
    EXPECT_EQ(f->cwnd, c.expect) << c.what;
  }
}

// The time-out follows the measured round trip within 150 ms and ack_to, and doubles while the flow
// answers nothing; a sample is taken only from a packet's first sending.
TEST_F(MpudpMachineTest, TheTimeOutFollowsTheRoundTripWithinItsBounds) {
  MPUDP_flow* f = AddFlow(0);
  const struct {
    const char* what;
    int ackTo, srtt, rttvar, backoff, expect;
  } cases[] = {
      {"no sample yet: ack_to", 1000, 0, 0, 0, 1000},
      {"a fast path: the lower bound", 1000, 1, 0, 0, kMpudpMinAckTimeout},
      {"a long path: a quarter more", 1000, 200, 5, 0, 250},
      {"a jittery path: four variations more", 1000, 200, 30, 0, 320},
      {"twice doubled", 1000, 200, 5, 2, 1000},
      {"never above ack_to", 1200, 900, 100, 0, 1200},
      {"an ack_to below the lower bound is both bounds", 100, 1, 0, 0, 100},
  };
  for (const auto& c : cases) {
    f->ack_to = c.ackTo;
    f->srtt = c.srtt;
    f->rttvar = c.rttvar;
    f->backoff = c.backoff;
    EXPECT_EQ(f->Rto(), c.expect) << c.what;
  }

  // Samples: the first sets the estimate; an acknowledgement of a re-sent packet gives none.
  f->ack_to = 1000;
  f->srtt = f->rttvar = f->min_rtt = 0;
  f->backoff = 3;
  const uint32_t now = GetTimeMs();
  f->EchoTabAdd(1, now - 80);
  f->Acked(1, false);
  EXPECT_GE(f->srtt, 80);
  EXPECT_EQ(f->backoff, 0);
  const int32_t after = f->srtt;
  f->EchoTabAdd(2, now - 900, true);
  f->Acked(2, false);
  EXPECT_EQ(f->srtt, after);
  EXPECT_GE(f->rtt, 900);  // still the flow's last sample for the scheduler
  f->SampleRtt(40, now);
  EXPECT_EQ(f->min_rtt, 40);

  // Time-outs with no acknowledgement between them double the time-out, at most kMpudpMaxBackoff times.
  f->last_ack = now;
  f->last_timeout = 0;
  f->NoteTimeout(now + 1);
  EXPECT_EQ(f->backoff, 0);  // acknowledged since the last one
  for (int i = 0; i < 10; i++) f->NoteTimeout(now + 2 + i);
  EXPECT_EQ(f->backoff, kMpudpMaxBackoff);
}

// A packet whose latency budget ran out is dropped wherever it waits: in the blocking submission, at
// its time-out instead of a resend; the bytes it counted as backlog leave with it.
TEST_F(MpudpMachineTest, APacketPastItsLatencyBudgetIsDroppedNotSent) {
  const std::vector<uint8_t> data(20, 3);
  // The submission waits for a queued packet to leave; the deadline ends the wait.
  ASSERT_EQ(m_->Enqueue(data.data(), 20, 1), 20);
  EXPECT_EQ(m_->Send(data.data(), 20, GetTimeMs() + 20), kMpudpLate);
  EXPECT_EQ(m_->Send(data.data(), 20, GetTimeMs() - 1), kMpudpLate);

  // Handed to a flow that never answers: resent at its time-out while the budget lasts, then dropped.
  m_->Stop();
  m_->SetAckTimeout(50);
  MPUDP_flow* f = AddFlow(0, 10);
  f->ack_to = 50;
  ASSERT_EQ(m_->Start(), 1);
  // A budget of many time-outs, so that a loaded machine still reaches a resend before it ends.
  const uint32_t deadline = GetTimeMs() + 1000;
  ASSERT_EQ(m_->Send(data.data(), 20, deadline), 20);
  bool resent = false, dropped = false;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!dropped && std::chrono::steady_clock::now() < end) {
    {
      std::lock_guard<platform::CriticalSection> lk(m_->mutex);
      // The flow has no sender thread: it is made ready again whenever it holds the packet.
      std::lock_guard<platform::CriticalSection> fl(f->mutex);
      if (f->pending) {
        resent = resent || f->packet[3] == kMpudpFormShort;
        f->pending = 0;
        f->state = kMpudpReady;
      }
      if (m_->in_flight_len == 1 && m_->in_flight[0].backlog > 0) {
        EXPECT_GT(m_->backlog_bytes.load(), 0);
      }
      dropped = m_->late_drops.load() == 1 && m_->in_flight_len == 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(dropped);
  EXPECT_TRUE(resent);
  EXPECT_GE(static_cast<int32_t>(GetTimeMs() - deadline), 0);
  EXPECT_EQ(m_->backlog_bytes.load(), 0);
  EXPECT_EQ(m_->resend_queue_len, 0);
  EXPECT_EQ(f->EchoTabSz, 0);
  EXPECT_EQ(m_->FreeBuffers(), kMpudpTableSize);
  // It was sent, so the decoder may hold it: it counts among the ones given up unacknowledged.
  EXPECT_EQ(m_->late_unacknowledged.load(), 1u);

  // One dropped in the queue before any flow took it was never sent, and does not count there.
  ASSERT_EQ(m_->Enqueue(data.data(), 20, 10, 1), 20);
  ASSERT_TRUE(WaitUntil([&] { return m_->late_drops.load() == 2; }));
  EXPECT_EQ(m_->late_unacknowledged.load(), 1u);
}

// Random loss at a steady rtt leaves the window to grow, however high; a queue on the path (the
// period's rtt well above the path's least) or a path that loses twice what it delivers cuts it.
TEST_F(MpudpMachineTest, WindowRuleTable) {
  MPUDP_flow* f = AddFlow(0);
  MPUDP_flow* other = AddFlow(1);
  const struct {
    const char* what;
    int cwnd, fastStart, losses, acks, minRtt, periodRtt, avgRtt, loss, otherCwnd, otherState, otherFast;
    int expectCwnd, expectFast;
  } cases[] = {
      {"7 time-outs at 20, steady rtt: grows", 20, 1, 6, 40, 10, 12, 0, 1, 5, kMpudpReady, 0, 25, 1},
      {"7 time-outs at 20 with a queue: half the target", 20, 1, 6, 40, 10, 100, 0, 1, 5, kMpudpReady, 0, 12, 0},
      {"3 time-outs at 9 with a queue: an eighth less", 9, 1, 2, 18, 10, 100, 0, 1, 5, kMpudpReady, 0, 8, 0},
      {"a queue without losses: one less", 20, 1, 0, 40, 10, 100, 0, 0, 5, kMpudpReady, 0, 19, 0},
      {"a queue at the minimum: kept", 5, 0, 4, 10, 10, 100, 0, 0, 5, kMpudpReady, 0, 5, 0},
      {"a long path is no queue", 20, 0, 4, 40, 200, 260, 0, 0, 5, kMpudpReady, 0, 25, 0},
      {"twice as many lost as delivered: half the target", 20, 1, 81, 40, 10, 10, 0, 0, 5, kMpudpReady, 0, 12, 0},
      {"as many lost as delivered (30 % each way), steady rtt: grows", 20, 1, 44, 40, 10, 10, 0, 0, 5, kMpudpReady, 0, 25, 1},
      {"no fast start grows by a quarter", 12, 0, 3, 24, 10, 10, 0, 0, 5, kMpudpReady, 0, 15, 0},
      {"period not over: kept", 20, 1, 0, 10, 10, 100, 0, 0, 5, kMpudpReady, 0, 20, 1},
      {"growth beyond the total share", 10, 1, 0, 20, 10, 10, 0, 0, 195, kMpudpBusy, 0, 5, 1},
      {"an echoing flow's window is not shared", 10, 1, 0, 20, 10, 10, 0, 0, 195, kMpudpEcho, 0, 20, 1},
      {"total reached, others still starting", 25, 0, 0, 50, 10, 10, 0, 0, 180, kMpudpReady, 1, 24, 0},
      {"total reached on a slow path", 25, 0, 0, 50, 10, 10, 2000, 0, 180, kMpudpReady, 0, 24, 0},
      {"below the minimum", 2, 1, 0, 0, 10, 10, 0, 0, 5, kMpudpReady, 0, 5, 1},
      {"above the maximum", 90, 1, 0, 0, 10, 10, 0, 0, 5, kMpudpReady, 0, 75, 1},
  };
  for (const auto& c : cases) {
    f->cwnd = c.cwnd;
    f->fast_start = c.fastStart;
    f->losses = c.losses;
    f->acks = c.acks;
    f->min_rtt = c.minRtt;
    f->min_rtt_time = GetTimeMs();
    f->avg_rtt = c.avgRtt;
    f->rtt_sum = c.periodRtt * c.acks;
    other->cwnd = c.otherCwnd;
    other->state = c.otherState;
    other->fast_start = c.otherFast;
    f->UpdateWindow(c.loss, false);
    EXPECT_EQ(f->cwnd, c.expectCwnd) << c.what;
    EXPECT_EQ(f->fast_start, c.expectFast) << c.what;
  }
  const std::string log = LogText();
  EXPECT_NE(log.find("ERROR CWND MIN: cwnd=2 cwnd_min=5 cwnd_max=75 \r\n"), std::string::npos);
  EXPECT_NE(log.find("ERROR CWND MAX: cwnd=90 cwnd_min=5 cwnd_max=75 \r\n"), std::string::npos);
}

}  // namespace
