// Rate control and frame compression are not built yet. Until they are, an instance codes nothing: the
// compression reports that the frame cannot be coded (0 bytes), as it does for any frame it cannot
// code. The files that build these stages replace the definitions below (delete this file then).
#include "codec/frame/codec_stages.h"

int32_t CodecRateControl(CODEC_CONTEXT*, int32_t) { return 0; }

int32_t CodecCompressFrame(CODEC_CONTEXT*, uint8_t*, int32_t) { return 0; }
