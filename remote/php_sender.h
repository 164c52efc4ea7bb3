// The web command server: one listening TCP socket on the command port and one thread that accepts a
// connection, reads one request, answers it and closes the connection. A request beginning with
// "getbmp" is answered with the preview picture; any other goes to the virtual OnMessage.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>

class CPHPSender {
 public:
  // Largest request kept; longer data is cut (the buffer holds one more byte for the terminator).
  static constexpr int kMaxRequest = 2047;
  static constexpr int kConnectWaitMs = 1000;
  static constexpr int kDataWaitMs = 3000;
  static constexpr int kReopenDelayMs = 2000;
  // A port that stays taken is reported at the first failed attempt and then every this many attempts.
  static constexpr int kOpenFailuresLogged = 30;
  static constexpr int kSendTimeoutMs = 5000;

  // The listening address is read from "PHPListenAddress" (default "127.0.0.1").
  explicit CPHPSender(int port);
  virtual ~CPHPSender();
  CPHPSender(const CPHPSender&) = delete;
  CPHPSender& operator=(const CPHPSender&) = delete;

  // Non-zero when the reply text is to be sent.
  virtual int OnMessage(const char* request) = 0;

  int Port() const { return port_; }
  bool Running() const { return threadId_.load() != 0; }
  const std::string& ReplyText() const { return reply_; }

 protected:
  // Starts the server thread; the derived constructor calls it once the object is complete.
  void StartThread();
  // Stops and joins the thread; the derived destructor calls it before its own parts go.
  void StopThread();

  std::string reply_;

 private:
  void ThreadFunc();
  int OpenListenSocket(int delayMs);
  int WaitForConnection();
  int AcceptRequest(char* buffer, int* connection);
  // Sends all bytes with a time-out; false when the connection broke or the time ran out.
  bool SendAll(int connection, const void* data, size_t size);
  void SendReply(int connection);
  // Ends the reply and closes the connection.
  void CloseConnection(int connection);
  // Sleeps up to ms, ending early when the stop flag is set.
  void StopAwareSleep(int ms);

  std::thread thread_;
  std::atomic<uint32_t> threadId_{0};
  std::atomic<int> stop_{0};
  int port_;
  std::string address_;
  std::atomic<int> listenSocket_{-1};
  int openFailures_ = 0;  // attempts since the socket last opened (server thread)
};
