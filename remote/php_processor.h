// The web command processor: turns one request into actions and one name=value reply. A request is a
// command word, or a path "get::..." / "set::..." of setting keys, a few further words and labels of
// the front panel's menu tree.
#pragma once

#include <string>

#include "remote/php_sender.h"

class CPHP_lcd : public CPHPSender {
 public:
  // Reads "EnableDebugPHP" into gPhpDebug and starts the server thread when the port is not 0.
  explicit CPHP_lcd(int port);
  ~CPHP_lcd() override;

  // Always 1: the reply is always sent.
  int OnMessage(const char* request) override;
  // "snapshot" waits for the preview to write its file: it is answered beside the other requests.
  bool AnswersAside(const char* request) const override;
  std::string AnswerAside(const char* request) override;
  void AddResult(const char* name, const char* value);
  void ClearResult();
  // The reply of the last request (tests and the fuzzer read it without a socket).
  const std::string& Result() const { return reply_; }

 private:
  bool CommandWord(const char* request);
  void Path(const char* request, int mode);
  void Answer(const char* value) { AddResult("result", value); }
};

extern int gPhpDebug;
