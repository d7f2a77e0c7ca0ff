#pragma once

#include <signal.h>

#include <thread>
#include <utility>

namespace zida {

// An alternate signal stack for the calling thread while the object lives.
// A crash handler runs on it, so it can still write its report when the
// thread's own stack is what overflowed. The kernel gives every thread its
// own setting, and a new thread starts with none.
class ThreadSignalStack {
 public:
  ThreadSignalStack();
  ~ThreadSignalStack();
  ThreadSignalStack(const ThreadSignalStack&) = delete;
  ThreadSignalStack& operator=(const ThreadSignalStack&) = delete;

  bool Installed() const { return installed_; }

 private:
  void* mapping_ = nullptr;
  stack_t previous_ {};
  bool installed_ = false;
};

// Every thread that runs engine work starts here, so a crash on it is
// reported like one on the main thread.
template <class Body>
std::thread StartThread(Body&& body) {
  return std::thread([body = std::forward<Body>(body)]() mutable {
    const ThreadSignalStack stack;
    body();
  });
}

}  // namespace zida
