// The folder the capture devices are listed from and watched in: /dev, unless a test set another
// (SetDeviceFolderForTest in platform/test_access.h).
#pragma once

#include <string>

std::string MediaDeviceFolder();
