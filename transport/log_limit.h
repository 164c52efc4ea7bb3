// Rate limit of the transport's log lines that a peer or a faulty caller could otherwise repeat
// thousands of times a second (resend requests, back-channel floods, refused payloads): each kind of
// line, named by its key, is written at most once a second. The limit is the program's log's, not an
// opening's: it runs on over the openings, so that a restart does not let every kind of line through
// again (a decoder that floods the back channel keeps flooding across restarts).
#pragma once

// True when a line of this kind may be written now.
bool TransportLogAllowed(const char* key);
