// Whole-picture checkers of the conversion variants: every variant of an input conversion entry runs on
// noise pictures of the sizes below (SD, HD, small and odd sizes, planes larger than the source), with
// aligned and misaligned buffers, and its planes are compared with the plain version's (a variant that
// computes the same) or with a scalar model of its own rule (a variant that differs by design); canary
// bytes around every plane and row must stay untouched. Each check returns an empty text when it
// passes, else what differed; the kernel-check harness runs them through the slots' checkers
// (kernel_check_picture.cpp).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace pictest {

struct CheckSize {
  int32_t srcWidth, srcHeight, planeWidth, planeHeight;
};

struct ConversionCheck {
  std::string name;  // entry and level
  int slot;          // the entry's slot in the kernel table
  const void* variant;
  // Runs the variant and its reference on one size, with the source and the planes offset by
  // `misalign` bytes from 64-byte boundaries.
  std::function<std::string(const CheckSize& size, size_t misalign)> run;
  std::vector<CheckSize> sizes;
};

// The sizes of the capture-form checks.
const std::vector<CheckSize>& CaptureCheckSizes();

// Every conversion variant of this build, with its reference and sizes.
std::vector<ConversionCheck> PictureConversionChecks();

// The checks of the output conversions' variants (part of PictureConversionChecks).
std::vector<ConversionCheck> OutputConversionChecks();

// Runs a check on all its sizes, aligned and misaligned; the failures, empty when it passes.
std::vector<std::string> RunConversionCheck(const ConversionCheck& check);

// Runs the check of the variant `variant` of the slot; false when there is no such check.
bool RunConversionCheckOf(int slot, const void* variant, std::vector<std::string>* failures);

}  // namespace pictest
