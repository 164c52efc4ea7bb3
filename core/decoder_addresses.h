// The decoder addresses the settings offer by default.
#pragma once

// The decoder address of GetMonitorIP when the setting is absent.
inline constexpr char kDefaultMonitorIP[] = "192.168.1.100";
// The fixed LAN addresses of the first and second decoder: the defaults the front panel's editor, its
// TARGET IP entry, the presets and the web commands offer. The decoder address itself (GetDecoderIP)
// keeps its loopback default.
inline constexpr char kLanDecoderIP1[] = "192.168.1.101";
inline constexpr char kLanDecoderIP2[] = "192.168.1.102";
