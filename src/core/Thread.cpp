#include "core/Thread.h"

#include <sys/mman.h>
#include <unistd.h>

namespace zida {

namespace {
// Room for the crash handler's backtrace and formatting, with a guard page
// below it; only the pages a handler touches are ever backed.
constexpr size_t kStackSize = 256 * 1024;
constexpr size_t kGuardSize = 4096;
}  // namespace

ThreadSignalStack::ThreadSignalStack() {
  void* mapping = ::mmap(nullptr, kStackSize + kGuardSize, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (mapping == MAP_FAILED) return;
  ::mprotect(mapping, kGuardSize, PROT_NONE);
  stack_t stack {};
  stack.ss_sp = static_cast<char*>(mapping) + kGuardSize;
  stack.ss_size = kStackSize;
  if (::sigaltstack(&stack, &previous_) != 0) {
    ::munmap(mapping, kStackSize + kGuardSize);
    return;
  }
  mapping_ = mapping;
  installed_ = true;
}

ThreadSignalStack::~ThreadSignalStack() {
  if (!installed_) return;
  // Whatever stack the thread had before (a sanitizer's, say) comes back.
  // Left mapped if the kernel still holds it as this thread's stack.
  if (::sigaltstack(&previous_, nullptr) == 0) ::munmap(mapping_, kStackSize + kGuardSize);
}

}  // namespace zida
