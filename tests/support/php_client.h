// A client of the web command port: connects to host:port, sends one request in one write, reads the
// reply until the server closes the connection, and returns it (text, or the bytes of a picture).
// PhpRequest ends the request with a line end (unless it has one), as a terminal does, so that the
// server acts on it at once; PhpConnectAndSend sends the bytes as given, as the web page's scripts do
// (a request without a line end is whole once the client has been quiet for a moment).
#pragma once

#include <optional>
#include <string>

// Retries the connection for up to connectWaitMs while nothing listens yet. Null when no connection
// could be made or the reply did not end within replyWaitMs.
std::optional<std::string> PhpRequest(const std::string& host, int port, const std::string& request,
                                      int connectWaitMs = 5000, int replyWaitMs = 10000);
// Reads the reply on a connection until the server closes it (at most replyWaitMs) and closes the
// socket; null when it did not end in time.
std::optional<std::string> PhpReadReply(int socket, int replyWaitMs = 10000);
// Connects and sends, but neither reads nor closes: the returned socket is the caller's (close it).
// -1 when no connection could be made.
int PhpConnectAndSend(const std::string& host, int port, const std::string& request, int connectWaitMs = 5000);
// A TCP port on 127.0.0.1 that was free a moment ago.
int PhpFreePort();
