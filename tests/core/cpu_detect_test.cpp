/*
 * Checks processor detection against made-up processors: each test fills a table of CPUID answers,
 * runs DetectCpuFrom over it and compares the resulting CpuInfo and, in some tests, the text
 * printed to standard output. The table also counts queries and state reads, so a test can prove
 * that something was not read. Those counters are never reset, which is why each case in a loop
 * builds its own table. A number given to CpuHasFeature is word times 32 plus bit: 54 is bit 22 of
 * capability word 1, and 128 is bit 0 of word 4. The last test runs DetectCpu on the real
 * processor instead.
 */
#include "core/cpu_detect.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <map>
#include <string>

namespace {

using Regs = std::array<uint32_t, 4>;  // EAX, EBX, ECX, EDX

// A processor described by a table of leaves; unknown leaves answer zeros.
class TableCpuid : public CpuidSource {
 public:
  bool hasCpuid = true;
  // Matters where hasCpuid is false: there true leads to family 4 and false to family 3.
  bool alignmentCheck = true;
  std::map<uint32_t, Regs> leaves;
  // An entry appears with the first query of its leaf, so an empty map or a count of 0 proves the
  // leaf was never asked for; the value is the number of calls.
  std::map<uint32_t, int> queries;
  uint64_t xcr0 = 0;  // the register states the system saves
  int stateReads = 0;

  bool HasCpuid() override { return hasCpuid; }
  uint64_t EnabledStates() override {
    ++stateReads;
    return xcr0;
  }
  bool CanSetAlignmentCheck() override { return alignmentCheck; }
  // The count goes up before the lookup, so a query for a leaf missing from the table is counted
  // too. Using find keeps a query from adding an empty leaf to the table.
  void Query(uint32_t leaf, uint32_t regs[4]) override {
    ++queries[leaf];
    Regs r{};
    auto it = leaves.find(leaf);
    if (it != leaves.end()) r = it->second;
    for (int i = 0; i < 4; ++i) regs[i] = r[i];
  }

  // Leaf 0 with the given highest leaf and 12-character vendor text.
  void SetVendor(uint32_t highestLeaf, const char* vendor) {
    uint32_t w[3];
    // Copies exactly 12 bytes without a terminator, so the text must have at least 12 characters;
    // "UMC UMC UMC " needs its last blank for that.
    std::memcpy(w, vendor, 12);
    // For "GenuineIntel" EBX holds "Genu", EDX "ineI" and ECX "ntel"; as Regs lists ECX before
    // EDX, w[2] stands before w[1].
    leaves[0] = {highestLeaf, w[0], w[2], w[1]};  // EBX, EDX, ECX carry the text in that order
  }
  void SetSignature(uint32_t family, uint32_t model, uint32_t stepping, uint32_t edx, uint32_t ecx = 0) {
    // Packs the three numbers without masking: family 15, model 2, stepping 9 give 0xF29. Model
    // and stepping must stay below 16, or they would run into the field above.
    leaves[1] = {(family << 8) | (model << 4) | stepping, 0, ecx, edx};
  }
  void SetBrand(const char* text48) {
    char buf[48] = {};
    // A shorter text is padded with zeros, a longer one is cut at 48 bytes, and one of 48 or more
    // leaves no terminator in the leaves.
    std::memcpy(buf, text48, std::strlen(text48) < 48 ? std::strlen(text48) : 48);
    // Leaves 0x80000002 to 0x80000004 take 16 bytes each. Leaf 0x80000000 is not set here, so the
    // caller has to announce a highest extended leaf of at least 0x80000004 itself.
    for (uint32_t i = 0; i < 3; ++i) {
      Regs r;
      std::memcpy(r.data(), buf + 16 * i, 16);
      leaves[0x80000002u + i] = r;
    }
  }
};

CpuInfo Detect(TableCpuid& cpu) {
  CpuInfo info;
  // Every capture must be ended before the next one starts, because GoogleTest allows one stdout
  // capture at a time. The text is dropped here; tests that check it use DetectOutput.
  testing::internal::CaptureStdout();
  DetectCpuFrom(&info, cpu);
  testing::internal::GetCapturedStdout();
  return info;
}

// Returns the printed text, so the record goes back through the caller's pointer.
std::string DetectOutput(TableCpuid& cpu, CpuInfo* info) {
  testing::internal::CaptureStdout();
  DetectCpuFrom(info, cpu);
  return testing::internal::GetCapturedStdout();
}

TEST(CpuDetect, VendorTextsMapToTheirCodes) {
  struct Case {
    const char* text;
    // Two texts share code 7. The last two rows expect 255: an unknown vendor gets it, and so does
    // a known one in lower case, so the match is exact.
    uint8_t code;
  } cases[] = {{"GenuineIntel", 0}, {"AuthenticAMD", 2}, {"CyrixInstead", 1}, {"UMC UMC UMC ", 3},
               {"CentaurHauls", 5}, {"NexGenDriven", 4}, {"RiseRiseRise", 6}, {"GenuineTMx86", 7},
               {"TransmetaCPU", 7}, {"HygonGenuine", 255}, {"genuineintel", 255}};
  for (const Case& c : cases) {
    TableCpuid cpu;
    cpu.SetVendor(1, c.text);
    cpu.SetSignature(4, 1, 0, 0);
    CpuInfo info = Detect(cpu);
    EXPECT_EQ(info.vendor, c.code) << c.text;
    EXPECT_STREQ(info.vendorId, c.text);
    EXPECT_EQ(info.cpuidLevel, 1);
  }
}

TEST(CpuDetect, WithoutCpuidThereAreNoFeaturesAndTheFamilyComesFromTheFlags) {
  for (bool ac : {true, false}) {
    TableCpuid cpu;
    cpu.hasCpuid = false;
    cpu.alignmentCheck = ac;
    CpuInfo info = Detect(cpu);
    EXPECT_EQ(info.family, ac ? 4 : 3);
    EXPECT_EQ(info.cpuidLevel, -1);
    EXPECT_EQ(info.vendor, 255);
    EXPECT_STREQ(info.modelName, ac ? "486" : "386");
    for (uint32_t w : info.capability) EXPECT_EQ(w, 0u);
    EXPECT_TRUE(cpu.queries.empty()) << "no CPUID leaf may be read";
  }
}

TEST(CpuDetect, LevelZeroProcessorIsFamilyFour) {
  TableCpuid cpu;
  cpu.SetVendor(0, "GenuineIntel");
  // Family 6 and a full feature word are bait: with a highest leaf of 0, leaf 1 does not exist for
  // detection, so neither may show up in the record.
  cpu.SetSignature(6, 8, 3, 0xFFFFFFFFu);
  CpuInfo info = Detect(cpu);
  EXPECT_EQ(info.family, 4);
  EXPECT_EQ(info.capability[0], 0u);
  EXPECT_EQ(cpu.queries.count(1), 0u);
}

TEST(CpuDetect, SignatureAndFeatureWords) {
  TableCpuid cpu;
  cpu.SetVendor(1, "GenuineIntel");
  // The EDX bits land in word 0 under their own numbers, while ECX bit 0 becomes feature 128.
  cpu.SetSignature(15, 2, 9, (1u << 23) | (1u << 25) | (1u << 26), 1u);
  CpuInfo info = Detect(cpu);
  EXPECT_EQ(info.family, 15);
  EXPECT_EQ(info.model, 2);
  EXPECT_EQ(info.stepping, 9);
  EXPECT_TRUE(CpuHasFeature(info, 23));
  EXPECT_TRUE(CpuHasFeature(info, 25));
  EXPECT_TRUE(CpuHasFeature(info, 26));
  EXPECT_TRUE(CpuHasFeature(info, 128));
  // This table has no leaf 0x80000000, so the highest extended leaf reads as zero and word 1 stays
  // empty.
  EXPECT_FALSE(CpuHasFeature(info, 54));
}

// Word 5 is leaf 7's EBX; its AVX2 bit needs OSXSAVE (leaf 1 ECX bit 27) and XCR0 saving the SSE and
// AVX states (bits 1 and 2), and XCR0 is read only where OSXSAVE says the instruction exists.
TEST(CpuDetect, Avx2NeedsTheSystemToSaveTheYmmState) {
  constexpr uint32_t kOsXsave = 1u << 27, kAvx2 = 1u << 5, kBmi1 = 1u << 3;
  const struct {
    uint32_t highestLeaf, ecx;
    uint64_t xcr0;
    bool avx2, readsXcr0;
  } cases[] = {
      {7, kOsXsave | 1u, 0x7, true, true},   // x87, SSE and AVX states saved
      {7, kOsXsave | 1u, 0x3, false, true},  // no AVX state
      {7, kOsXsave | 1u, 0x5, false, true},  // no SSE state
      {7, 1u, 0x7, false, false},            // no OSXSAVE: XGETBV would fault
      {6, kOsXsave | 1u, 0x7, false, false}, // no leaf 7
  };
  for (const auto& c : cases) {
    TableCpuid cpu;
    cpu.SetVendor(c.highestLeaf, "GenuineIntel");
    cpu.SetSignature(6, 14, 3, (1u << 23) | (1u << 25) | (1u << 26), c.ecx);
    // Filled even for the row whose highest leaf is 6, so that row tests the range check and not
    // merely an empty answer.
    cpu.leaves[7] = {0, kAvx2 | kBmi1, 0, 0};
    cpu.xcr0 = c.xcr0;
    const CpuInfo info = Detect(cpu);
    EXPECT_EQ(CpuHasFeature(info, 5 * 32 + 5), c.avx2) << c.highestLeaf << " " << c.ecx << " " << c.xcr0;
    EXPECT_EQ(cpu.stateReads > 0, c.readsXcr0) << c.highestLeaf << " " << c.ecx << " " << c.xcr0;
    // BMI1 needs no saved register state, so it survives the rows where AVX2 is taken away and is
    // missing only where leaf 7 is out of range.
    EXPECT_EQ(CpuHasFeature(info, 5 * 32 + 3), c.highestLeaf >= 7);  // the word's other bits stay as read
    EXPECT_TRUE(CpuHasFeature(info, 128));
  }
}

TEST(CpuDetect, ExtendedLeafAtBrandLevelGivesWordOneAndBrandText) {
  TableCpuid cpu;
  cpu.SetVendor(1, "GenuineIntel");
  cpu.SetSignature(15, 0, 0, 0);
  // The lowest answer that still covers all three brand leaves.
  cpu.leaves[0x80000000u] = {0x80000004u, 0, 0, 0};
  // EDX bits 22, 30 and 31 become features 54, 62 and 63, since word 1 starts at 32.
  cpu.leaves[0x80000001u] = {0, 0, 0, (1u << 22) | (1u << 30) | (1u << 31)};
  cpu.SetBrand("Test Processor 3000");
  CpuInfo info = Detect(cpu);
  EXPECT_TRUE(CpuHasFeature(info, 54));
  EXPECT_TRUE(CpuHasFeature(info, 62));
  EXPECT_TRUE(CpuHasFeature(info, 63));
  EXPECT_STREQ(info.modelName, "Test Processor 3000");
}

TEST(CpuDetect, ExtendedLeafBelowFeatureLevelLeavesWordOneEmpty) {
  // The first value stops just short of the feature leaf and the second lies outside the extended
  // range. The third is numerically above 0x80000001 but belongs to another range, so a plain "at
  // least 0x80000001" comparison would wrongly accept it.
  for (uint32_t highest : {0x80000000u, 0x00000004u, 0x90000001u}) {
    TableCpuid cpu;
    cpu.SetVendor(1, "GenuineIntel");
    cpu.SetSignature(15, 0, 0, 0);
    cpu.leaves[0x80000000u] = {highest, 0, 0, 0};
    // All ones, so that any use of this leaf would show in word 1.
    cpu.leaves[0x80000001u] = {0, 0, 0, 0xFFFFFFFFu};
    CpuInfo info = Detect(cpu);
    EXPECT_EQ(info.capability[1], 0u) << std::hex << highest;
    EXPECT_FALSE(CpuHasFeature(info, 54));
    EXPECT_FALSE(CpuHasFeature(info, 62));
    EXPECT_FALSE(CpuHasFeature(info, 63));
  }
}

TEST(CpuDetect, BrandTextLosesItsLeadingBlanks) {
  TableCpuid cpu;
  cpu.SetVendor(1, "GenuineIntel");
  cpu.SetSignature(15, 0, 0, 0);
  cpu.leaves[0x80000000u] = {0x80000004u, 0, 0, 0};
  cpu.SetBrand("          Padded Brand CPU @ 2.00GHz");
  CpuInfo info = Detect(cpu);
  EXPECT_STREQ(info.modelName, "Padded Brand CPU @ 2.00GHz");
  // Moving the text must leave nothing behind: 10 blanks and 26 characters came in, so shifting
  // only the 26 and a terminator would leave old characters at indexes 27 to 35.
  for (size_t i = std::strlen(info.modelName); i < sizeof(info.modelName); ++i) {
    EXPECT_EQ(info.modelName[i], '\0') << i;
  }
}

TEST(CpuDetect, TransmetaLeafGivesWordTwo) {
  TableCpuid cpu;
  cpu.SetVendor(1, "GenuineTMx86");
  cpu.SetSignature(5, 4, 0, 0);
  // This vendor has its own leaf range with its own highest-leaf answer; 0x80860001 just admits
  // the feature leaf, whose EDX becomes word 2.
  cpu.leaves[0x80860000u] = {0x80860001u, 0, 0, 0};
  cpu.leaves[0x80860001u] = {0, 0, 0, 0x1234u};
  CpuInfo info;
  std::string out = DetectOutput(cpu, &info);
  EXPECT_EQ(info.capability[2], 0x1234u);
  EXPECT_EQ(out, "\nTransmeta currently not supported");
}

TEST(CpuDetect, AmdK5ModelZeroReportsBit13NotBit9) {
  TableCpuid cpu;
  cpu.SetVendor(1, "AuthenticAMD");
  // Bit 9 must come out as bit 13 and bit 31 must vanish, while bit 23 passes through to show that
  // the rest of the word is kept.
  cpu.SetSignature(5, 0, 0, (1u << 9) | (1u << 23) | (1u << 31));
  CpuInfo info = Detect(cpu);
  EXPECT_TRUE(info.capability[0] & (1u << 13));
  EXPECT_FALSE(info.capability[0] & (1u << 9));
  EXPECT_FALSE(info.capability[0] & (1u << 31)) << "AMD clears bit 31 of word 0";
  EXPECT_TRUE(info.capability[0] & (1u << 23));
  EXPECT_STREQ(info.modelName, "K5/SSA5");
}

TEST(CpuDetect, AmdK6FamilyVendorFlags) {
  // The rows sit on the boundaries: model 8 gets the flag at stepping 8 but not 7, models 9 and 13
  // already at stepping 0. Model 6 prints its message at stepping 1 but not 2.
  struct Case {
    uint32_t model, stepping;
    bool flag;
    const char* printed;
  } cases[] = {{8, 8, true, ""}, {8, 7, false, ""}, {9, 0, true, ""}, {13, 0, true, ""},
               {6, 1, false, "AMD K6 stepping B detected - "}, {6, 2, false, ""}};
  for (const Case& c : cases) {
    TableCpuid cpu;
    cpu.SetVendor(1, "AuthenticAMD");
    cpu.SetSignature(5, c.model, c.stepping, 0);
    CpuInfo info;
    std::string out = DetectOutput(cpu, &info);
    // The flag is bit 1 of word 3, which is feature 97.
    EXPECT_EQ((info.capability[3] >> 1) & 1u, c.flag ? 1u : 0u) << c.model << "/" << c.stepping;
    EXPECT_EQ(out, c.printed);
  }
}

TEST(CpuDetect, AmdCacheStep) {
  TableCpuid cpu;
  cpu.SetVendor(1, "AuthenticAMD");
  cpu.SetSignature(6, 2, 1, 0);
  cpu.leaves[0x80000000u] = {0x80000006u, 0, 0, 0};
  cpu.SetBrand("AMD Athlon(tm) Processor");
  // The top byte is the size in KB and the low byte the line size. ECX describes the L1 data cache
  // (64K, 64 bytes) and EDX the instruction cache (64K, 32 bytes).
  cpu.leaves[0x80000005u] = {0, 0, (64u << 24) | 64u, (64u << 24) | 32u};
  // Here the L2 size fills the upper 16 bits of ECX, 512 in this case, and the line size is again
  // the low byte.
  cpu.leaves[0x80000006u] = {0, 0, (512u << 16) | 64u, 0};
  CpuInfo info;
  std::string out = DetectOutput(cpu, &info);
  EXPECT_EQ(out,
            "CPU: L1 I Cache: 64K (32 bytes/line), D cache 64K (64 bytes/line)\n"
            "CPU: L2 Cache: 512K (64 bytes/line)\n");
  EXPECT_EQ(info.cacheSizeKb, 512);
  EXPECT_STREQ(info.modelName, "AMD Athlon(tm) Processor");
}

TEST(CpuDetect, AmdEarlyAthlonL2Overrides) {
  struct Case {
    uint32_t model, stepping;
    int l2;
  } cases[] = {{3, 0, 64}, {4, 0, 256}, {4, 1, 256}, {4, 2, 1}};
  for (const Case& c : cases) {
    TableCpuid cpu;
    cpu.SetVendor(1, "AuthenticAMD");
    cpu.SetSignature(6, c.model, c.stepping, 0);
    cpu.leaves[0x80000000u] = {0x80000006u, 0, 0, 0};
    // The leaf claims 1 KB in every case, so 64 and 256 can come only from the overrides, and the
    // 1 expected for model 4 stepping 2 shows the reported size being used as it is.
    cpu.leaves[0x80000006u] = {0, 0, (1u << 16) | 32u, 0};
    CpuInfo info = Detect(cpu);
    EXPECT_EQ(info.cacheSizeKb, c.l2) << c.model << "/" << c.stepping;
  }
}

TEST(CpuDetect, IntelLeafTwoCacheDescriptors) {
  TableCpuid cpu;
  cpu.SetVendor(2, "GenuineIntel");
  cpu.SetSignature(6, 11, 1, 0);
  // One call; EAX: count 1, descriptors 0x06 (L1 I 8K), 0x0A (L1 D 8K), 0x43 (L2 512K at family 6);
  // EBX: bit 31 set, so its descriptors (0x88: L2 1024K) count for nothing; EDX: 0x22 (L3 512K).
  cpu.leaves[2] = {0x430A0601u, 0x80000088u, 0, 0x00000022u};
  CpuInfo info;
  std::string out = DetectOutput(cpu, &info);
  EXPECT_EQ(out, "\nCPU: L1 I cache: 8K, L1 D cache: 8K\nCPU: L2 cache: 512K\nCPU: L3 cache: 512K\n");
  // Only L2 counts here: the 16K of L1 and the 512K of L3 stay out, and 0x88 would have raised it
  // to 1536 had EBX been accepted.
  EXPECT_EQ(info.cacheSizeKb, 512);
}

TEST(CpuDetect, IntelDescriptorTable) {
  // Descriptor 0x41 appears twice because the family decides: it gives 128 at family 6 and nothing
  // at family 15.
  struct Case {
    uint8_t family;
    uint8_t descriptor;
    int cacheKb;  // L2, or L1 I + L1 D without L2
  } cases[] = {
      {6, 0x06, 8},    {6, 0x08, 16},   {6, 0x0A, 8},   {6, 0x0C, 16},  {6, 0x66, 8},    {6, 0x67, 16},
      {6, 0x70, 12},   {6, 0x71, 16},   {6, 0x72, 32},  {6, 0x79, 128}, {6, 0x7A, 256},
      {6, 0x82, 256},  {6, 0x84, 1024}, {6, 0x41, 128}, {15, 0x41, 0},  {6, 0x23, 0},
      {6, 0x50, 0},    {6, 0xFF, 0},
  };
  for (const Case& c : cases) {
    TableCpuid cpu;
    cpu.SetVendor(2, "GenuineIntel");
    cpu.SetSignature(c.family, 9, 5, 0);
    // The low byte is the call count, so the descriptor goes into the second byte: 0x06 makes EAX
    // 0x00000601.
    cpu.leaves[2] = {0x00000001u | (uint32_t{c.descriptor} << 8), 0, 0, 0};
    CpuInfo info = Detect(cpu);
    EXPECT_EQ(info.cacheSizeKb, c.cacheKb) << std::hex << int{c.descriptor} << " family " << std::dec
                                           << int{c.family};
  }
}

TEST(CpuDetect, IntelLeafTwoRunsTheGivenNumberOfCalls) {
  TableCpuid cpu;
  cpu.SetVendor(2, "GenuineIntel");
  cpu.SetSignature(6, 9, 5, 0);
  // The low byte 0x03 is the count and not a descriptor. The table gives the same answer to each
  // call, so the sizes add up to 3 times 256, or 768.
  cpu.leaves[2] = {0x00008203u, 0, 0, 0};  // three calls, each with L2 256K
  CpuInfo info = Detect(cpu);
  // The call that reads the count is itself one of the three.
  EXPECT_EQ(cpu.queries[2], 3);
  EXPECT_EQ(info.cacheSizeKb, 768);
}

TEST(CpuDetect, IntelFamilySixAdjustments) {
  {
    TableCpuid cpu;  // Pentium Pro with stepping below 3: bit 11 (SEP) cleared
    cpu.SetVendor(1, "GenuineIntel");
    // Bit 11 is set in the input, so its absence afterwards proves that detection removed it.
    cpu.SetSignature(6, 1, 2, (1u << 11) | (1u << 23));
    CpuInfo info = Detect(cpu);
    EXPECT_FALSE(info.capability[0] & (1u << 11));
    EXPECT_STREQ(info.modelName, "Pentium Pro");
  }
  // Models 5 and 8 each get two names depending on leaf 2, so the name can be settled only after
  // the descriptors are read: model 5 without any is Covington, with 0x82 (256K) Dixon.
  struct Case {
    uint32_t model;
    uint32_t leaf2eax;
    const char* name;
  } cases[] = {{5, 0x00000001u, "Celeron (Covington)"},
               {5, 0x00008201u, "Mobile Pentium II (Dixon)"},
               {6, 0x00008101u, "Celeron (Mendocino)"},
               {8, 0x00008101u, "Celeron (Coppermine)"},
               {8, 0x00008301u, "Pentium III (Coppermine)"}};
  for (const Case& c : cases) {
    TableCpuid cpu;
    cpu.SetVendor(2, "GenuineIntel");
    cpu.SetSignature(6, c.model, 3, 0);
    cpu.leaves[2] = {c.leaf2eax, 0, 0, 0};
    CpuInfo info = Detect(cpu);
    EXPECT_STREQ(info.modelName, c.name) << c.model;
  }
}

TEST(CpuDetect, IntelPentiumF00fBug) {
  TableCpuid cpu;
  cpu.SetVendor(1, "GenuineIntel");
  // Nothing in the table marks the bug itself; detection has to conclude it from the vendor text
  // and the signature.
  cpu.SetSignature(5, 2, 0, 0);
  CpuInfo info;
  std::string out = DetectOutput(cpu, &info);
  EXPECT_EQ(info.f00fBug, 1);
  EXPECT_EQ(out, "Intel Pentium with F0 0F bug - workaround enabled.\n\n");
  EXPECT_STREQ(info.modelName, "Pentium 75 - 200");
}

TEST(CpuDetect, OtherVendorStepsAndNames) {
  struct Case {
    const char* vendor;
    uint32_t family, model;
    const char* printed;
    // Without a known name, the text is the vendor code and the model as two hex digits each:
    // Cyrix is code 1, so model 2 gives "01/02", and an unknown vendor, 255, gives "ff/02".
    const char* name;
  } cases[] = {
      {"CyrixInstead", 5, 2, "\nCyrix currently not supported", "01/02"},
      {"CentaurHauls", 6, 7, "\nCentaur currently not supported", "05/07"},
      {"RiseRiseRise", 5, 0, "\nCPU: Rise iDragon  currently not supported", "iDragon"},
      {"RiseRiseRise", 5, 8, "\nCPU: Rise iDragon II  currently not supported", "iDragon II"},
      {"NexGenDriven", 5, 0, "", "Nx586"},
      {"UMC UMC UMC ", 4, 2, "", "U5S"},
      {"SomeoneElse!", 6, 2, "", "ff/02"},
  };
  for (const Case& c : cases) {
    TableCpuid cpu;
    cpu.SetVendor(1, c.vendor);
    cpu.SetSignature(c.family, c.model, 0, 0);
    CpuInfo info;
    std::string out = DetectOutput(cpu, &info);
    EXPECT_EQ(out, c.printed) << c.vendor;
    EXPECT_STREQ(info.modelName, c.name) << c.vendor;
    // The table holds no cache leaf for this vendor, so 256 is a fixed value set by detection.
    if (std::strcmp(c.vendor, "NexGenDriven") == 0) {
      EXPECT_EQ(info.cacheSizeKb, 256);
    }
  }
}

TEST(CpuDetect, ResetsWhatTheCallerLeftInTheRecord) {
  TableCpuid cpu;
  cpu.SetVendor(1, "SomeoneElse!");
  cpu.SetSignature(6, 2, 0, 0);
  CpuInfo info;
  // Word 3 is where the AMD step puts its flag; an unknown vendor has no such step, so only a
  // reset at the start can clear these bits.
  info.capability[3] = 0xFFFFFFFFu;
  std::snprintf(info.modelName, sizeof(info.modelName), "stale");
  testing::internal::CaptureStdout();
  DetectCpuFrom(&info, cpu);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(info.capability[3], 0u);
  EXPECT_STREQ(info.modelName, "ff/02");
  // -1 means no cache size was determined, unlike the 0 in the Intel descriptor test, where leaf 2
  // was read but added nothing.
  EXPECT_EQ(info.cacheSizeKb, -1);
}

// The real processor: the feature words agree with what the compiler's own detection reports.
TEST(CpuDetect, HostFeatureWords) {
  CpuInfo info;
  testing::internal::CaptureStdout();
  DetectCpu(&info);
  testing::internal::GetCapturedStdout();
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
  EXPECT_GE(info.cpuidLevel, 1);
  // The builtin returns some nonzero number for a supported feature, not necessarily 1, so it is
  // turned into a bool before the comparison.
  EXPECT_EQ(CpuHasFeature(info, 23), __builtin_cpu_supports("mmx") != 0);
  EXPECT_EQ(CpuHasFeature(info, 25), __builtin_cpu_supports("sse") != 0);
  EXPECT_EQ(CpuHasFeature(info, 26), __builtin_cpu_supports("sse2") != 0);
  EXPECT_EQ(CpuHasFeature(info, 128), __builtin_cpu_supports("sse3") != 0);
  // 165 is word 5, bit 5, the AVX2 bit that the table test above writes as 5 * 32 + 5.
  EXPECT_EQ(CpuHasFeature(info, 165), __builtin_cpu_supports("avx2") != 0);
#if defined(__x86_64__)
  EXPECT_TRUE(CpuHasFeature(info, 23));  // every 64-bit x86 processor has MMX, SSE and SSE2
  EXPECT_TRUE(CpuHasFeature(info, 25));
  EXPECT_TRUE(CpuHasFeature(info, 26));
#endif
  EXPECT_NE(info.vendorId[0], '\0');
  EXPECT_NE(info.modelName[0], '\0');
#else
  // On other architectures the record looks like that of a table processor without CPUID: level -1
  // and empty feature words.
  EXPECT_EQ(info.cpuidLevel, -1);
  for (uint32_t w : info.capability) EXPECT_EQ(w, 0u);
#endif
}

}  // namespace
