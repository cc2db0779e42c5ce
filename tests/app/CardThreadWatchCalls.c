/* The calls the watch of the sound card's thread counts (CardThreadWatch.cpp):
 * each passes its kind to the watch, which counts it inside the program's
 * process cycles only, then goes on to the C library's own. In C: the C
 * library declares some of them as throwing nothing and others (the waits)
 * not, which C++ would hold against definitions of one form. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <pthread.h>
#include <semaphore.h>
#include <stdio.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

/* The kinds of CardThreadWatch.h. */
enum { kLock, kCondition, kSemaphore, kTimeZone, kSleep, kHeap, kWrite };

/* Implemented in CardThreadWatch.cpp, which casts the number straight back to its own Kind. The
   two enums therefore have to agree by position, not by name: kLock here is 0 like kBlockingLock
   there, and kTimeZone is 3 in both. A kind put into one alone would shift the counts after it.
   The text serves only the trace that a trap prints. */
void card_watch_count(int kind, const char* what);

/* One row for each call: kind, return type, name, parameters, arguments. The list is expanded
   three times, into a pointer, a look-up and a wrapper, so a call is added by a single row. The
   names in the last column must be those of the parameters. kHeap has no row, since heap blocks
   reach the count through OnHeapBlock. */
#define CALLS(X)                                                                                                \
  X(kLock, int, pthread_mutex_lock, (pthread_mutex_t * m), (m))                                               \
  X(kLock, int, pthread_mutex_timedlock, (pthread_mutex_t * m, const struct timespec* t), (m, t))             \
  X(kLock, int, pthread_rwlock_rdlock, (pthread_rwlock_t * l), (l))                                           \
  X(kLock, int, pthread_rwlock_wrlock, (pthread_rwlock_t * l), (l))                                           \
  X(kLock, int, pthread_spin_lock, (pthread_spinlock_t * l), (l))                                             \
  X(kCondition, int, pthread_cond_wait, (pthread_cond_t * c, pthread_mutex_t * m), (c, m))                    \
  X(kCondition, int, pthread_cond_timedwait, (pthread_cond_t * c, pthread_mutex_t * m, const struct timespec* t), \
    (c, m, t))                                                                                                  \
  X(kCondition, int, pthread_cond_clockwait,                                                                    \
    (pthread_cond_t * c, pthread_mutex_t * m, clockid_t k, const struct timespec* t), (c, m, k, t))             \
  X(kCondition, int, pthread_cond_signal, (pthread_cond_t * c), (c))                                          \
  X(kCondition, int, pthread_cond_broadcast, (pthread_cond_t * c), (c))                                       \
  X(kSemaphore, int, sem_wait, (sem_t * s), (s))                                                              \
  X(kSemaphore, int, sem_timedwait, (sem_t * s, const struct timespec* t), (s, t))                            \
  X(kSemaphore, int, sem_clockwait, (sem_t * s, clockid_t k, const struct timespec* t), (s, k, t))            \
  X(kSemaphore, int, sem_post, (sem_t * s), (s))                                                              \
  X(kTimeZone, struct tm*, localtime, (const time_t* t), (t))                                                 \
  X(kTimeZone, struct tm*, localtime_r, (const time_t* t, struct tm* out), (t, out))                          \
  X(kTimeZone, time_t, mktime, (struct tm * t), (t))                                                          \
  X(kTimeZone, size_t, strftime, (char* s, size_t n, const char* f, const struct tm* t), (s, n, f, t))        \
  X(kSleep, int, nanosleep, (const struct timespec* t, struct timespec* r), (t, r))                           \
  X(kSleep, int, clock_nanosleep, (clockid_t k, int f, const struct timespec* t, struct timespec* r), (k, f, t, r)) \
  X(kSleep, int, usleep, (useconds_t u), (u))                                                                 \
  X(kSleep, unsigned, sleep, (unsigned s), (s))                                                               \
  X(kSleep, int, sched_yield, (void), ())                                                                     \
  X(kWrite, ssize_t, write, (int fd, const void* b, size_t n), (fd, b, n))                                    \
  X(kWrite, ssize_t, writev, (int fd, const struct iovec* v, int n), (fd, v, n))                              \
  X(kWrite, ssize_t, pwrite, (int fd, const void* b, size_t n, off_t o), (fd, b, n, o))                       \
  X(kWrite, ssize_t, pwrite64, (int fd, const void* b, size_t n, off64_t o), (fd, b, n, o))                   \
  X(kWrite, size_t, fwrite, (const void* b, size_t s, size_t n, FILE* f), (b, s, n, f))                       \
  X(kWrite, int, fputs, (const char* s, FILE* f), (s, f))                                                     \
  X(kWrite, int, fflush, (FILE * f), (f))

/* The row of sem_post becomes static int (*next_sem_post)(sem_t* s). Being static, the pointer
   starts null, which is how a wrapper tells that the look-up has not run yet. */
#define NEXT(kind, ret, name, params, args) static ret(*next_##name) params;
CALLS(NEXT)
static void (*next_tzset)(void);

/* Each found once, before the program runs: a look-up on the card's thread
 * would be a heap block and a lock of the loader's there. */
#define FIND(kind, ret, name, params, args) next_##name = (ret(*) params)dlsym(RTLD_NEXT, #name);
/* RTLD_NEXT searches the libraries after this one, so a wrapper gets the following definition and
   not itself, which would recurse without end. Running this twice only stores the same addresses
   again. */
static void Find(void) {
  CALLS(FIND)
  next_tzset = (void (*)(void))dlsym(RTLD_NEXT, "tzset");
}
/* Constructors of other libraries may run before this one and already call a wrapped function,
   hence the null test that stays in each wrapper. */
__attribute__((constructor)) static void FindAll(void) { Find(); }

/* The count comes before the real call, so a wait that blocks for long, or fails, is counted
   already. Nothing runs after the real call, so its result and errno reach the caller untouched. */
#define WATCH(kind, ret, name, params, args) \
  ret name params {                          \
    if (next_##name == 0) Find();            \
    card_watch_count(kind, #name);           \
    return next_##name args;                 \
  }
/* These definitions are not static: they must be exported under the C library's names for the
   loader to bind the program's calls to them first. */
CALLS(WATCH)

void tzset(void) {
  /* Written out by hand because tzset returns nothing, while WATCH returns a value. */
  if (next_tzset == 0) Find();
  card_watch_count(kTimeZone, "tzset");
  next_tzset();
}
