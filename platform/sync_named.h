// Named events shared between processes: manual-reset events that any process of the machine creates
// or opens by name. Each lives in a POSIX shared-memory object "/<scope>.<name>" holding a
// process-shared robust mutex, a condition variable on the monotonic clock, the state and a count of
// open handles; the last close removes the object. A process that ends while holding the mutex leaves
// it to the next taker, which carries on with the state as it stands.
//
// The scope ("qmencoder" unless changed) separates sets of cooperating processes: every application
// that shares an event must use the same scope. Tests set a scope of their own and hand it to their
// child processes.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

struct NamedEvent;

// The scope of names created or opened from now on (letters, digits, '_' and '-').
void SetNamedEventScope(const char* scope);
std::string NamedEventScope();

// Creates the manual-reset event of that name with the initial state, or opens it when it exists
// (the initial state then does not apply). *created (optional) tells which. Null for a name that is
// empty, longer than 200 characters or holds '/', or when the system refuses.
NamedEvent* CreateNamedEvent(const char* name, bool initialState, bool* created = nullptr);
// Opens an existing event; null when there is none.
NamedEvent* OpenNamedEvent(const char* name);
void CloseNamedEvent(NamedEvent* e);
void SetNamedEvent(NamedEvent* e);
void ResetNamedEvent(NamedEvent* e);
// The state, without waiting.
bool IsNamedEventSet(NamedEvent* e);
// Returns kWaitObject0 when the event is (or becomes) set within the time, else kWaitTimeout. The
// event stays set (manual reset).
int WaitForNamedEvent(NamedEvent* e, uint32_t timeoutMs);

}  // namespace platform
