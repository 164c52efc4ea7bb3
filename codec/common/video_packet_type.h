// The packet types of the coded video stream: which types carry a picture or one slice of it, whether
// its chroma is 4:2:2, and the slice count and index a type names. The sender picks the type of every
// packet it sends by these rules and a receiver (tools/zprdecode) reads them back the same way.
#pragma once

// True when type is a video packet type: 50 (4:2:0) and 51 (4:2:2) for a whole picture; 64..71 for
// four slices, 72..75 for two and 80..95 for eight, the upper half of each range 4:2:2. The outputs
// that are not null receive the chroma form, the slice count (1 for a whole picture) and the slice's
// index; nothing is written for another type.
bool DecodeVideoPacketType(int type, bool* is422, int* sliceCount, int* sliceIndex);
