// V4L2 cameras and capture cards as video capture devices: every capture device of the device folder,
// named by its card, with display name "v4l2:\" and its bus; formats UYVY, YUY2 (YUYV), YV12 (YVU420),
// I420 (YUV420) and RGB24 (BGR24, turned bottom-up); the frame rate set through VIDIOC_S_PARM; mmap
// streaming with the buffers' time stamps mapped to the graph's clock and sequence gaps counted as
// dropped frames; a property page of the device's controls. The kernel is reached through libv4l2
// behind a thin shim that tests replace with a simulated device.
#pragma once

#include <poll.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/media_filter.h"

struct V4l2Shim {
  int (*open)(const char* path, int flags);
  int (*close)(int fd);
  int (*ioctl)(int fd, unsigned long request, void* arg);
  void* (*mmap)(void* start, size_t length, int prot, int flags, int fd, int64_t offset);
  int (*munmap)(void* start, size_t length);
  int (*poll)(struct pollfd* fds, nfds_t count, int timeoutMs);
};
const V4l2Shim& RealV4l2Shim();

struct V4l2Device {
  std::string path;          // "/dev/video0"
  std::string friendlyName;  // the card
  std::string displayName;   // "v4l2:\" + bus_info
};
// The capture devices of the device folder (MediaDeviceFolder), in name order.
std::vector<V4l2Device> ListV4l2CaptureDevices();
// Opens the device; null when it cannot be opened or does not capture, with *fault (when given)
// saying why ("/dev/video0: Permission denied").
IBaseFilter* CreateV4l2CaptureFilter(const std::string& path, std::string* fault = nullptr);
