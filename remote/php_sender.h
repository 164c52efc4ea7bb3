// The web command server: one listening TCP socket on the command port and one thread that serves
// every connection: it reads one request per connection, answers it and closes the connection. A
// request beginning with "getbmp" is answered with the preview picture; any other goes to the virtual
// OnMessage, the one entry through which requests are processed.
//
// The thread waits on all its connections at once, so a client that connects and sends nothing, or
// reads its reply slowly, never holds up another: each connection has its own time limits (3 s for
// its request, 5 s for its reply). Requests are processed one at a time, in the order they arrive. At
// most kMaxClients connections are kept; a new one beyond that replaces the oldest that has not sent
// its request yet.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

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
  static constexpr size_t kMaxClients = 64;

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
  struct Client {
    int fd = -1;
    uint64_t deadline = 0;  // ms on the steady clock
    bool replying = false;  // the request is answered; out holds what is left to send
    std::string out;
    size_t sent = 0;
  };

  void ThreadFunc();
  int OpenListenSocket(int delayMs);
  // Accepts the waiting connections, making room beyond kMaxClients.
  void AcceptClients(uint64_t now);
  // Reads the client's request and answers it; false when the connection is to be closed.
  bool ServeRequest(Client& client, uint64_t now);
  // Sends what the socket takes; false when the reply is complete or the connection broke.
  bool SendSome(Client& client);
  void Drop(size_t index, bool replied);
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
  std::vector<Client> clients_;  // the server thread's only
};
