// Preloaded into the program by a test: a processor fault inside JACK's
// client library while it holds the lock of the server registry it keeps in
// shared memory. JACK takes that lock with a System V semaphore whose undo
// the kernel applies when the process ends, not when it runs another image:
// a program that starts itself again in place after the fault still holds
// it. Where the variable below is set, the first successful lock of that
// semaphore (the first client the program opens) faults in the thread that
// took it; the variable goes with it, so the run that follows takes the
// lock as ever.
#include <dlfcn.h>
#include <sys/sem.h>

#include <cstdint>
#include <cstdlib>

namespace {

constexpr char kVariable[] = "TRAVOX_TEST_FAULT_IN_JACK_REGISTRY";
// The key JACK's library gives the registry's semaphore.
constexpr key_t kRegistryKey = 0x282929;

using SemOp = int (*)(int, sembuf*, size_t);

}  // namespace

extern "C" int semop(int id, sembuf* operations, size_t count) {
  static const SemOp real = reinterpret_cast<SemOp>(::dlsym(RTLD_NEXT, "semop"));
  const int result = real(id, operations, count);
  if (result == 0 && count == 1 && operations[0].sem_op < 0 && std::getenv(kVariable) != nullptr &&
      id == ::semget(kRegistryKey, 0, 0)) {
    ::unsetenv(kVariable);
    // Through a volatile, so that the compiler cannot see the bad write.
    static volatile uintptr_t address = 0x10;
    *reinterpret_cast<volatile int*>(address) = 1;
  }
  return result;
}
