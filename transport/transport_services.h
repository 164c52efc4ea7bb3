// What the shell, front panel, web interface, control panel and bandwidth negotiation read of the
// stream transport, under the names they use. Each name is the transport's own value: declared here
// (the MPUDP status line), or by the header that owns it (net_layer.h, sender.h, sender_state.h,
// ip_transport.h, asi_output.h, mpudp_link.h). The bandwidth negotiation's state is core/negotiation_state.h.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "transport/asi_output.h"
#include "transport/ip_transport.h"
#include "transport/mpudp_link.h"
#include "transport/net_layer.h"
#include "transport/sender.h"
#include "transport/sender_state.h"

// What waits in the open session's send ring: Net_Layer_WaitingPackets, Net_Layer_WaitingBytes
// (transport/net_layer_state.h).

// The MPUDP send function's status line "Q(%d,%d),FR(%d) HQ(%d),%s LE~%d" of the open MPUDP opening;
// empty while another transport (or none) is open. The send function rewrites it with every packet. The
// web command interface shows the network status text of every transport instead (gNetStatusText,
// transport/net_status.h), which the send function writes with the same line.
inline constexpr size_t kMpudpStatusTextSize = 256;
void GetMpudpStatusText(char* out, size_t size);
