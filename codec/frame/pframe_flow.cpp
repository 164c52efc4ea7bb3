#include "codec/frame/pframe_flow.h"

#include <cmath>

#include "codec/frame/codec_context.h"

int32_t SideInformationShare(const CODEC_CONTEXT* ctx, int64_t bytes) {
  if (ctx->kbps <= 0) return 0;  // no target: no share of it to measure (and no division by zero)
  const double rate = std::floor(static_cast<double>(bytes) * 8.0 * ctx->fps / 1024.0 + 0.5);
  if (!(rate < 2147483647.0)) return INT32_MAX;
  return static_cast<int32_t>(static_cast<int64_t>(rate) * 100 / ctx->kbps);
}
