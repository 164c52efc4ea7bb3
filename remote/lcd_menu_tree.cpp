// The front panel's menu tree as static data. The capability set-up removes the entries of hardware
// that is missing; the menu hook and the preset list replace the dynamic lists whole.
#include <string>

#include "core/shared_settings.h"
#include "remote/lcd_link.h"
#include "remote/lcd_menu.h"

namespace {

// Each list ends with this row. ClampIndex and Relocate walk a list until they meet a null label
// and have no row count to stop them, so a list without it would be read past its end.
constexpr LCD_MENU_ITEM kEnd = {nullptr, nullptr, 0};
// Must be defined before gTargetIpMenu and kLcdFixedTargetLabel, which keep its c_str() pointer:
// initialisers in one file run in order of definition. Being const, the string never moves its
// text, so the pointer stays valid.
const std::string kTargetLabel = std::string("SET ") + kLanDecoderIP1;

// A row with a null submenu is an operation: Enter passes its action id to Encoder_LCD_Perform.
// The ids do not follow the row order, so they can't be computed from the index: 5.5 Mbps is index
// 11, drawn as "12.SET 5.5 Mbps", yet has id 1059 between 1045 and 1046.
LCD_MENU_ITEM gIpBitrateMenu[] = {
    {"SET 0.5 Mbps", nullptr, 1035}, {"SET 0.8 Mbps", nullptr, 1036}, {"SET 1.0 Mbps", nullptr, 1037},
    {"SET 1.5 Mbps", nullptr, 1038}, {"SET 2.0 Mbps", nullptr, 1039}, {"SET 2.5 Mbps", nullptr, 1040},
    {"SET 3.0 Mbps", nullptr, 1041}, {"SET 3.5 Mbps", nullptr, 1042}, {"SET 4.0 Mbps", nullptr, 1043},
    {"SET 4.5 Mbps", nullptr, 1044}, {"SET 5.0 Mbps", nullptr, 1045}, {"SET 5.5 Mbps", nullptr, 1059},
    {"SET 6.0 Mbps", nullptr, 1046}, {"SET 7.0 Mbps", nullptr, 1047}, {"SET 8.0 Mbps", nullptr, 1048},
    {"ADD 0.1 Mbps", nullptr, 1304}, {"SUB 0.1 Mbps", nullptr, 1305}, {"ADD 1.0 Mbps", nullptr, 1306},
    {"SUB 1.0 Mbps", nullptr, 1307}, kEnd};

// The rows appear in array order, so 0 and 10 seconds come after the ADD and SUB steps.
LCD_MENU_ITEM gBufferMenu[] = {
    {"SET 5 Seconds", nullptr, 1051},  {"SET 4 Seconds", nullptr, 1052},  {"SET 3 Seconds", nullptr, 1053},
    {"SET 2 Seconds", nullptr, 1054},  {"SET 1 Seconds", nullptr, 1055},  {"ADD 0.1 second", nullptr, 1300},
    {"SUB 0.1 second", nullptr, 1301}, {"ADD 1.0 second", nullptr, 1302}, {"SUB 1.0 second", nullptr, 1303},
    {"SET 0 Seconds", nullptr, 1056},  {"SET 10 Seconds", nullptr, 1057}, kEnd};

// The label is only text; the id alone tells the performer which setting is meant. In the first
// group the percentage is about 100 divided by the packet count (20 packets, 5%). In the RS rows
// it is roughly the second number over the sum of both: RS-8/2 gives 2 / 10 = 20%.
LCD_MENU_ITEM gFecMenu[] = {
    {"OFF", nullptr, 1200},           {"1%,100 packets", nullptr, 1201}, {"2%,50 packets", nullptr, 1202},
    {"2.5%,40 packets", nullptr, 1203}, {"5%,20 packets", nullptr, 1204}, {"10%,10 packets", nullptr, 1205},
    {"12.5%,8 packets", nullptr, 1206}, {"16%,6 packets", nullptr, 1207}, {"20%,5 packets", nullptr, 1208},
    {"25%,4 packets", nullptr, 1209}, {"33%,3 packets", nullptr, 1210}, {"50%,2 packets", nullptr, 1211},
    {"3% RS-64/2", nullptr, 9012},    {"6% RS-32/2", nullptr, 9013},     {"8% RS-24/2", nullptr, 9014},
    {"11% RS-16/2", nullptr, 9015},   {"20% RS-8/2", nullptr, 9016},     {"25% RS-6/2", nullptr, 9017},
    {"33% RS-4/2", nullptr, 9018},    {"7% RS-64/5", nullptr, 9019},     {"10% RS-48/5", nullptr, 9020},
    {"14% RS-32/5", nullptr, 9021},   {"38% RS-8/5", nullptr, 9022},     {"45% RS-6/5", nullptr, 9023},
    {"14% RS-64/10", nullptr, 9024},  {"18% RS-48/10", nullptr, 9025},   {"23% RS-32/10", nullptr, 9026},
    {"38% RS-16/10", nullptr, 9027},  {"34% RS-64/32", nullptr, 9028},   {"40% RS-48/32", nullptr, 9029},
    {"42% RS-64/48", nullptr, 9030},  kEnd};

LCD_MENU_ITEM gShuffleMenu[] = {{"OFF", nullptr, 1400},       {"SET TO 3", nullptr, 1401},
                                {"SET TO 5", nullptr, 1402},  {"SET TO 10", nullptr, 1403},
                                {"SET TO 20", nullptr, 1404}, kEnd};
LCD_MENU_ITEM gTvkrMenu[] = {{"ENABLE AUTO TVKR", nullptr, 3142}, kEnd};
// On/off lists repeat the same two labels, so only the ids tell one setting from another. A new
// list of this kind needs its own pair.
LCD_MENU_ITEM gClockMenu[] = {{"TURN ON", nullptr, 1033}, {"TURN OFF", nullptr, 1034}, kEnd};
// Attached until BuildTargetIpList swaps in a list chosen by the number of local addresses. Those
// lists have no rows 1049 and 1050, so these two can be reached only while this list is in place.
LCD_MENU_ITEM gTargetIpMenu[] = {{"SET IP ADDR 1", nullptr, 6002}, {"SET IP ADDR 2", nullptr, 6003},
                                 {"SET PORT", nullptr, 6004},      {"SET 224.1.1.1 ", nullptr, 1049},
                                 {kTargetLabel.c_str(), nullptr, 1050}, kEnd};
// Stands in until BuildAdapterList runs. NET ADAPTERS needs a submenu that is not null even then:
// with a null one, Enter would perform 7001 instead of calling the menu hook and opening the list.
LCD_MENU_ITEM gNoAdapters[] = {{"NO ADAPTERS", nullptr, 0}, kEnd};
// The stream on and off, as the Service menu's Start and Stop (its value text shows ON or OFF).
LCD_MENU_ITEM gStreamMenu[] = {{"START", nullptr, 7011}, {"STOP", nullptr, 7012}, kEnd};

LCD_MENU_ITEM gAudioMenu[] = {
    {"SET AAC CODEC", nullptr, 1024}, {"SET GSM CODEC", nullptr, 1025}, {"SET GSM LOW", nullptr, 1600},
    {"SET CELP", nullptr, 1601},      {"SET AAC LOW", nullptr, 1602},   {"SET CELP LOW", nullptr, 1603},
    {"SET MONO", nullptr, 1027},      {"SET STEREO", nullptr, 1026},    {"SET 4-CH", nullptr, 1703},
    {"SET 5.1CH", nullptr, 1704},     {"SET 8-CH", nullptr, 1719},      {"SET 44.1 kHz", nullptr, 1705},
    {"SET 48 kHz", nullptr, 1706},    kEnd};

LCD_MENU_ITEM gProfileMenu[] = {{"SET 4:2:0", nullptr, 1405}, {"SET 4:2:2", nullptr, 1406}, kEnd};
LCD_MENU_ITEM gVancMenu[] = {{"TURN ON", nullptr, 1309}, {"TURN OFF", nullptr, 1310}, kEnd};
LCD_MENU_ITEM gFrameRateMenu[] = {
    {"SET FULL FPS", nullptr, 1801}, {"SET 3/4 FPS", nullptr, 1802},  {"SET 1/2 FPS", nullptr, 1803},
    {"SET 1/3 FPS", nullptr, 1804},  {"SET 1/4 FPS", nullptr, 1805},  {"SET 1/5 FPS", nullptr, 1806},
    {"SET 1/10 FPS", nullptr, 1807}, kEnd};
LCD_MENU_ITEM gKeyframeMenu[] = {
    {"SET 600 frames", nullptr, 1080}, {"SET 500 frames", nullptr, 1081}, {"SET 400 frames", nullptr, 1082},
    {"SET 300 frames", nullptr, 1083}, {"SET 200 frames", nullptr, 1084}, {"SET 100 frames", nullptr, 1085},
    {"SET 90 frames", nullptr, 1086},  {"SET 60 frames", nullptr, 1087},  {"SET 30 frames", nullptr, 1088},
    {"SET 15 frames", nullptr, 1089},  {"SET 10 frames", nullptr, 1090},  {"SET 5 frames", nullptr, 1091},
    {"SET 1 frames", nullptr, 1092},   kEnd};
LCD_MENU_ITEM gRecycleMenu[] = {{"TURN ON", nullptr, 1717}, {"TURN OFF", nullptr, 1718}, kEnd};
LCD_MENU_ITEM gDeinterlaceMenu[] = {{"TURN ON", nullptr, 1700}, {"TURN OFF", nullptr, 1701}, kEnd};
LCD_MENU_ITEM gSoftMenu[] = {{"TURN ON", nullptr, 1007}, {"TURN OFF", nullptr, 1008}, kEnd};
LCD_MENU_ITEM gMinMenu[] = {{"TURN ON", nullptr, 1009}, {"TURN OFF", nullptr, 1010}, kEnd};
LCD_MENU_ITEM gQualMenu[] = {{"TURN ON", nullptr, 1713}, {"TURN OFF", nullptr, 1714}, kEnd};
LCD_MENU_ITEM gCpuMenu[] = {{"TURN ON", nullptr, 1715}, {"TURN OFF", nullptr, 1716}, kEnd};

LCD_MENU_ITEM gDecoderMenu[] = {{"SEND RESTART", nullptr, 1058}, kEnd};
LCD_MENU_ITEM gMetadataMenu[] = {{"SEND META", nullptr, 1901}, kEnd};
// Empty but not null, so that Enter on a preset entry still opens a list. If no rebuild has
// happened, the index stays at 0 on the end row, and Enter there does nothing because its label is
// null.
LCD_MENU_ITEM gPresetList[] = {kEnd};  // replaced whole by BuildPresetMenu
LCD_MENU_ITEM gUpgradeMenu[] = {{"RUN UPGRADE  ", nullptr, 1072}, {"CLOSE ENCODER", nullptr, 1073}, kEnd};

char gValueTextBuffer[512];

}  // namespace

// The same pointer as the label of row 1050, so the two texts can't differ. It is set during
// static initialisation; an initialiser in another source file may run earlier and must not rely
// on it.
const char* const kLcdFixedTargetLabel = kTargetLabel.c_str();

// Recognised by its address: Relocate and Encoder_LCD_DrawMenu compare list pointers with this
// array, so a copy would be drawn as an ordinary list. The text comes from the INFO row drawn
// before Enter: for VERSION the first line is "1.VERSION" and the second the value text of id 33.
LCD_MENU_ITEM gLcdValuePage[] = {{gValueTextBuffer, nullptr, 0}, kEnd};

// On a row with a submenu the id serves the value text and the menu hook, not the performer.
// TARGET IP and NET ADAPTERS must keep ids 15 and 7001, because the rebuilds find the row to
// change by them.
LCD_MENU_ITEM gLcdNetworkMenu[] = {
    {"SET IP", nullptr, 1028},          {"SET T1", nullptr, 1029},
    {"SET E1", nullptr, 1030},          {"SET ASI", nullptr, 1103},
    {"IP BITRATE", gIpBitrateMenu, 14}, {"BUFFER", gBufferMenu, 16},
    {"FEC", gFecMenu, 35},              {"SHUFFLE", gShuffleMenu, 41},
    {"TVKR", gTvkrMenu, 3141},          {"BROADCAST", nullptr, 1031},
    {"MULTIPLEX", nullptr, 1032},       {"DISABLE SECOND", nullptr, 1102},
    {"CLOCK T1/E1", gClockMenu, 13},    {"TARGET IP", gTargetIpMenu, 15},
    {"NET ADAPTERS", gNoAdapters, 7001}, {"RECONNECT", nullptr, 7007},
    {"STREAM", gStreamMenu, 7010},      kEnd};

// The input lists of an HD encoder. SET RGB and SET HDV are in the data and removed by the set-up.
LCD_MENU_ITEM gLcdHdInputMenu[] = {{"SET RGB", nullptr, 1011},  {"SET COMPONENT", nullptr, 1012},
                                   {"SET HD-SDI", nullptr, 1013}, {"SET HDV", nullptr, 1014},
                                   {"SET 1080i", nullptr, 1407},  {"SET 720p", nullptr, 1408},
                                   kEnd};
LCD_MENU_ITEM gLcdAjaAudioMenu[] = {{"XLR", nullptr, 1016},     {"AES", nullptr, 1017},
                                    {"SDI-EMB", nullptr, 1018}, {"DV-AUD", nullptr, 1020},
                                    kEnd};
LCD_MENU_ITEM gLcdStandardMenu[] = {{"59.94", nullptr, 1021}, {"23.98", nullptr, 1022}, {"50", nullptr, 1023},
                                    {"24", nullptr, 1104},    kEnd};
// The id gives each heading its value text. With AUDIO-IN selected the second line reads
// "2.AUDIO-IN" and the value of id 10; after Enter that label and value move to the first line,
// and "1.XLR" with its own value takes the second.
LCD_MENU_ITEM gLcdInputMenu[] = {{"VIDEO-IN", gLcdHdInputMenu, 43},
                                 {"AUDIO-IN", gLcdAjaAudioMenu, 10},
                                 {"STANDARD", gLcdStandardMenu, 12},
                                 kEnd};

// Brings its own kEnd, so it has to come last in a list. Each list gets its own copies of these
// rows, but the copies point to the same submenu arrays.
#define QM_LCD_VIDEO_TAIL                                                                            \
  {"PROFILE", gProfileMenu, 42}, {"V-ANC", gVancMenu, 146}, {"FRAME-RATE", gFrameRateMenu, 1800},    \
      {"KEYFRAME", gKeyframeMenu, 34}, {"RECYCLE-I", gRecycleMenu, 50},                              \
      {"DE-INTERLACE", gDeinterlaceMenu, 44}, {"FILTER SOFT", gSoftMenu, 7}, {"FILTER MIN", gMinMenu, 8}, \
      {"PREFER QUAL", gQualMenu, 48}, {"MONITOR CPU", gCpuMenu, 49}, kEnd

// A row's number depends on the list: twelve sizes precede the shared rows here and seven in the
// SD list, so PROFILE is drawn as 13 here and 8 there. Identify rows by id, not by position.
LCD_MENU_ITEM gLcdHdVideoMenu[] = {
    {"SET FULL HDTV", nullptr, 7804}, {"SET 3/4  HDTV", nullptr, 7803}, {"SET 2/3  HDTV", nullptr, 7802},
    {"SET 1/2  HDTV", nullptr, 7801}, {"SET S.Fld HDTV", nullptr, 7800}, {"SET D1", nullptr, 1004},
    {"SET 3/4 D1", nullptr, 1003},    {"SET 2/3 D1", nullptr, 1002},     {"SET 1/2 D1", nullptr, 1001},
    {"SET S.Fld", nullptr, 2002},     {"SET CIF", nullptr, 2000},        {"SET QVGA", nullptr, 2001},
    QM_LCD_VIDEO_TAIL};
// The standard-definition picture sizes: the HD list without its HDTV entries.
LCD_MENU_ITEM gLcdSdVideoMenu[] = {
    {"SET D1", nullptr, 1004},    {"SET 3/4 D1", nullptr, 1003}, {"SET 2/3 D1", nullptr, 1002},
    {"SET 1/2 D1", nullptr, 1001}, {"SET S.Fld", nullptr, 2002}, {"SET CIF", nullptr, 2000},
    {"SET QVGA", nullptr, 2001},  QM_LCD_VIDEO_TAIL};
#undef QM_LCD_VIDEO_TAIL

// VIDEO has no submenu until InitVideoMenu attaches one. DUPLEX has an id within 7100 to 7199,
// which Encoder_LCD_OnEnterMenu takes for adapter pages; it must stay without a submenu, since
// then Enter performs it and does not call the hook.
LCD_MENU_ITEM gLcdEncoderMenu[] = {{"VIDEO", nullptr, 2}, {"AUDIO", gAudioMenu, 3}, {"DUPLEX", nullptr, 7105}, kEnd};

// BuildPresetMenu puts one list under 1500, 1501 and 1502 together, so a rebuild for one mode
// changes what all three show. LOAD FACTORY has no submenu and is performed directly.
LCD_MENU_ITEM gLcdPresetsMenu[] = {{"LOAD  PRESETS", gPresetList, 1500},
                                   {"LOAD FACTORY", nullptr, 1505},
                                   {"STORE PRESET ", gPresetList, 1501},
                                   {"DELETE PRESET", gPresetList, 1502},
                                   kEnd};

// UPGRADE is the one row here that leads to a real list. Its id 0 means that no value text is
// asked for when it is drawn as the parent on the first line.
LCD_MENU_ITEM gLcdInfoMenu[] = {
    {"VERSION", gLcdValuePage, 33},   {"BD", gLcdValuePage, 1133},        {"VIDEO", gLcdValuePage, 21},
    {"PROFILE", gLcdValuePage, 42},   {"FRAME-DELAY", gLcdValuePage, 22}, {"C-BITRATE", gLcdValuePage, 23},
    {"T-BITRATE", gLcdValuePage, 24}, {"QUALITY", gLcdValuePage, 25},     {"DROP-CAP", gLcdValuePage, 26},
    {"DROP-ENC", gLcdValuePage, 27},  {"VINPUT", gLcdValuePage, 7009},    {"NET", gLcdValuePage, 28},
    {"N0", gLcdValuePage, 36},        {"N1", gLcdValuePage, 37},          {"D0", gLcdValuePage, 38},
    {"D1", gLcdValuePage, 39},        {"BUFFER", gLcdValuePage, 29},      {"BYTES", gLcdValuePage, 30},
    {"PACKETS", gLcdValuePage, 31},   {"P.SIZE", gLcdValuePage, 40},      {"SHUFFLE", gLcdValuePage, 41},
    {"UPGRADE", gUpgradeMenu, 0},     kEnd};

// The applications that may share the panel: this one and four others.
LCD_MENU_ITEM gLcdAppList[] = {{"ENCODER", nullptr, 10000}, {"DECODER", nullptr, 10001},
                               {"RECORDER", nullptr, 10002}, {"PLAYER", nullptr, 10003},
                               {"MONITOR", nullptr, 10004},  kEnd};

#define QM_LCD_ROOT_HEAD                                                                           \
  {"NETWORK", gLcdNetworkMenu, 1}, {"INPUT", gLcdInputMenu, 11}, {"ENCODER", gLcdEncoderMenu, 2}, \
      {"DECODER", gDecoderMenu, 4}, {"PRESETS", gLcdPresetsMenu, 0}, {"METADATA", gMetadataMenu, 1900}
// Holds the end row, so extra root entries go between head and tail, as in gLcdDuplexRoot. INFO is
// therefore entry 7 of the standard root and entry 10 of the duplex one.
#define QM_LCD_ROOT_TAIL {"INFO", gLcdInfoMenu, 0}, {"SWITCH LCD TO", gLcdAppList, 6006}, kEnd

LCD_MENU_ITEM gLcdStandardRoot[] = {QM_LCD_ROOT_HEAD, QM_LCD_ROOT_TAIL};
LCD_MENU_ITEM gLcdDuplexRoot[] = {QM_LCD_ROOT_HEAD,
                                  {"SET AS SD ENCODER", nullptr, 1903},
                                  {"SET AS HD DECODER", nullptr, 1904},
                                  {"SET AS SD DECODER", nullptr, 1905},
                                  QM_LCD_ROOT_TAIL};
#undef QM_LCD_ROOT_HEAD
#undef QM_LCD_ROOT_TAIL

// Encoder_LCD_Root loads this on each call, so a newly stored root is followed at the next key or
// drawing.
std::atomic<LCD_MENU_ITEM*> gLcdMenuRoot{gLcdStandardRoot};
// Storing another list here does not change the tree by itself; InitVideoMenu has to run again to
// attach it.
std::atomic<LCD_MENU_ITEM*> gLcdVideoMenu{gLcdSdVideoMenu};

// Can be called repeatedly: each call just points the VIDEO row at the list chosen now. The first
// call comes from the initialiser below, which must stay after gLcdEncoderMenu and gLcdVideoMenu.
void InitVideoMenu() {
  // The search starts at the encoder list because the root's ENCODER row also has id 2.
  LCD_MENU_ITEM* video = Encoder_LCD_FindMenuItem(gLcdEncoderMenu, 2);
  if (video != nullptr) LcdSetSubmenu(*video, gLcdVideoMenu.load());
}

namespace {
// Attaches the video list before anything reads the tree, as a static initialiser does.
[[maybe_unused]] const bool kVideoMenuAttached = (InitVideoMenu(), true);
}  // namespace
