// Rate limit of the transport's log lines that a peer or a faulty caller could otherwise repeat
// thousands of times a second (resend requests, back-channel floods, refused payloads): each kind of
// line, named by its key, is written at most once a second.
#pragma once

// True when a line of this kind may be written now.
bool TransportLogAllowed(const char* key);
