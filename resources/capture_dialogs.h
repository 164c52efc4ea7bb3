// The capture layer's dialog templates: 601 "Set File Size".
#pragma once

void RegisterCaptureDialogs();
