// The grabber callback object: forwarding to its handler, the busy count, the interface answers and
// the absent reference counting.
#include <gtest/gtest.h>

#include "capture/grab_callback.h"

namespace grab_callback_test {

namespace {

int gSeen = 0;
double gTime = 0;
int Returns7(double t, IMediaSample*) {
  gTime = t;
  ++gSeen;
  return 7;
}
// The handler is a plain function with no object argument, so the callback under test is passed
// through this global. The count starts at -1, which tells a handler that was not called from one
// that saw 0.
Grab_Callback* gInside = nullptr;
int gBusyInside = -1;
int RecordsBusy(double, IMediaSample*) {
  gBusyInside = gInside->busyCount.load();
  return 0;
}

TEST(GrabCallback, WithoutHandlerAnswersZeroAndStaysIdle) {
  Grab_Callback cb;
  EXPECT_EQ(cb.SampleCB(1.5, nullptr), 0);
  EXPECT_EQ(cb.busyCount.load(), 0);
  EXPECT_EQ(cb.BufferCB(1.0, nullptr, 0), S_OK);
}

// Runs two handlers in turn: the first shows that time and result pass unchanged, the second reads
// the busy count from inside the call, where it must be 1, and it is back to 0 afterwards.
TEST(GrabCallback, PassesTimeAndResultThroughAndCountsTheCall) {
  Grab_Callback cb;
  cb.handler = Returns7;
  gSeen = 0;
  EXPECT_EQ(cb.SampleCB(2.25, nullptr), 7);
  EXPECT_EQ(gSeen, 1);
  EXPECT_DOUBLE_EQ(gTime, 2.25);
  EXPECT_EQ(cb.busyCount.load(), 0);
  gInside = &cb;
  cb.handler = RecordsBusy;
  cb.SampleCB(0, nullptr);
  EXPECT_EQ(gBusyInside, 1);
  EXPECT_EQ(cb.busyCount.load(), 0);
}

TEST(GrabCallback, BothInterfacesGiveTheSameObjectAndReleaseNeverFrees) {
  auto* cb = new Grab_Callback();
  void* a = nullptr;
  void* b = nullptr;
  EXPECT_EQ(cb->QueryInterface(IID_ISampleGrabberCB, &a), S_OK);
  EXPECT_EQ(cb->QueryInterface(IID_IUnknown, &b), S_OK);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, static_cast<ISampleGrabberCB*>(cb));
  // Starts non-null, so the check shows that a refused interface clears the pointer.
  void* c = reinterpret_cast<void*>(1);
  EXPECT_EQ(cb->QueryInterface(ISampleGrabber::kIid, &c), E_NOINTERFACE);
  EXPECT_EQ(c, nullptr);
  EXPECT_EQ(cb->AddRef(), 2u);
  // Five releases against one AddRef would have destroyed a counted object; here the answers stay
  // fixed and the test deletes it.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(cb->Release(), 1u);
  cb->handler = Returns7;
  EXPECT_EQ(cb->SampleCB(0, nullptr), 7);  // still alive
  delete cb;
}

}  // namespace

}  // namespace grab_callback_test
