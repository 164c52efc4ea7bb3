// The status of a WANPIPE line: the text tables, the protocol and adapter-type queries and the alarm
// report, asked of a simulated interface through the driver layer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/devices/t1e1_driver.h"
#include "tests/transport/t1e1_test_util.h"
#include "transport/t1e1_status.h"

using namespace qmtest;
namespace t1e1 = platform::t1e1;

namespace {

// Lays out a driver answer: `offset` zero bytes, then the word with its low byte first. Field(2,
// 0x409) gives 00 00 09 04 00 00.
std::vector<uint8_t> Field(int offset, uint32_t word) {
  std::vector<uint8_t> d(static_cast<size_t>(offset) + 4, 0);
  for (int i = 0; i < 4; i++) d[static_cast<size_t>(offset + i)] = static_cast<uint8_t>(word >> (8 * i));
  return d;
}

// Attaches one simulated interface and holds an open handle to it, so a test scripts the card's
// answers through card_ and asks for them through handle_.
class T1E1StatusTest : public T1E1Test {
 protected:
  void SetUp() override {
    T1E1Test::SetUp();
    // The card has to be in the registry before the device is opened by its path.
    card_ = AttachWanpipe(1);
    handle_ = t1e1::OpenDevice("\\\\.\\WANPIPE1_IF0");
    ASSERT_NE(handle_, nullptr);
  }
  void TearDown() override {
    // The handle is closed first, since the base class then detaches the device behind it.
    t1e1::CloseDevice(handle_);
    T1E1Test::TearDown();
  }
  // Runs the three queries as an opening writer line does; returns what was printed.
  std::string Query(int* ok) {
    // The queries depend on each other: the adapter type is asked for if the protocol was read,
    // and the alarms if both succeeded. `ok` covers the first two; the result of the alarm report
    // does not change it. The report itself goes to the program log, so the returned text holds
    // what the first two print.
    testing::internal::CaptureStdout();
    uint32_t protocol = 0;
    uint8_t media = 0;
    *ok = WanpipeGetProtocol(handle_, "DEV", &protocol) && WanpipeGetMediaType(handle_, protocol, &media);
    if (*ok) WanpipeReportAlarms(handle_, media, protocol, "DEV");
    return testing::internal::GetCapturedStdout();
  }
  std::shared_ptr<platform::devices::SimWanpipe> card_;
  t1e1::T1E1Device* handle_ = nullptr;
};

TEST_F(T1E1StatusTest, StatusTextsWithTheirGaps) {
  // Codes on both sides of each gap: 14 between known codes, 25 and 26 together, then 30 past the
  // last one. A negative code must also give the unknown text.
  const std::pair<int, const char*> cases[] = {
      {0, "SANG_STATUS_SUCCESS"},          {11, "SANG_STATUS_TX_TIMEOUT"},
      {13, "SANG_STATUS_TX_DATA_TOO_SHORT"}, {14, "Status Unknown"},
      {15, "SANG_STATUS_LINE_DISCONNECTED"}, {24, "SANG_STATUS_DEV_INIT_INCOMPLETE"},
      {25, "Status Unknown"},              {26, "Status Unknown"},
      {27, "SANG_STATUS_TDM_EVENT_AVAILABLE"}, {29, "SANG_STATUS_PROTOCOL_CONNECTED"},
      {30, "Status Unknown"},              {255, "Status Unknown"},
      {-1, "Status Unknown"},
  };
  for (const auto& [code, text] : cases) EXPECT_STREQ(WanpipeStatusText(code), text) << code;
}

TEST_F(T1E1StatusTest, ProtocolAndMediaNamesAndFieldOffsets) {
  EXPECT_STREQ(WanpipeProtocolName(0x66), "Frame Relay");
  EXPECT_STREQ(WanpipeProtocolName(0x70), "Frame Relay");
  EXPECT_STREQ(WanpipeProtocolName(0x71), "ADSL: Eth,IP,PPP/ATM");
  EXPECT_STREQ(WanpipeProtocolName(0x80), "AFT T1/E1");
  EXPECT_STREQ(WanpipeProtocolName(0x84), "AFT Analog");
  EXPECT_STREQ(WanpipeProtocolName(0x6C), "Unknown");
  EXPECT_STREQ(WanpipeMediaName(3), "56K");
  EXPECT_STREQ(WanpipeMediaName(4), "Unknown");
  int entries = 0;
  // The table ends with an entry whose code is 0. Each entry's offset must be what the lookup
  // returns, which also shows that no earlier entry with the same code hides it.
  for (const WanpipeProtocol* p = WanpipeProtocols; p->code; p++, entries++)
    EXPECT_EQ(WanpipeProtocolField(p->code), p->offset) << p->name;
  EXPECT_EQ(entries, 14);
  EXPECT_EQ(WanpipeProtocolField(0x68), 2);
  testing::internal::CaptureStdout();
  // A code outside the table gives -1 and prints a message, which is why the output is captured
  // here.
  EXPECT_EQ(WanpipeProtocolField(0x99), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nProtocol: 'Unknown' support not compiled in!\n\n");
}

TEST_F(T1E1StatusTest, E1AlarmsOfTheAftProtocol) {
  // The three commands in the order they are asked: 0x60 for the protocol, 0x62 for the adapter
  // type, where 2 is E1, and 0xB0 for the alarm word. Protocol 0x75 has its field at offset 0.
  card_->SetAnswer(0x60, {0x75});
  card_->SetAnswer(0x62, {2});
  // 0x12 is 0x02, loss of signal, and 0x10, red; the other alarms must read OFF.
  card_->SetAnswer(0xB0, Field(0, 0x12));
  int ok = 0;
  EXPECT_EQ(Query(&ok), "Device DEV running protocol: AFT T1/E1\nAdapter Type: E1\n");
  EXPECT_EQ(ok, 1);
  const std::string log = LogText();
  EXPECT_TRUE(Logged("***** DEV: E1 Alarms *****\r\n")) << log;
  EXPECT_TRUE(Logged("ALOS:\tOFF\t| LOS:\tON\r\n")) << log;
  EXPECT_TRUE(Logged("RED:\tON\t| AIS:\tOFF\r\n")) << log;
  EXPECT_TRUE(Logged("OOF:\tOFF\r\n")) << log;
  // The E1 report has no yellow alarm, not even as OFF.
  EXPECT_FALSE(Logged("YEL:"));

  // The three blocks as the driver received them.
  const auto blocks = card_->ManagementBlocks();
  // Stops the test here if a block is missing, because the loop below indexes three of them.
  ASSERT_EQ(blocks.size(), 3u);
  const uint8_t commands[3] = {0x60, 0x62, 0xB0};
  for (int i = 0; i < 3; i++) {
    ASSERT_EQ(blocks[i].size(), t1e1::kWanpipeCommandSize);
    EXPECT_EQ(blocks[i][8], 1);
    EXPECT_EQ(blocks[i][9], 0);
    EXPECT_EQ(blocks[i][17], commands[i]);
    // Two bytes read as one 16-bit value, low byte first.
    EXPECT_EQ(blocks[i][18] | blocks[i][19] << 8, 0);
    EXPECT_EQ(blocks[i][20], 0xAA);
  }
  EXPECT_EQ(blocks[1][34], 0);
  EXPECT_EQ(blocks[1][35], 0xFF);
  EXPECT_EQ(blocks[1][36], 0xFF);
}

TEST_F(T1E1StatusTest, T1AlarmsOfAProtocolWithItsFieldAtOffsetTwo) {
  card_->SetAnswer(0x60, {0x68});
  // The adapter type is the third byte, 1 for T1. The filler 0xEE in front is no known type, so
  // reading at offset 0 would fail the query.
  card_->SetAnswer(0x62, {0xEE, 0xEE, 1});
  // 0x409 is 0x400, yellow, with 0x008, out of frame, and 0x001, ALOS. The word starts at offset 2
  // like the adapter type.
  card_->SetAnswer(0xB0, Field(2, 0x409));
  int ok = 0;
  EXPECT_EQ(Query(&ok), "Device DEV running protocol: Cisco HDLC\nAdapter Type: T1\n");
  EXPECT_EQ(ok, 1);
  EXPECT_TRUE(Logged("***** DEV: T1 Alarms *****\r\n"));
  EXPECT_TRUE(Logged("ALOS:\tON\t| LOS:\tOFF\r\n"));
  EXPECT_TRUE(Logged("RED:\tOFF\t| AIS:\tOFF\r\n"));
  EXPECT_TRUE(Logged("YEL:\tON\t| OOF:\tON\r\n")) << LogText();
}

TEST_F(T1E1StatusTest, Alarms56K) {
  struct Case {
    uint32_t word;
    std::vector<std::string> lines;
  };
  // 0x0900 reads as in service, while 0x0800 does not. In 0x80FE the top bit is the loss of
  // signal, and the seven bits of 0xFE go with the seven idle and code alarms. An alarm that is on
  // reads RED here, not ON as in the T1 and E1 reports.
  const Case cases[] = {
      {0x0900,
       {"***** DEV: 56K CSU/DSU Alarms *****\r\n", "In Service:\t\tGREEN\tData mode idle:\t\tOFF\r\n",
        "Zero supp. code:\tOFF\tCtrl mode idle:\t\tOFF\r\n", "Out of service code:\tOFF\tOut of frame code:\tOFF\r\n",
        "Valid DSU NL loopback:\tOFF\tUnsigned mux code:\tOFF\r\n", "Rx loss of signal:\tOFF\t\r\n"}},
      {0x80FE,
       {"In Service:\t\tRED\tData mode idle:\t\tRED\r\n", "Zero supp. code:\tRED\tCtrl mode idle:\t\tRED\r\n",
        "Out of service code:\tRED\tOut of frame code:\tRED\r\n",
        "Valid DSU NL loopback:\tRED\tUnsigned mux code:\tRED\r\n", "Rx loss of signal:\tRED\t\r\n"}},
      {0x0800, {"In Service:\t\tRED\t"}},
  };
  for (const Case& c : cases) {
    // Each case starts with an empty log, so a line written by an earlier case cannot satisfy this
    // one. Logging is switched off before the file is removed and on again afterwards.
    WriteSettingInt("LOG", 0);
    ApplyLogSetting();
    std::remove(settingsDir_.File("qmencoder_log.txt").c_str());
    WriteSettingInt("LOG", 1);
    ApplyLogSetting();
    // The protocol is left unset: the simulated card answers AFT T1/E1 by itself, whose field is
    // at offset 0.
    card_->SetAnswer(0x62, {3});
    card_->SetAnswer(0xB0, Field(0, c.word));
    int ok = 0;
    EXPECT_EQ(Query(&ok), "Device DEV running protocol: AFT T1/E1\nAdapter Type: 56K\n");
    for (const std::string& line : c.lines) EXPECT_TRUE(Logged(line)) << c.word << ": " << line << LogText();
  }
}

TEST_F(T1E1StatusTest, FailedAndRefusedQueries) {
  // Serial adapters have no alarm report.
  card_->SetAnswer(0x62, {0});
  int ok = 0;
  EXPECT_EQ(Query(&ok), "Device DEV running protocol: AFT T1/E1\nAdapter Type: Serial\n");
  EXPECT_TRUE(Logged("Command invalid for Adapter Type 0.\r\n"));
  // Two blocks, the protocol and the adapter type: the report gives up on a serial adapter before
  // it asks the driver for alarms.
  EXPECT_EQ(card_->ManagementBlocks().size(), 2u);

  // A type it does not know fails the query.
  card_->SetAnswer(0x62, {7});
  // The type's name is still printed, as Unknown, before the query fails.
  EXPECT_EQ(Query(&ok), "Device DEV running protocol: AFT T1/E1\nAdapter Type: Unknown\n");
  EXPECT_EQ(ok, 0);

  card_->SetReturnCode(0x60, 5);
  // The adapter type is not asked for once the protocol query has failed, so nothing follows the
  // error.
  EXPECT_EQ(Query(&ok), "Error: Command WAN_GET_PROTOCOL failed! return code: 0x5");
  EXPECT_EQ(ok, 0);
  // Cleared again, so that the next step fails on its own command and not on this one.
  card_->SetReturnCode(0x60, 0);

  card_->SetReturnCode(0x62, 1);
  // The protocol line is already out when the second query fails, so both texts appear.
  EXPECT_EQ(Query(&ok), "Device DEV running protocol: AFT T1/E1\nError: Command WAN_GET_MEDIA_TYPE failed! return code: 0x1");
  EXPECT_EQ(ok, 0);
  card_->SetReturnCode(0x62, 0);

  // A request the driver does not carry out at all counts as return code 0x7D.
  card_->FailManagementRequests(true);
  EXPECT_EQ(Query(&ok), "Error: Command WAN_GET_PROTOCOL failed! return code: 0x7D");
  card_->FailManagementRequests(false);

  // A protocol missing from the table: its field cannot be located and the query fails.
  card_->SetAnswer(0x60, {0x99});
  // Reading the protocol succeeds, with the name Unknown; it is the adapter type query that fails,
  // because it needs the field's offset.
  EXPECT_EQ(Query(&ok),
            "Device DEV running protocol: Unknown\n\nProtocol: 'Unknown' support not compiled in!\n\n");
  EXPECT_EQ(ok, 0);

  // A failed statistics read is logged and ends the report.
  card_->SetAnswer(0x60, {0x75});
  card_->SetAnswer(0x62, {2});
  card_->SetReturnCode(0xB0, 3);
  EXPECT_EQ(Query(&ok), "Device DEV running protocol: AFT T1/E1\nAdapter Type: E1\n");
  // Still 1: the failed statistics read belongs to the report, whose result Query does not take
  // over.
  EXPECT_EQ(ok, 1);
  EXPECT_TRUE(Logged("Failed to read T1/E1/56K statistics.\r\n"));
  // The heading is not logged either, so a failed read leaves no half report behind.
  EXPECT_FALSE(Logged("E1 Alarms"));
}

}  // namespace
