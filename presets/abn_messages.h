// The bandwidth test's two messages: the fixed bitrate request the client sends to the test
// endpoint, and the reading of the measured rate out of the endpoint's reply datagram.
#pragma once

#include <string>

#include "presets/xml_reader.h"

// Appends fixed pieces in call order; knows nothing of nesting and escapes nothing.
class CXmlTextWriter {
 public:
  void Begin();
  void OpenElement(const char* name);
  void AddAttribute(const char* name, const char* value);
  void CloseElement();
  void Finish(std::string& out) const;

 private:
  std::string text_;
};

// atoi's reading rule (leading blanks, optional sign, digits up to the first non-digit) with
// saturation at the 32-bit range instead of overflow.
int SaturatingAtoi(const char* s);

// The 80-byte bitrate request, built by the five writer calls.
std::string ABNBuildBitrateRequest();
// 1 when the NUL-terminated received bytes begin with the 16 bytes a reply must begin with. Never
// looks past the received bytes and their NUL.
int ABNIsXmlReply(const char* received);
// The integer value of attribute `attribute` of the root's first child `element`; 0 when either is
// missing or the value is longer than 1,022 characters. The value converts like atoi (leading
// blanks, optional sign, digits up to the first non-digit) but saturates at the 32-bit range.
int ABNReadReplyKbps(const CXmlDocument& doc, const char* element, const char* attribute, int raw);
// Whole reply path of one datagram: the 16-byte check, a parse with status 0, then the rate. 0 for
// anything that is no reply.
int ABNParseReply(const char* received);
