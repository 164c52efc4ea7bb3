/*
 * Keeps one process-wide folder path behind a mutex; setting null restores /dev, and readers get
 * their own copy.
 */
#include "platform/media_device_folder.h"

#include <mutex>

#include "platform/test_access.h"

namespace {
std::mutex gFolderLock;
std::string gFolder = "/dev";
}  // namespace

void SetDeviceFolderForTest(const char* folder) {
  std::lock_guard<std::mutex> g(gFolderLock);
  gFolder = folder ? folder : "/dev";
}

std::string MediaDeviceFolder() {
  std::lock_guard<std::mutex> g(gFolderLock);
  return gFolder;
}
