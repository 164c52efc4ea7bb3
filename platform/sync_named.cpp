#include "platform/sync_named.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>

#include "platform/sync.h"

namespace platform {

namespace {

constexpr uint32_t kReady = 0x51454E56;  // written last by the creator

// The shared object. Only lock-free atomics and process-shared pthread objects live here.
struct SharedEvent {
  std::atomic<uint32_t> ready;
  pthread_mutex_t mutex;
  pthread_cond_t cond;
  int32_t handles;  // open handles of every process; under mutex
  int32_t removed;  // the last handle has closed and the name is gone; under mutex
  int32_t signaled;
};
static_assert(std::atomic<uint32_t>::is_always_lock_free);

std::mutex gScopeLock;
std::string gScope = "qmencoder";

bool ValidName(const char* name) {
  if (name == nullptr || name[0] == '\0' || strlen(name) > 200) return false;
  return strchr(name, '/') == nullptr;
}

std::string ObjectName(const char* name) {
  std::lock_guard<std::mutex> lk(gScopeLock);
  return "/" + gScope + "." + name;
}

// Takes the mutex; a previous owner that ended holding it leaves the state as it was.
void Lock(SharedEvent* s) {
  if (pthread_mutex_lock(&s->mutex) == EOWNERDEAD) pthread_mutex_consistent(&s->mutex);
}

void InitShared(SharedEvent* s, bool initialState) {
  pthread_mutexattr_t ma;
  pthread_mutexattr_init(&ma);
  pthread_mutexattr_setpshared(&ma, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&ma, PTHREAD_MUTEX_ROBUST);
  pthread_mutex_init(&s->mutex, &ma);
  pthread_mutexattr_destroy(&ma);
  pthread_condattr_t ca;
  pthread_condattr_init(&ca);
  pthread_condattr_setpshared(&ca, PTHREAD_PROCESS_SHARED);
  pthread_condattr_setclock(&ca, CLOCK_MONOTONIC);
  pthread_cond_init(&s->cond, &ca);
  pthread_condattr_destroy(&ca);
  s->handles = 1;
  s->removed = 0;
  s->signaled = initialState ? 1 : 0;
  s->ready.store(kReady, std::memory_order_release);
}

SharedEvent* Map(int fd) {
  void* p = mmap(nullptr, sizeof(SharedEvent), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  return p == MAP_FAILED ? nullptr : static_cast<SharedEvent*>(p);
}

// Opens an existing object and counts a handle. 1 done, 0 none exists, -1 it is being removed or not
// ready yet (try again), -2 failure.
int TryOpen(const std::string& object, SharedEvent** out) {
  const int fd = shm_open(object.c_str(), O_RDWR | O_CLOEXEC, 0);
  if (fd < 0) return errno == ENOENT ? 0 : -2;
  struct stat st {};
  if (fstat(fd, &st) != 0 || st.st_size < static_cast<off_t>(sizeof(SharedEvent))) {
    close(fd);
    return -1;  // the creator has not sized it yet
  }
  SharedEvent* s = Map(fd);
  close(fd);
  if (s == nullptr) return -2;
  if (s->ready.load(std::memory_order_acquire) != kReady) {
    munmap(s, sizeof(SharedEvent));
    return -1;
  }
  Lock(s);
  const bool removed = s->removed != 0;
  if (!removed) ++s->handles;
  pthread_mutex_unlock(&s->mutex);
  if (removed) {
    munmap(s, sizeof(SharedEvent));
    return -1;
  }
  *out = s;
  return 1;
}

}  // namespace

struct NamedEvent {
  SharedEvent* shared;
  std::string object;
};

void SetNamedEventScope(const char* scope) {
  std::lock_guard<std::mutex> lk(gScopeLock);
  gScope = scope != nullptr && scope[0] != '\0' ? scope : "qmencoder";
}

std::string NamedEventScope() {
  std::lock_guard<std::mutex> lk(gScopeLock);
  return gScope;
}

NamedEvent* CreateNamedEvent(const char* name, bool initialState, bool* created) {
  if (created != nullptr) *created = false;
  if (!ValidName(name)) return nullptr;
  const std::string object = ObjectName(name);
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const int fd = shm_open(object.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      SharedEvent* s = nullptr;
      if (ftruncate(fd, sizeof(SharedEvent)) == 0) s = Map(fd);
      close(fd);
      if (s == nullptr) {
        shm_unlink(object.c_str());
        return nullptr;
      }
      InitShared(s, initialState);
      if (created != nullptr) *created = true;
      return new NamedEvent{s, object};
    }
    if (errno != EEXIST) return nullptr;
    SharedEvent* s = nullptr;
    const int r = TryOpen(object, &s);
    if (r == 1) return new NamedEvent{s, object};
    if (r == -2) return nullptr;
    if (r == -1) SleepMs(1);  // being made or removed by another process: look again
  }
  return nullptr;
}

NamedEvent* OpenNamedEvent(const char* name) {
  if (!ValidName(name)) return nullptr;
  const std::string object = ObjectName(name);
  for (int attempt = 0; attempt < 1000; ++attempt) {
    SharedEvent* s = nullptr;
    const int r = TryOpen(object, &s);
    if (r == 1) return new NamedEvent{s, object};
    if (r != -1) return nullptr;
    SleepMs(1);
  }
  return nullptr;
}

void CloseNamedEvent(NamedEvent* e) {
  if (e == nullptr) return;
  SharedEvent* s = e->shared;
  Lock(s);
  if (--s->handles <= 0) {
    // The name goes while the mutex is held, so an opener either counts its handle before this or
    // sees the object marked removed and makes a new one.
    s->removed = 1;
    shm_unlink(e->object.c_str());
  }
  pthread_mutex_unlock(&s->mutex);
  munmap(s, sizeof(SharedEvent));
  delete e;
}

void SetNamedEvent(NamedEvent* e) {
  if (e == nullptr) return;
  Lock(e->shared);
  e->shared->signaled = 1;
  pthread_cond_broadcast(&e->shared->cond);
  pthread_mutex_unlock(&e->shared->mutex);
}

void ResetNamedEvent(NamedEvent* e) {
  if (e == nullptr) return;
  Lock(e->shared);
  e->shared->signaled = 0;
  pthread_mutex_unlock(&e->shared->mutex);
}

bool IsNamedEventSet(NamedEvent* e) {
  if (e == nullptr) return false;
  Lock(e->shared);
  const bool set = e->shared->signaled != 0;
  pthread_mutex_unlock(&e->shared->mutex);
  return set;
}

int WaitForNamedEvent(NamedEvent* e, uint32_t timeoutMs) {
  if (e == nullptr) return kWaitTimeout;
  SharedEvent* s = e->shared;
  timespec deadline{};
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += static_cast<time_t>(timeoutMs / 1000);
  deadline.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  Lock(s);
  int rc = 0;
  while (s->signaled == 0 && rc != ETIMEDOUT) {
    rc = timeoutMs == kInfinite ? pthread_cond_wait(&s->cond, &s->mutex)
                                : pthread_cond_timedwait(&s->cond, &s->mutex, &deadline);
    if (rc == EOWNERDEAD) {
      pthread_mutex_consistent(&s->mutex);
      rc = 0;
    }
  }
  const bool set = s->signaled != 0;
  pthread_mutex_unlock(&s->mutex);
  return set ? kWaitObject0 : kWaitTimeout;
}

}  // namespace platform
