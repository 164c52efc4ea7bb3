// What a test itself made of the process's threads and open descriptors: those present now that were
// not when the census was taken. The test programs run many tests in one process, one after another,
// so a count of all the process's threads or descriptors also counts what an earlier test left ending
// in the background: a thread of it that ends during the test takes the count below its start and
// hides one of the test's own. Here such a thread, or a descriptor it closes, changes nothing; a
// thread of the test that has not ended, or a descriptor it left open, shows.
#pragma once

#include <set>
#include <string>
#include <utility>

namespace qmtest {

class ProcessCensus {
 public:
  // Takes the census of the threads and descriptors present now.
  ProcessCensus();
  // Threads present now that were not at the census.
  int NewThreads() const;
  // Descriptors open now that were not at the census: a descriptor counts by its number and what it
  // refers to, so one closed and another opened under the same number is new.
  int NewDescriptors() const;
  // The new threads (their ids and names) and descriptors, for a failure message.
  std::string Describe() const;

 private:
  std::set<long> threads_;
  std::set<std::pair<int, std::string>> descriptors_;
};

}  // namespace qmtest
