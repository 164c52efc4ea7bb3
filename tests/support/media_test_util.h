// Helpers of the media graph tests: creating and querying objects, finding pins, and a grabber
// callback that keeps every sample it is handed.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/media_graph.h"
#include "tests/support/grabber_callback.h"

namespace qmtest {

template <class I>
MediaPtr<I> Make(const CLSID& clsid) {
  I* p = nullptr;
  EXPECT_EQ(CreateMediaObject(clsid, &p), S_OK);
  return MediaPtr<I>(p);
}

template <class I>
MediaPtr<I> Query(IUnknown* object) {
  I* p = nullptr;
  QueryTo<I>(object, &p);
  return MediaPtr<I>(p);
}

inline MediaPtr<IPin> Pin(IBaseFilter* f, const char* name) {
  IPin* p = nullptr;
  f->FindPin(name, &p);
  return MediaPtr<IPin>(p);
}

// Keeps a copy of every sample and its time; tests wait for a number of samples.
class SampleCollector final : public StackGrabberCallback {
 public:
  HRESULT SampleCB(double time, IMediaSample* sample) override {
    uint8_t* d = nullptr;
    sample->GetPointer(&d);
    std::lock_guard<std::mutex> g(lock_);
    samples.emplace_back(d, d + sample->GetActualDataLength());
    times.push_back(time);
    cv_.notify_all();
    return S_OK;
  }
  bool WaitFor(size_t n) {
    std::unique_lock<std::mutex> g(lock_);
    return cv_.wait_for(g, std::chrono::seconds(5), [&] { return samples.size() >= n; });
  }
  std::vector<std::vector<uint8_t>> samples;
  std::vector<double> times;

 private:
  std::mutex lock_;
  std::condition_variable cv_;
};

}  // namespace qmtest
