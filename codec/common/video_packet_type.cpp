/*
 * Maps a packet type to chroma form, slice count and slice index by range checks, writing the
 * outputs only after a match.
 */
#include "codec/common/video_packet_type.h"

bool DecodeVideoPacketType(int type, bool* is422, int* sliceCount, int* sliceIndex) {
  bool b422 = false;
  int count = 1, index = 0;
  if (type == 50 || type == 51) {
    b422 = type == 51;
  } else if (type >= 64 && type <= 71) {
    b422 = type >= 68;
    count = 4;
    // Both halves start at multiples of 4, so type 70 gives index 2 in 4:2:2.
    index = type & 3;
  } else if (type >= 72 && type <= 75) {
    b422 = type >= 74;
    count = 2;
    index = type & 1;
  } else if (type >= 80 && type <= 95) {
    b422 = type >= 88;
    count = 8;
    index = type & 7;
  } else {
    return false;
  }
  if (is422) *is422 = b422;
  if (sliceCount) *sliceCount = count;
  if (sliceIndex) *sliceIndex = index;
  return true;
}
