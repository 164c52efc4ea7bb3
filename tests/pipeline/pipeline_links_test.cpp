// The pipeline's calls upwards: harmless defaults until their owners install them.
#include <gtest/gtest.h>

#include <string>

#include "pipeline/pipeline_links.h"

namespace {

int FortyTwo() { return 42; }
const char* Format() { return "1080i 59.94"; }

TEST(PipelineLinks, DefaultsAndInstalledCalls) {
  EXPECT_EQ(GetCpuUsage(), 0);
  EXPECT_EQ(std::string(AJA_CheckFormatChange()), "Unavailable");
  SetCpuUsageSource(FortyTwo);
  SetFormatChangeSource(Format);
  EXPECT_EQ(GetCpuUsage(), 42);
  EXPECT_EQ(std::string(AJA_CheckFormatChange()), "1080i 59.94");
  SetCpuUsageSource(nullptr);
  SetFormatChangeSource(nullptr);
  EXPECT_EQ(GetCpuUsage(), 0);
  EXPECT_EQ(std::string(AJA_CheckFormatChange()), "Unavailable");
}

}  // namespace
