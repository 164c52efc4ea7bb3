// The web command server: one listening TCP socket on the command port and one thread that serves
// every connection: it reads one request per connection, answers it and closes the connection. A
// request beginning with "getbmp" is answered with the preview picture; any other goes to the virtual
// OnMessage, the one entry through which requests are processed.
//
// A request is acted on only once it is whole, however the network cut it into segments: it ends at
// its first line end (LF, CR or CRLF, which is not part of it), when the client shuts its sending side
// down, or, for a client that sends neither (the web page's scripts write the request in one piece and
// wait for the reply), once kRequestQuietMs pass without a further byte. A request beginning with
// "getbmp" is whole at once: nothing that follows changes its answer. A request still not whole
// kDataWaitMs after the connection came is refused with a reply that says so; one longer than
// kMaxRequest bytes is refused as it passes the limit (the rest is not read).
//
// The thread waits on all its connections at once, so a client that connects and sends nothing, or
// reads its reply slowly, never holds up another: each connection has its own time limits (3 s for
// its request, 5 s for its reply). Requests are processed one at a time, in the order they become
// whole. At most kMaxClients connections are kept; a new one beyond that replaces the oldest that has
// not sent its request yet.
//
// A request that waits for the preview's next paint (the picture "getbmp", and what the processor
// names with AnswersAside, such as the snapshot file) is answered on one of kPictureWorkers worker
// threads instead, so that it holds up no other client. The worker only makes the reply; the server
// thread sends it like any other, so a client that reads its picture slowly holds no worker. A worker
// answers every waiting request of the same kind with one reply (one paint serves all the pictures
// asked for before it), so no request waits for more than the one in hand and its own. At most
// kMaxAsideRequests of them wait in all: a further one is answered at once that the encoder is busy,
// so that a flood of them cannot take every connection the server keeps.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CPHPSender {
 public:
  // The longest request; a longer one is refused.
  static constexpr int kMaxRequest = 2047;
  static constexpr int kConnectWaitMs = 1000;
  // The time from the connection to the end of its request.
  static constexpr int kDataWaitMs = 3000;
  // A request without a line end is whole once no byte came for this long.
  static constexpr int kRequestQuietMs = 200;
  static constexpr int kReopenDelayMs = 2000;
  // A port that stays taken is reported at the first failed attempt and then every this many attempts.
  static constexpr int kOpenFailuresLogged = 30;
  static constexpr int kSendTimeoutMs = 5000;
  static constexpr size_t kMaxClients = 64;
  static constexpr int kPictureWorkers = 2;
  static constexpr size_t kMaxAsideRequests = 16;

  // The listening address is read from "PHPListenAddress" (default "127.0.0.1").
  explicit CPHPSender(int port);
  virtual ~CPHPSender();
  CPHPSender(const CPHPSender&) = delete;
  CPHPSender& operator=(const CPHPSender&) = delete;

  // Non-zero when the reply text is to be sent.
  virtual int OnMessage(const char* request) = 0;
  // True for a request that waits for something slow and is answered by AnswerAside on a worker
  // thread, at the same time as other requests: AnswerAside must not touch the reply text.
  virtual bool AnswersAside(const char* /*request*/) const { return false; }
  virtual std::string AnswerAside(const char* /*request*/) { return {}; }

  int Port() const { return port_; }
  bool Running() const { return threadId_.load() != 0; }
  const std::string& ReplyText() const { return reply_; }
  // Picture requests answered aside: on a worker or waiting for one.
  size_t AsideCount() {
    std::lock_guard<std::mutex> lock(asideLock_);
    return asideJobs_.size() + asideCount_.load();
  }

 protected:
  // Starts the server thread; the derived constructor calls it once the object is complete.
  void StartThread();
  // Stops and joins the thread; the derived destructor calls it before its own parts go.
  void StopThread();

  std::string reply_;

 private:
  struct Client {
    int fd = -1;
    uint64_t id = 0;
    uint64_t deadline = 0;  // ms on the steady clock
    uint64_t quietEnd = 0;  // while in holds the start of a request: when it counts as whole
    std::string in;         // what came of the request so far
    bool aside = false;     // a worker is making the reply (no time limit meanwhile)
    bool replying = false;  // the request is answered; out holds what is left to send
    std::string out;
    size_t sent = 0;
  };
  // A request for the workers, and a reply they made, by the client's id.
  struct AsideJob {
    uint64_t client = 0;
    std::string request;
  };
  // The jobs one reply answers: every request for a picture, else the same request.
  static bool SameAnswer(const std::string& a, const std::string& b);
  struct AsideReply {
    uint64_t client = 0;
    std::string bytes;
  };

  void ThreadFunc();
  int OpenListenSocket(int delayMs);
  // Accepts the waiting connections, making room beyond kMaxClients.
  void AcceptClients(uint64_t now);
  // Reads what came of the client's request and answers it once it is whole; false when the
  // connection is to be closed.
  bool ReadRequest(Client& client, uint64_t now);
  // Answers a whole request; false when the connection is to be closed.
  bool ServeRequest(Client& client, const std::string& request, uint64_t now);
  // Answers with a text the server makes itself (a refusal); false when the connection is to be closed.
  bool ReplyWith(Client& client, const std::string& text, uint64_t now);
  // Sends what the socket takes; false when the reply is complete or the connection broke.
  bool SendSome(Client& client);
  void Drop(size_t index, bool replied);
  void WorkerFunc();
  // Hands the replies the workers made to their clients (server thread).
  void TakeAsideReplies(uint64_t now);
  // Ends the workers once their request in hand is answered; uiThread: the caller serves the window
  // thread's messages while it waits.
  void StopWorkers(bool uiThread);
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
  int quietMs_ = kRequestQuietMs;
  std::vector<Client> clients_;  // the server thread's only
  uint64_t nextClientId_ = 1;     // server thread

  // The workers, their jobs and their replies, under asideLock_; asideWake_ (an eventfd in the server
  // thread's poll) tells the server thread that replies wait.
  std::vector<std::thread> workers_;
  std::mutex asideLock_;
  std::condition_variable asideWork_;
  std::deque<AsideJob> asideJobs_;
  std::vector<AsideReply> asideReplies_;
  bool workersStop_ = false;
  int asideWake_ = -1;
  std::atomic<size_t> asideCount_{0};
};
