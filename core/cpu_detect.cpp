/*
 * Identifies the processor and fills a CpuInfo with its vendor, family, model, feature words,
 * cache size and name. CPUID answers come through a CpuidSource, so the same decoding runs on the
 * host's registers or on supplied ones. DetectCpuFrom resets the record, reads the basic, extended
 * and 0x8086 leaf ranges, then calls VendorStep, which corrects feature bits and may set the cache
 * size and name. That step must follow the reads, because it edits values they store. The model
 * table is consulted last, and only while the name is still empty.
 */
#include "core/cpu_detect.h"

#include <cstdio>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace {

#if defined(__x86_64__) || defined(__i386__)
class HostSource final : public CpuidSource {
 public:
  bool HasCpuid() override {
#if defined(__x86_64__)
    return true;  // every 64-bit x86 processor has CPUID
#else
    // Bit 21 of EFLAGS, the ID flag, can be changed only where CPUID exists.
    return ToggleFlag(0x200000u);
#endif
  }
  bool CanSetAlignmentCheck() override {
#if defined(__x86_64__)
    return true;
#else
    // Bit 18, the AC flag, came with the 486; a 386 cannot change it.
    return ToggleFlag(0x40000u);
#endif
  }
  // Returns EAX, EBX, ECX and EDX in regs[0] to regs[3], the order the decoding relies on.
  // Sub-leaf 0 is passed explicitly because leaf 7 takes ECX as an input.
  void Query(uint32_t leaf, uint32_t regs[4]) override {
    unsigned a = 0, b = 0, c = 0, d = 0;
    __cpuid_count(leaf, 0, a, b, c, d);
    regs[0] = a;
    regs[1] = b;
    regs[2] = c;
    regs[3] = d;
  }
  // Reads XCR0 (ECX = 0). XGETBV faults unless the system has enabled OSXSAVE, so a caller must
  // test that bit first.
  uint64_t EnabledStates() override {
    uint32_t lo = 0, hi = 0;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    return (static_cast<uint64_t>(hi) << 32) | lo;
  }

 private:
#if defined(__i386__)
  // Whether the given bit of EFLAGS can be flipped.
  static bool ToggleFlag(uint32_t mask) {
    uint32_t before, after;
    // Saves the flags, flips the masked bit, reads the flags back, then restores the saved copy.
    // Where the processor lacks the flag, the bit does not change and the two values agree.
    __asm__ volatile(
        "pushfl\n\tpopl %0\n\tmovl %0, %1\n\txorl %2, %1\n\tpushl %1\n\tpopfl\n\t"
        "pushfl\n\tpopl %1\n\tpushl %0\n\tpopfl\n\t"
        : "=&r"(before), "=&r"(after)
        : "ir"(mask));
    return ((before ^ after) & mask) != 0;
  }
#endif
};
#else
// Not an x86 processor: no CPUID, so no features.
class HostSource final : public CpuidSource {
 public:
  bool HasCpuid() override { return false; }
  bool CanSetAlignmentCheck() override { return false; }
  void Query(uint32_t, uint32_t regs[4]) override { regs[0] = regs[1] = regs[2] = regs[3] = 0; }
};
#endif

// The text must match all 12 characters of the CPUID vendor string, so the UMC entry needs its
// trailing blank.
struct VendorName {
  const char* text;
  uint8_t code;
};

// Compared in this order.
constexpr VendorName kVendors[] = {
    {"GenuineIntel", kCpuVendorIntel},    {"AuthenticAMD", kCpuVendorAmd},
    {"CyrixInstead", kCpuVendorCyrix},    {"UMC UMC UMC ", kCpuVendorUmc},
    {"CentaurHauls", kCpuVendorCentaur},  {"NexGenDriven", kCpuVendorNexGen},
    {"RiseRiseRise", kCpuVendorRise},     {"GenuineTMx86", kCpuVendorTransmeta},
    {"TransmetaCPU", kCpuVendorTransmeta},
};

// One row for a vendor and family, indexed by the 4-bit model number. A null entry means no name
// is known, and the caller then falls back to a numeric one.
struct ModelNames {
  uint8_t vendor;
  uint8_t family;
  const char* names[16];
};

constexpr ModelNames kModelNames[] = {
    {kCpuVendorIntel, 4,
     {"486 DX-25/33", "486 DX-50", "486 SX", "486 DX/2", "486 SL", "486 SX/2", nullptr, "486 DX/2-WB",
      "486 DX/4", "486 DX/4-WB", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}},
    {kCpuVendorIntel, 5,
     {"Pentium 60/66 A-step", "Pentium 60/66", "Pentium 75 - 200", "OverDrive PODP5V83", "Pentium MMX",
      nullptr, nullptr, "Mobile Pentium 75 - 200", "Mobile Pentium MMX", nullptr, nullptr, nullptr,
      nullptr, nullptr, nullptr, nullptr}},
    {kCpuVendorIntel, 6,
     {"Pentium Pro A-step", "Pentium Pro", nullptr, "Pentium II (Klamath)", nullptr,
      "Pentium II (Deschutes)", "Mobile Pentium II", "Pentium III (Katmai)", "Pentium III (Coppermine)",
      nullptr, "Pentium III (Cascades)", nullptr, nullptr, nullptr, nullptr, nullptr}},
    {kCpuVendorAmd, 4,
     {nullptr, nullptr, nullptr, "486 DX/2", nullptr, nullptr, nullptr, "486 DX/2-WB", "486 DX/4",
      "486 DX/4-WB", nullptr, nullptr, nullptr, nullptr, "Am5x86-WT", "Am5x86-WB"}},
    {kCpuVendorAmd, 5,
     {"K5/SSA5", "K5", "K5", "K5", nullptr, nullptr, "K6", "K6", "K6-2", "K6-3", nullptr, nullptr, nullptr,
      nullptr, nullptr, nullptr}},
    {kCpuVendorAmd, 6,
     {"Athlon", "Athlon", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
      nullptr, nullptr, nullptr, nullptr, nullptr}},
    {kCpuVendorUmc, 4,
     {nullptr, "U5D", "U5S", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
      nullptr, nullptr, nullptr, nullptr, nullptr}},
    {kCpuVendorNexGen, 5,
     {"Nx586", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
      nullptr, nullptr, nullptr, nullptr, nullptr}},
    {kCpuVendorRise, 5,
     {"iDragon", nullptr, "iDragon", nullptr, nullptr, nullptr, nullptr, nullptr, "iDragon II",
      "iDragon II", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}},
};

// Replaces the whole name; a text too long for the field is cut and still terminated.
void SetName(CpuInfo* info, const char* text) {
  std::snprintf(info->modelName, sizeof(info->modelName), "%s", text);
}

// Leaves 0x80000002..4: 48 bytes of brand text, leading blanks removed.
void ReadBrandText(CpuInfo* info, CpuidSource& source) {
  // One byte more than the 48 bytes of text, so that the blank skipping and strlen below always
  // meet a terminator.
  char text[49] = {};
  for (uint32_t i = 0; i < 3; ++i) {
    uint32_t regs[4];
    source.Query(0x80000002u + i, regs);
    std::memcpy(text + 16 * i, regs, 16);
  }
  text[48] = '\0';
  const char* p = text;
  while (*p == ' ') ++p;
  // The copy below brings no terminator; this fill supplies it, so modelName must hold at least 49
  // bytes.
  std::memset(info->modelName, 0, sizeof(info->modelName));
  std::memcpy(info->modelName, p, std::strlen(p));
}

// Totals in KB, summed over the descriptors; zero means none was reported.
struct CacheSizes {
  int l1i = 0;
  int l1d = 0;
  int l2 = 0;
  int l3 = 0;
};

// Adds one descriptor byte to the totals. The high digit selects the cache and the low digit the
// size, so 0x82 adds 128 << 1 = 256 KB to l2. A zero byte adds nothing, which lets the caller
// blank out bytes by clearing them.
void AddDescriptor(CacheSizes* c, uint8_t descriptor, int family) {
  const int h = descriptor >> 4;
  const int l = descriptor & 15;
  switch (h) {
    case 0:
      if (l == 6) c->l1i += 8;
      else if (l == 8) c->l1i += 16;
      else if (l == 10) c->l1d += 8;
      else if (l == 12) c->l1d += 16;
      break;
    case 2:
      // This group grows linearly, not by doubling: 0x23 adds (3 - 1) * 512 = 1024 KB.
      if (l != 0) c->l3 += (l - 1) * 512;
      break;
    case 4:
      // Above family 6 these codes count as L3 instead of L2: 0x43 adds 128 << 2 = 512 KB to l3
      // there, but to l2 on family 6 and below.
      if (family > 6 && l != 0) {
        c->l3 += 128 << (l - 1);
        break;
      }
      if (l != 0) c->l2 += 128 << (l - 1);  // as h 8
      break;
    case 6:
      if (l > 5) c->l1d += 8 << (l - 6);
      break;
    case 7:
      // The low digit splits this group: 0x7A adds 64 << 2 = 256 KB to l2, 0x70 adds 12 KB to l1i,
      // and 0x72 adds 16 << 1 = 32 KB to l1i.
      if (l >= 8) c->l2 += 64 << (l - 8);
      else if (l == 0) c->l1i += 12;
      else c->l1i += 16 << (l - 1);
      break;
    case 8:
      if (l != 0) c->l2 += 128 << (l - 1);
      break;
    default:
      break;
  }
}

// Intel leaf 2 descriptors. The low byte of EAX is the number of calls; it is not a descriptor.
CacheSizes ReadIntelCaches(CpuInfo* info, CpuidSource& source) {
  CacheSizes c;
  uint32_t regs[4];
  source.Query(2, regs);
  const int calls = static_cast<int>(regs[0] & 0xFFu);
  for (int call = 0; call < calls; ++call) {
    // The first answer is already in regs, so only the later passes query again.
    if (call > 0) source.Query(2, regs);
    for (int r = 0; r < 4; ++r) {
      // A set top bit means the register holds no valid descriptors; clearing it turns its four
      // bytes into null descriptors.
      if (regs[r] & 0x80000000u) regs[r] = 0;
    }
    uint8_t bytes[16];
    std::memcpy(bytes, regs, 16);
    // Starts at 1 because byte 0 is the low byte of EAX, the call count.
    for (int b = 1; b < 16; ++b) AddDescriptor(&c, bytes[b], info->family);
  }
  return c;
}

void IntelStep(CpuInfo* info, CpuidSource& source) {
  if (info->family == 5) {
    info->f00fBug = 1;
    std::printf("Intel Pentium with F0 0F bug - workaround enabled.\n");
  } else {
    info->f00fBug = 0;
  }
  CacheSizes c;
  if (info->cpuidLevel > 1) {
    c = ReadIntelCaches(info, source);
    if (c.l1i != 0 || c.l1d != 0) std::printf("\nCPU: L1 I cache: %dK, L1 D cache: %dK", c.l1i, c.l1d);
    if (c.l2 != 0) std::printf("\nCPU: L2 cache: %dK", c.l2);
    if (c.l3 != 0) std::printf("\nCPU: L3 cache: %dK", c.l3);
    // L2 takes precedence and the L1 sum stands in when there is none; L3 is printed but not
    // stored.
    info->cacheSizeKb = c.l2 != 0 ? c.l2 : c.l1i + c.l1d;
  }
  if (info->family == 6) {
    // Bit 11 announces SYSENTER/SYSEXIT. Early Pentium Pro parts report it without usable support,
    // so it is cleared for these models and steppings.
    if (info->model < 3 && info->stepping < 3) info->capability[0] &= ~(1u << 11);
    // These models were sold under several names that differ by L2 size, so the name waits for the
    // cache totals. Setting it here also keeps the model table from being used.
    if (info->model == 5 && c.l2 == 0) SetName(info, "Celeron (Covington)");
    else if (info->model == 5 && c.l2 == 256) SetName(info, "Mobile Pentium II (Dixon)");
    else if (info->model == 6 && c.l2 == 128) SetName(info, "Celeron (Mendocino)");
    else if (info->model == 8 && c.l2 == 128) SetName(info, "Celeron (Coppermine)");
  }
  std::printf("\n");
}

void AmdCacheStep(CpuInfo* info, CpuidSource& source, uint32_t highestExtended) {
  uint32_t regs[4];
  if (highestExtended >= 0x80000005u) {
    source.Query(0x80000005u, regs);
    // Size in KB is the top byte and line size the bottom one: 0x40020140 reads as 64 KB with
    // 64-byte lines. ECX describes the data cache, EDX the instruction cache.
    const int dSize = static_cast<int>(regs[2] >> 24), dLine = static_cast<int>(regs[2] & 0xFFu);
    const int iSize = static_cast<int>(regs[3] >> 24), iLine = static_cast<int>(regs[3] & 0xFFu);
    std::printf("CPU: L1 I Cache: %dK (%d bytes/line), D cache %dK (%d bytes/line)\n", iSize, iLine, dSize,
                dLine);
    info->cacheSizeKb = iSize + dSize;
  }
  if (highestExtended >= 0x80000006u) {
    source.Query(0x80000006u, regs);
    int l2 = static_cast<int>(regs[2] >> 16);
    // These Athlon-family steppings get a fixed L2 size in place of the reported one.
    if (info->family == 6 && info->model == 3 && info->stepping == 0) l2 = 64;
    if (info->family == 6 && info->model == 4 && (info->stepping == 0 || info->stepping == 1)) l2 = 256;
    // A nonzero L2 size replaces the L1 sum stored above; with zero, that sum stays.
    if (l2 != 0) {
      info->cacheSizeKb = l2;
      std::printf("CPU: L2 Cache: %dK (%d bytes/line)\n", l2, static_cast<int>(regs[2] & 0xFFu));
    }
  }
}

void AmdStep(CpuInfo* info, CpuidSource& source, uint32_t highestExtended) {
  // Bit 31 of this word was a nonstandard 3DNow! mark on AMD parts; the standard one is in the
  // extended features, capability[1].
  info->capability[0] &= ~(1u << 31);
  if (highestExtended >= 0x80000004u) ReadBrandText(info, source);
  if (info->family == 5) {
    if (info->model == 0) {
      // Model 0 of the K5 reports global pages in bit 9, which elsewhere means APIC, so the flag
      // is moved to its usual place, bit 13.
      info->capability[0] &= ~(1u << 9);
      info->capability[0] |= 1u << 13;
    }
    if (info->model == 6 && info->stepping == 1) std::printf("AMD K6 stepping B detected - ");
    if ((info->model == 8 && info->stepping >= 8) || info->model == 9 || info->model == 13) {
      // Word 3 takes no CPUID register; this bit is derived from the model and stepping alone.
      info->capability[3] |= 1u << 1;
    }
  }
  AmdCacheStep(info, source, highestExtended);
}

void VendorStep(CpuInfo* info, CpuidSource& source, bool hasCpuid, uint32_t highestExtended) {
  switch (info->vendor) {
    case kCpuVendorIntel:
      IntelStep(info, source);
      break;
    case kCpuVendorAmd:
      AmdStep(info, source, highestExtended);
      break;
    case kCpuVendorCyrix:
      std::printf("\nCyrix currently not supported");
      break;
    case kCpuVendorNexGen:
      info->cacheSizeKb = 256;
      break;
    case kCpuVendorCentaur:
      std::printf("\nCentaur currently not supported");
      break;
    case kCpuVendorRise:
      std::printf("\nCPU: Rise iDragon");
      if (info->model > 2) std::printf(" II");
      std::printf("  currently not supported");
      break;
    case kCpuVendorTransmeta:
      std::printf("\nTransmeta currently not supported");
      break;
    default:  // UMC and any other vendor
      // Without CPUID the vendor stays unknown, so such processors arrive here and are named by
      // the family found from the flag test.
      if (!hasCpuid) {
        if (info->family == 4) SetName(info, "486");
        else if (info->family == 3) SetName(info, "386");
      }
      break;
  }
}

const char* LookUpModelName(uint8_t vendor, uint8_t family, uint8_t model) {
  // Keeps the index inside the 16 entries of a row.
  if (model > 15) return nullptr;
  for (const ModelNames& row : kModelNames) {
    if (row.vendor == vendor && row.family == family) return row.names[model];
  }
  return nullptr;
}

}  // namespace

CpuidSource& HostCpuidSource() {
  static HostSource source;
  return source;
}

void DetectCpu(CpuInfo* info) { DetectCpuFrom(info, HostCpuidSource()); }

// Every field the decoding depends on is reset first, so a record can be reused. A cpuidLevel of
// -1 means no CPUID, and a cacheSizeKb of -1 means no size was found.
void DetectCpuFrom(CpuInfo* info, CpuidSource& source) {
  info->vendor = kCpuVendorUnknown;
  info->model = 0;
  info->stepping = 0;
  info->cpuidLevel = -1;
  info->cacheSizeKb = -1;
  for (uint32_t& word : info->capability) word = 0;
  std::memset(info->vendorId, 0, sizeof(info->vendorId));
  std::memset(info->modelName, 0, sizeof(info->modelName));

  const bool hasCpuid = source.HasCpuid();
  uint32_t highestExtended = 0;
  if (!hasCpuid) {
    // A processor without CPUID is told apart only by the AC flag: 486 if it can be set, else 386.
    info->family = source.CanSetAlignmentCheck() ? 4 : 3;
  } else {
    uint32_t regs[4];
    source.Query(0, regs);
    info->cpuidLevel = static_cast<int32_t>(regs[0]);
    // The vendor string is spread over EBX, EDX, ECX in that order: "Genu", "ineI", "ntel".
    std::memcpy(info->vendorId, &regs[1], 4);
    std::memcpy(info->vendorId + 4, &regs[3], 4);
    std::memcpy(info->vendorId + 8, &regs[2], 4);
    info->vendorId[12] = '\0';
    for (const VendorName& v : kVendors) {
      if (std::strcmp(info->vendorId, v.text) == 0) {
        info->vendor = v.code;
        break;
      }
    }

    if (info->cpuidLevel > 0) {
      source.Query(1, regs);
      // Only the 4-bit base fields are taken: EAX 0x000306A9 gives family 6, model 10, stepping 9.
      // The extended family and model fields are not added.
      info->family = static_cast<uint8_t>((regs[0] >> 8) & 15u);
      info->model = static_cast<uint8_t>((regs[0] >> 4) & 15u);
      info->stepping = static_cast<uint8_t>(regs[0] & 15u);
      info->capability[0] = regs[3];
      info->capability[4] = regs[2];
      const bool osSavesState = ((regs[2] >> 27) & 1u) != 0;
      // Leaf 7 is read only when the processor lists it; past the highest leaf, CPUID can return
      // another leaf's data.
      if (info->cpuidLevel >= 7) {
        uint32_t structured[4];
        source.Query(7, structured);
        info->capability[5] = structured[1];
        // XCR0 bit 1 (SSE state) and bit 2 (AVX state): both must be saved for YMM code to be safe.
        const bool ymmSaved = osSavesState && (source.EnabledStates() & 6u) == 6u;  // read only with OSXSAVE
        // Bit 5 is AVX2. It is withdrawn when the system does not save the YMM registers, so a
        // reader of this word needs no check of its own.
        if (!ymmSaved) info->capability[5] &= ~(1u << 5);
      }
    } else {
      // CPUID exists but offers no leaf 1, so family 4 is assumed and model and stepping stay 0.
      info->family = 4;
    }

    source.Query(0x80000000u, regs);
    // A processor without extended leaves may answer with unrelated data, so the upper half must
    // echo the range. Otherwise highestExtended stays 0 and the AMD step skips its extended reads.
    if ((regs[0] & 0xFFFF0000u) == 0x80000000u && regs[0] >= 0x80000001u) {
      highestExtended = regs[0];
      uint32_t ext[4];
      source.Query(0x80000001u, ext);
      info->capability[1] = ext[3];
      if (regs[0] >= 0x80000004u) ReadBrandText(info, source);
    }

    source.Query(0x80860000u, regs);
    // The same echo test guards the Transmeta leaf range.
    if ((regs[0] & 0xFFFF0000u) == 0x80860000u && regs[0] >= 0x80860001u) {
      uint32_t ext[4];
      source.Query(0x80860001u, ext);
      info->capability[2] = ext[3];
    }
  }

  VendorStep(info, source, hasCpuid, highestExtended);

  if (info->modelName[0] == '\0') {
    const char* name = LookUpModelName(info->vendor, info->family, info->model);
    if (name != nullptr) {
      SetName(info, name);
    } else {
      // The last resort shows vendor code and model in hex, so model 10 ends in "/0a".
      std::snprintf(info->modelName, sizeof(info->modelName), "%02x/%02x", info->vendor, info->model);
    }
  }
}
