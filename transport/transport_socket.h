// The sockets of the IP transports: IPv4, closed on exec, lingering 0 (a close drops what is unsent at
// once, so a restart never waits on a stalled peer) and with the address reusable, so a restart can
// bind the same local port again at once.
#pragma once

// Returns the socket (never descriptor 0, which the transport globals use for "none"), or -1.
int OpenTransportSocket(int type);
