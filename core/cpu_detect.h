// Processor identification: family, model, stepping, vendor, the feature words, the brand text and the
// vendor-specific adjustments, read through the CPUID instruction. The codec's kernel installation is
// the caller; it tests single feature bits (word n / 32, bit n % 32 of `capability`).
#pragma once

#include <cstdint>

struct CpuInfo {
  uint8_t family = 0;
  uint8_t vendor = 0;
  uint8_t model = 0;
  uint8_t stepping = 0;
  int8_t wpWorksOk = -1;
  int8_t hltWorksOk = 1;
  int8_t hardMath = 0;
  int8_t reserved = 0;
  int32_t cpuidLevel = -1;       // highest standard leaf; -1 without CPUID
  // Leaf 1 EDX, 0x80000001 EDX, 0x80860001 EDX, vendor flags, leaf 1 ECX, leaf 7 EBX. Word 5's AVX2 bit
  // (5) stays set only when the operating system saves the YMM registers (OSXSAVE and XCR0 bits 1 and 2):
  // without that, AVX2 instructions fault.
  uint32_t capability[6] = {};
  char vendorId[16] = {};
  char modelName[64] = {};
  int32_t cacheSizeKb = 0;
  int32_t fdivBug = 0;
  int32_t f00fBug = 0;
  int32_t comaBug = 0;
};

// Vendor codes.
inline constexpr uint8_t kCpuVendorIntel = 0;
inline constexpr uint8_t kCpuVendorCyrix = 1;
inline constexpr uint8_t kCpuVendorAmd = 2;
inline constexpr uint8_t kCpuVendorUmc = 3;
inline constexpr uint8_t kCpuVendorNexGen = 4;
inline constexpr uint8_t kCpuVendorCentaur = 5;
inline constexpr uint8_t kCpuVendorRise = 6;
inline constexpr uint8_t kCpuVendorTransmeta = 7;
inline constexpr uint8_t kCpuVendorUnknown = 255;

// True when feature bit n is set in the capability words.
inline bool CpuHasFeature(const CpuInfo& info, int bit) {
  return bit >= 0 && bit < 192 && ((info.capability[bit / 32] >> (bit % 32)) & 1u) != 0;
}

// Where the identification reads the processor from. Tests feed tables of leaves.
class CpuidSource {
 public:
  virtual ~CpuidSource() = default;
  // Whether the CPUID instruction exists (bit 21 of the flags register can be changed).
  virtual bool HasCpuid() = 0;
  // Without CPUID: whether bit 18 of the flags register can be changed (a 486 rather than a 386).
  virtual bool CanSetAlignmentCheck() = 0;
  // regs = EAX, EBX, ECX, EDX of the leaf (sub-leaf 0).
  virtual void Query(uint32_t leaf, uint32_t regs[4]) = 0;
  // XCR0, the register states the operating system saves (XGETBV 0). Read only when leaf 1 reports
  // OSXSAVE; a source that does not know answers 0 (no vector state beyond SSE saved).
  virtual uint64_t EnabledStates() { return 0; }
};

// The processor this program runs on; on a processor without CPUID (not x86) it reports none.
CpuidSource& HostCpuidSource();

// Fills info from the host processor. info holds the caller's preset values (the defaults above).
void DetectCpu(CpuInfo* info);
// The same from any source.
void DetectCpuFrom(CpuInfo* info, CpuidSource& source);
