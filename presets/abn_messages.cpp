/*
 * Builds the bitrate request as XML text and turns a reply datagram into a rate. A reply passes
 * the prefix check, the parse and the attribute lookup before its text is converted; a failure in
 * one of these three gives 0, so callers cannot tell it from a reported rate of 0. No state is
 * kept between calls.
 */
#include "presets/abn_messages.h"

#include <climits>
#include <cstdint>
#include <cstring>

namespace {

constexpr char kReplyStart[] = "<?xml version=\"1";  // the first 16 bytes of every reply
constexpr int kMaxRateText = 1022;

}  // namespace

int SaturatingAtoi(const char* s) {
  while (*s == ' ' || (*s >= '\t' && *s <= '\r')) ++s;
  bool negative = false;
  if (*s == '+' || *s == '-') negative = *s++ == '-';
  int64_t value = 0;
  for (; *s >= '0' && *s <= '9'; ++s) {
    value = value * 10 + (*s - '0');
    // The cap of 2147483648, one above INT_MAX, keeps the next multiplication by ten within 64
    // bits and lets the negative branch reach INT_MIN: "-9999999999" gives -2147483648.
    if (value > static_cast<int64_t>(INT_MAX) + 1) value = static_cast<int64_t>(INT_MAX) + 1;
  }
  if (negative) return static_cast<int>(-value);
  return value > INT_MAX ? INT_MAX : static_cast<int>(value);
}

void CXmlTextWriter::Begin() { text_ = "<?xml version=\"1.0\" encoding=\"utf-8\"?><body>"; }

void CXmlTextWriter::OpenElement(const char* name) {
  text_ += '<';
  text_ += name;
}

void CXmlTextWriter::AddAttribute(const char* name, const char* value) {
  text_ += ' ';
  text_ += name;
  text_ += "=\"";
  text_ += value;
  text_ += '"';
}

void CXmlTextWriter::CloseElement() { text_ += " />"; }

void CXmlTextWriter::Finish(std::string& out) const { out = text_ + "</body>"; }

std::string ABNBuildBitrateRequest() {
  CXmlTextWriter writer;
  writer.Begin();
  writer.OpenElement("data");
  writer.AddAttribute("command", "getBitrate");
  writer.CloseElement();
  std::string request;
  writer.Finish(request);
  return request;
}

int ABNIsXmlReply(const char* received) {
  // strncmp stops at the received text's NUL, so a short datagram never matches.
  return received != nullptr && std::strncmp(received, kReplyStart, sizeof kReplyStart - 1) == 0 ? 1 : 0;
}

int ABNReadReplyKbps(const CXmlDocument& doc, const char* element, const char* attribute, int raw) {
  const CXmlElement* reply = doc.GetRoot() != nullptr ? doc.GetRoot()->FindChild(element) : nullptr;
  const CXmlAttribute* rate = reply != nullptr ? reply->FindAttribute(attribute) : nullptr;
  // The call with a null buffer only measures, so a longer value is rejected before the copy;
  // 1,022 characters and their NUL exactly fill text.
  if (rate == nullptr || rate->GetText(nullptr, raw) > kMaxRateText) return 0;
  char text[kMaxRateText + 1];
  rate->GetText(text, raw);
  return SaturatingAtoi(text);
}

int ABNParseReply(const char* received) {
  if (!ABNIsXmlReply(received)) return 0;
  CXmlDocument doc(received, 1);
  if (doc.GetParseStatus() != 0) return 0;
  return ABNReadReplyKbps(doc, "reply", "kbps", 1);
}
