/*
 * Implements Windows-style windows and message queues within one process and across the user's
 * processes. Each thread gets a ThreadQueue on first use, indexed by its thread id, and each
 * window record points at the queue of the thread that made it. Posting pushes into that queue,
 * while GetMessage, PeekMessage and WaitMessage all go through Next, which yields posted messages,
 * then the quit, then the earliest due timer. A window of a registered class also takes an
 * open-file lock on its class's lock file and listens on a Unix socket; its Endpoint thread reads
 * one Wire record per connection, filters it by integrity, posts it locally and answers one status
 * byte, which PostRemote maps back to a Win32 code. WindowsLock guards the window and class maps,
 * QueuesLock the thread map, and each queue's mutex its messages, timers and its windows'
 * destroyed flags.
 */
#include "platform/win/Window.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "platform/Win32Error.h"
#include "platform/files/FileSystem.h"
#include "platform/win/NamedMutex.h"
#include "text/Text.h"

namespace tarvex {
namespace {

using Clock = std::chrono::steady_clock;

// ---- The log ----

std::mutex& LogLock() {
  // Allocated with new and never deleted, so the object is never destroyed and stays usable by
  // threads and destructors that run during static destruction.
  static auto* m = new std::mutex;
  return *m;
}
std::function<void(const std::string&)>& LogSink() {
  // Starts empty; while it is empty, WindowsLog writes to standard error instead.
  static auto* sink = new std::function<void(const std::string&)>;
  return *sink;
}

// ---- Integrity and the filter ----

std::atomic<int> integrity{0};  // 0: not read from the environment yet

std::mutex& FilterLock() {
  static auto* m = new std::mutex;
  return *m;
}
// Messages that a lower-integrity sender may still deliver; the set is process-wide, not per
// window.
std::set<uint32_t>& Allowed() {
  static auto* allowed = new std::set<uint32_t>;
  return *allowed;
}
// A sender at or above this process's level always passes. Example: this process is Medium (2) and
// the sender Low (1); 1 >= 2 fails, so only messages in the allowed set pass.
bool LetThrough(uint32_t message, uint32_t senderIntegrity) {
  if (senderIntegrity >= static_cast<uint32_t>(ProcessIntegrity())) return true;
  std::lock_guard<std::mutex> guard(FilterLock());
  return Allowed().count(message) != 0;
}

// ---- Queues ----

struct Timer {
  uint64_t window;
  uint64_t id;
  Clock::duration interval;
  // The next firing time; Next moves it forward each time the timer is taken.
  Clock::time_point due;
};

// One per thread. Its mutex guards posted, quit, quitCode, timers and the destroyed flag of every
// window using the queue; cv is notified whenever a waiter may have new work.
struct ThreadQueue {
  uint32_t threadId = 0;
  std::mutex m;
  std::condition_variable cv;
  std::deque<MSG> posted;
  // A flag rather than an entry in posted, so WM_QUIT can only come after everything already
  // posted, and repeated requests produce a single WM_QUIT.
  bool quit = false;
  int quitCode = 0;
  std::vector<Timer> timers;
};

// Caps only the posted messages; timers and the quit flag never count against it.
std::atomic<size_t> queueLimit{10000};
// Ids start at 1, so a thread_local value of 0 means none has been assigned yet.
std::atomic<uint32_t> nextThreadId{1};

std::mutex& QueuesLock() {
  static auto* m = new std::mutex;
  return *m;
}
// Weak pointers, so this map never keeps a queue alive; windows hold the strong references.
std::map<uint32_t, std::weak_ptr<ThreadQueue>>& Queues() {
  static auto* queues = new std::map<uint32_t, std::weak_ptr<ThreadQueue>>;
  return *queues;
}

// The calling thread's queue, made on first use and forgotten when the
// thread ends (windows that still name it keep it alive).
struct QueueHolder {
  std::shared_ptr<ThreadQueue> queue;
  // Runs at thread exit. After this, PostThreadMessage with that thread's id returns
  // ERROR_INVALID_THREAD_ID, even while windows still keep the queue alive.
  ~QueueHolder() {
    if (!queue) return;
    std::lock_guard<std::mutex> guard(QueuesLock());
    Queues().erase(queue->threadId);
  }
};
thread_local QueueHolder holder;
thread_local uint32_t threadId = 0;

// The first call on a thread creates the queue, assigns the thread's id and publishes it. The
// returned reference stays valid for as long as the thread lives.
const std::shared_ptr<ThreadQueue>& CurrentQueue() {
  if (!holder.queue) {
    holder.queue = std::make_shared<ThreadQueue>();
    holder.queue->threadId = GetCurrentThreadId();
    std::lock_guard<std::mutex> guard(QueuesLock());
    Queues()[holder.queue->threadId] = holder.queue;
  }
  return holder.queue;
}

uint32_t Enqueue(ThreadQueue& q, MSG msg) {
  {
    std::lock_guard<std::mutex> guard(q.m);
    // With the default limit of 10000, a post arriving while 10000 messages are pending is
    // refused.
    if (q.posted.size() >= queueLimit.load()) return win32::ERROR_NOT_ENOUGH_QUOTA;
    q.posted.push_back(std::move(msg));
  }
  q.cv.notify_all();
  return win32::ERROR_SUCCESS;
}

// The next due message: posted ones in order, then the quit, then the
// earliest due timer. Waits until `deadline` when `wait`.
bool Next(ThreadQueue& q, MSG* msg, bool remove, bool wait, Clock::time_point deadline) {
  std::unique_lock<std::mutex> lock(q.m);
  for (;;) {
    if (!q.posted.empty()) {
      *msg = q.posted.front();
      // With remove false, the same message stays at the front and is returned again by the next
      // call.
      if (remove) q.posted.pop_front();
      return true;
    }
    if (q.quit) {
      *msg = MSG{{}, WM_QUIT, static_cast<uint64_t>(q.quitCode), 0};
      if (remove) q.quit = false;
      return true;
    }
    const Clock::time_point now = Clock::now();
    Timer* earliest = nullptr;
    // When due times are equal, the timer earliest in the vector wins.
    for (Timer& t : q.timers)
      if (!earliest || t.due < earliest->due) earliest = &t;
    if (earliest && earliest->due <= now) {
      *msg = MSG{HWND{earliest->window, {}}, WM_TIMER, earliest->id, 0};
      // Rescheduled from now, not from the old due time, so a late loop gets one WM_TIMER, not a
      // burst. Example: a 100 ms timer taken 350 ms late is next due 100 ms after now.
      if (remove) earliest->due = now + earliest->interval;
      return true;
    }
    // PeekMessage passes a deadline of now, so it never waits.
    if (!wait || now >= deadline) return false;
    // Sleeps until the earliest timer or the deadline. Enqueue, PostLocal, PostQuitMessage and
    // SetTimer notify cv, and the loop rechecks everything after waking, which also covers
    // spurious wakeups.
    const Clock::time_point until = earliest && earliest->due < deadline ? earliest->due : deadline;
    q.cv.wait_until(lock, until);
  }
}

// ---- Windows ----

struct Endpoint;

// An Endpoint exists only for a window of a registered class; local windows have an empty
// className, so FindWindow and EnumThreadWindows skip them.
struct WindowRec {
  uint64_t id = 0;
  std::string className;  // empty for a local window
  std::string title;
  WindowProc proc;
  std::shared_ptr<ThreadQueue> queue;
  std::unique_ptr<Endpoint> endpoint;
  // Lets PostLocal and SetTimer refuse a record they got from Lookup just before DestroyWindow
  // erased it.
  bool destroyed = false;  // guarded by queue->m
};

std::mutex& WindowsLock() {
  static auto* m = new std::mutex;
  return *m;
}
std::map<uint64_t, std::shared_ptr<WindowRec>>& Windows() {
  static auto* windows = new std::map<uint64_t, std::shared_ptr<WindowRec>>;
  return *windows;
}
std::map<std::string, WindowProc>& Classes() {
  static auto* classes = new std::map<std::string, WindowProc>;
  return *classes;
}
// Starts at 1 because a local id of 0 means "no local window" in an HWND.
std::atomic<uint64_t> nextWindowId{1};

// Returns shared ownership, so the record stays usable after the map lock is released, even if the
// window is erased meanwhile.
std::shared_ptr<WindowRec> Lookup(uint64_t id) {
  std::lock_guard<std::mutex> guard(WindowsLock());
  auto it = Windows().find(id);
  return it == Windows().end() ? nullptr : it->second;
}

uint32_t PostLocal(uint64_t id, uint32_t message, uint64_t wParam, int64_t lParam) {
  std::shared_ptr<WindowRec> rec = Lookup(id);
  if (!rec) return win32::ERROR_INVALID_WINDOW_HANDLE;
  ThreadQueue& q = *rec->queue;
  {
    std::lock_guard<std::mutex> guard(q.m);
    // DestroyWindow sets this flag and purges the queue under the same lock, so a post either
    // lands before the purge and is dropped, or is refused here.
    if (rec->destroyed) return win32::ERROR_INVALID_WINDOW_HANDLE;
    if (q.posted.size() >= queueLimit.load()) return win32::ERROR_NOT_ENOUGH_QUOTA;
    q.posted.push_back(MSG{HWND{id, {}}, message, wParam, lParam});
  }
  q.cv.notify_all();
  return win32::ERROR_SUCCESS;
}

// Any exception from the procedure is logged and swallowed, so it never unwinds through the
// caller's message loop; the result is then 0.
int64_t CallProc(const WindowRec& rec, uint32_t message, uint64_t wParam, int64_t lParam) {
  try {
    return rec.proc(HWND{rec.id, {}}, message, wParam, lParam);
  } catch (const std::exception& e) {
    WindowsLog(Format("Uncaught exception while handling message [%u] of window [%s]: %s",
                      message, rec.title, e.what()));
  } catch (...) {
    WindowsLog(Format("Uncaught exception while handling message [%u] of window [%s]", message,
                      rec.title));
  }
  return 0;
}

// ---- Across processes ----

// What travels, one message a connection, in this machine's byte order
// (only the user's own processes on this machine exchange it). The
// receiving thread answers one status byte.
constexpr uint32_t kMagic = 0x4D585654;  // "TVXM"
constexpr uint32_t kVersion = 1;
// Sent and read as raw bytes, so both ends must share this layout: four 4-byte fields, then two
// 8-byte fields at offsets 16 and 24, for 32 bytes in all.
struct Wire {
  uint32_t magic;
  uint32_t version;
  // The sender's own level, as the sender reports it; LetThrough compares it with this process's
  // level.
  uint32_t integrity;
  uint32_t message;
  uint64_t wParam;
  int64_t lParam;
};
// PostRemote maps kTaken to 0, kFiltered to ERROR_ACCESS_DENIED, kFull to ERROR_NOT_ENOUGH_QUOTA
// and any other byte to ERROR_INVALID_WINDOW_HANDLE.
enum Status : unsigned char { kTaken = 0, kFiltered = 1, kFull = 2, kGone = 3 };

// How many connections wait for the receiving thread at most; it takes
// them as fast as they come, so this is only a burst's room.
constexpr int kBacklog = 4096;
// Bounds both how long PostRemote waits for the status byte and how long ExitProcessAnswered waits
// for answers still in progress.
constexpr int kReplyTimeoutMs = 1000;

// Held shared by a receiving thread from taking a message until it has
// answered, and exclusively by ExitProcessAnswered(): a message taken is
// answered as taken even when its handling ends the process.
std::shared_timed_mutex& AnsweringLock() {
  static auto* lock = new std::shared_timed_mutex;  // outlives every thread
  return *lock;
}

bool Address(const std::string& path, sockaddr_un* out) {
  std::memset(out, 0, sizeof *out);
  out->sun_family = AF_UNIX;
  // The path plus its terminating NUL must fit in sun_path; a path that does not fit is refused,
  // never truncated.
  if (path.size() >= sizeof out->sun_path) return false;
  std::memcpy(out->sun_path, path.c_str(), path.size() + 1);
  return true;
}

// The class's two files, its folder made private.
uint32_t ClassFiles(const std::string& runtimeDir, const std::string& className, std::string* lock,
                    std::string* socket) {
  std::string base;
  // A nonzero code from preparing the folder is returned unchanged.
  if (uint32_t rc = PrepareKernelObject(runtimeDir, className, "window", &base)) return rc;
  *lock = base + ".lock";
  *socket = base + ".sock";
  return win32::ERROR_SUCCESS;
}

// recv may return fewer bytes than asked for, so this loops. It retries on EINTR; end of stream or
// any other error, including the receive time-out set by Receive, fails.
bool ReadFully(int fd, void* data, size_t size) {
  size_t got = 0;
  while (got < size) {
    const ssize_t n = ::recv(fd, static_cast<char*>(data) + got, size - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

// The lock files of the classes this process owns, for a crash to give
// up: plain slots, read without a lock by a signal handler.
constexpr int kClaimSlots = 16;
// Each slot holds a descriptor plus one, so 0 means empty even though descriptor 0 is valid.
// Claims beyond 16 are not recorded.
std::atomic<int> claimedLocks[kClaimSlots] = {};

void NoteClaim(int fd) {
  for (auto& slot : claimedLocks) {
    int free = 0;
    // The compare-exchange takes a free slot atomically, so claims made at the same time on
    // different threads never share a slot.
    if (slot.compare_exchange_strong(free, fd + 1)) return;
  }
}

void ForgetClaim(int fd) {
  for (auto& slot : claimedLocks) {
    int mine = fd + 1;
    if (slot.compare_exchange_strong(mine, 0)) return;
  }
}

// The lock that marks a class's owner covers the whole lock file.
struct flock WholeFile(short type) {
  // Value-initialization leaves l_start and l_len at 0, and a length of 0 reaches to the end of
  // the file, so the lock covers the whole file at any size.
  struct flock whole {};
  whole.l_type = type;
  whole.l_whence = SEEK_SET;
  return whole;
}

// A registered class's claim and socket, and the thread that takes what
// other processes post into the window's queue.
struct Endpoint {
  // A value of -1 means not opened; the destructor closes only descriptors >= 0, so an Endpoint
  // left half-built by Claim cleans itself up.
  int lock = -1;
  int listener = -1;
  // Writing one byte to stop[1] wakes Receive's poll and makes it return.
  int stop[2] = {-1, -1};
  std::string socket;
  std::thread receiver;

  // The receiver is woken and joined before any descriptor is closed, so it never polls a closed
  // or reused descriptor. The lock file is closed last, which releases the claim.
  ~Endpoint() {
    if (stop[1] >= 0) {
      const char c = 0;
      while (::write(stop[1], &c, 1) < 0 && errno == EINTR) {
      }
    }
    if (receiver.joinable()) receiver.join();
    // The socket goes while the class is still held, so no new owner's is
    // removed.
    if (!socket.empty()) ::unlink(socket.c_str());
    if (lock >= 0) ForgetClaim(lock);
    for (int fd : {listener, stop[0], stop[1], lock})
      if (fd >= 0) ::close(fd);
  }

  // Runs on the window's own thread and handles one message per connection, one connection at a
  // time.
  void Receive(uint64_t window) {
    pollfd fds[2] = {{listener, POLLIN, 0}, {stop[0], POLLIN, 0}};
    for (;;) {
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // Checked before accept, so a stop request wins even while connections are waiting.
      if (fds[1].revents) return;
      const int conn = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0) continue;
      // A peer that connects but sends nothing holds the thread for at most one second.
      timeval timeout{1, 0};
      ::setsockopt(conn, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
      Wire wire{};
      // A short read, a time-out or a wrong magic or version closes the connection without a
      // status byte, and the poster then reports ERROR_INVALID_WINDOW_HANDLE.
      if (ReadFully(conn, &wire, sizeof wire) && wire.magic == kMagic && wire.version == kVersion) {
        // Held from taking the message until the reply is sent, so ExitProcessAnswered waits for
        // this reply. While that function holds the lock exclusively, a newly read message blocks
        // here and is neither posted nor answered.
        std::shared_lock<std::shared_timed_mutex> answering(AnsweringLock());
        unsigned char status = kTaken;
        if (!LetThrough(wire.message, wire.integrity)) {
          status = kFiltered;
        } else {
          const uint32_t rc = PostLocal(window, wire.message, wire.wParam, wire.lParam);
          // Any other PostLocal failure, such as a destroyed window, answers kGone.
          status = rc == 0                                   ? kTaken
                   : rc == win32::ERROR_NOT_ENOUGH_QUOTA ? kFull
                                                             : kGone;
        }
        ::send(conn, &status, 1, MSG_NOSIGNAL);
      }
      ::close(conn);
    }
  }
};

// Builds the Endpoint step by step. On any early return the partly built Endpoint is destroyed,
// which closes the lock file and so gives up a claim already taken.
uint32_t Claim(const std::string& className, const std::string& runtimeDir,
               std::unique_ptr<Endpoint>* out) {
  std::string lockPath, socketPath;
  if (uint32_t rc = ClassFiles(runtimeDir, className, &lockPath, &socketPath)) return rc;
  sockaddr_un address;
  if (!Address(socketPath, &address)) return win32::ERROR_FILENAME_EXCED_RANGE;
  auto ep = std::make_unique<Endpoint>();
  // O_NOFOLLOW refuses a symbolic link at the lock path; a newly created file is readable and
  // writable only by the user.
  ep->lock = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (ep->lock < 0) return Win32FromErrno(errno, lockPath);
  // An open-file lock: it lasts as long as the descriptor, goes with the
  // process however it ends, and can be tested without being taken, so
  // that looking for the window never stops it being made.
  struct flock whole = WholeFile(F_WRLCK);
  // Never blocks. A lock held through any other open file description, including another
  // CreateWindow of the same class in this process, fails at once with EAGAIN or EACCES.
  if (::fcntl(ep->lock, F_OFD_SETLK, &whole) != 0) {
    const int err = errno;
    return err == EAGAIN || err == EACCES ? win32::ERROR_ALREADY_EXISTS
                                          : Win32FromErrno(err, lockPath);
  }
  NoteClaim(ep->lock);
  // The class is ours: a socket an owner that died left behind goes.
  ::unlink(socketPath.c_str());
  ep->listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (ep->listener < 0 ||
      ::bind(ep->listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    return Win32FromErrno(errno, socketPath);
  // Recorded only after bind succeeds, so the destructor unlinks only a socket this Endpoint made.
  ep->socket = socketPath;
  if (::listen(ep->listener, kBacklog) != 0 || ::pipe2(ep->stop, O_CLOEXEC) != 0)
    return Win32FromErrno(errno, socketPath);
  *out = std::move(ep);
  return win32::ERROR_SUCCESS;
}

uint32_t PostRemote(const std::string& socket, uint32_t message, uint64_t wParam, int64_t lParam) {
  sockaddr_un address;
  if (!Address(socket, &address)) return win32::ERROR_INVALID_WINDOW_HANDLE;
  // Non-blocking, so connect fails with EAGAIN instead of waiting when the listener's backlog is
  // full; that case is reported as a full queue.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return Win32FromErrno(errno);
  const Wire wire{kMagic, kVersion, static_cast<uint32_t>(ProcessIntegrity()), message, wParam,
                  lParam};
  uint32_t rc = win32::ERROR_SUCCESS;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    const int err = errno;
    rc = err == EAGAIN || err == EWOULDBLOCK      ? win32::ERROR_NOT_ENOUGH_QUOTA
         : err == ECONNREFUSED || err == ENOENT ? win32::ERROR_INVALID_WINDOW_HANDLE
                                                  : Win32FromErrno(err);
  } else if (::send(fd, &wire, sizeof wire, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof wire)) {
    rc = win32::ERROR_INVALID_WINDOW_HANDLE;
  } else {
    pollfd p{fd, POLLIN, 0};
    int ready;
    // Waits up to kReplyTimeoutMs for the status byte; after EINTR the wait starts over with the
    // full time-out.
    while ((ready = ::poll(&p, 1, kReplyTimeoutMs)) < 0 && errno == EINTR) {
    }
    unsigned char status = kGone;
    // A receiver that closed without replying wakes poll, and recv then returns 0, which is
    // reported as a window gone.
    if (ready == 0) {
      rc = win32::ERROR_TIMEOUT;
    } else if (::recv(fd, &status, 1, 0) != 1) {
      rc = win32::ERROR_INVALID_WINDOW_HANDLE;
    } else {
      rc = status == kTaken      ? win32::ERROR_SUCCESS
           : status == kFiltered ? win32::ERROR_ACCESS_DENIED
           : status == kFull     ? win32::ERROR_NOT_ENOUGH_QUOTA
                                 : win32::ERROR_INVALID_WINDOW_HANDLE;
    }
  }
  ::close(fd);
  return rc;
}

}  // namespace

// ---- Windows ----

void ExitProcessAnswered(int code) {
  // A receiving thread that hangs on a peer must not keep the process alive.
  (void)AnsweringLock().try_lock_for(std::chrono::milliseconds(kReplyTimeoutMs));
  // The wait above ignores its result, so after kReplyTimeoutMs the process exits whether or not
  // answers are done. _Exit skips stdio flushing, so buffered output is flushed here first.
  std::fflush(nullptr);
  std::_Exit(code);
}

// Records the procedure in this process only; the claim across processes is made by CreateWindow.
uint32_t RegisterClass(const std::string& className, WindowProc proc) {
  std::lock_guard<std::mutex> guard(WindowsLock());
  if (!Classes().emplace(className, std::move(proc)).second)
    return win32::ERROR_CLASS_ALREADY_EXISTS;
  return win32::ERROR_SUCCESS;
}

// Refused while any window of the class, local to this process, is still in the map.
bool UnregisterClass(const std::string& className) {
  std::lock_guard<std::mutex> guard(WindowsLock());
  for (const auto& [id, rec] : Windows())
    if (rec->className == className) return false;
  return Classes().erase(className) != 0;
}

// The procedure is copied out under the lock, so Claim's file and socket work runs without
// WindowsLock.
uint32_t CreateWindow(const std::string& className, const std::string& title, HWND* out,
                      const std::string& runtimeDir) {
  *out = HWND{};
  WindowProc proc;
  {
    std::lock_guard<std::mutex> guard(WindowsLock());
    auto it = Classes().find(className);
    if (it == Classes().end()) return win32::ERROR_CANNOT_FIND_WND_CLASS;
    proc = it->second;
  }
  auto rec = std::make_shared<WindowRec>();
  // On failure no id is taken and the record, with any partly built Endpoint, is discarded.
  if (uint32_t rc = Claim(className, runtimeDir, &rec->endpoint)) return rc;
  rec->id = nextWindowId++;
  rec->className = className;
  rec->title = title;
  rec->proc = std::move(proc);
  rec->queue = CurrentQueue();
  {
    std::lock_guard<std::mutex> guard(WindowsLock());
    // Put in the map before the receiver starts, so the first post from another process finds the
    // window through Lookup.
    Windows()[rec->id] = rec;
  }
  Endpoint* ep = rec->endpoint.get();
  const uint64_t id = rec->id;
  // A raw pointer is enough: the Endpoint's destructor joins this thread before closing any of its
  // descriptors.
  ep->receiver = std::thread([ep, id] { ep->Receive(id); });
  *out = HWND{rec->id, {}};
  return win32::ERROR_SUCCESS;
}

// Has no class, claim or Endpoint, and its className stays empty.
HWND CreateLocalWindow(const std::string& title, WindowProc proc) {
  auto rec = std::make_shared<WindowRec>();
  rec->id = nextWindowId++;
  rec->title = title;
  rec->proc = std::move(proc);
  rec->queue = CurrentQueue();
  std::lock_guard<std::mutex> guard(WindowsLock());
  Windows()[rec->id] = rec;
  return HWND{rec->id, {}};
}

bool DestroyWindow(const HWND& window) {
  if (!window.local) return false;
  std::shared_ptr<WindowRec> rec = Lookup(window.local);
  if (!rec) return false;
  // Called first, on the caller's thread, while the window is still in the map. Posts and timers
  // the procedure makes during WM_DESTROY are purged below.
  CallProc(*rec, WM_DESTROY, 0, 0);
  {
    std::lock_guard<std::mutex> guard(WindowsLock());
    if (!Windows().erase(rec->id)) return false;  // destroyed while it handled WM_DESTROY
  }
  {
    ThreadQueue& q = *rec->queue;
    std::lock_guard<std::mutex> guard(q.m);
    // The flag is set and the window's messages and timers are purged under one lock, so a
    // concurrent post either is purged or sees the flag.
    rec->destroyed = true;
    std::erase_if(q.posted, [&](const MSG& m) { return m.hwnd.local == rec->id; });
    std::erase_if(q.timers, [&](const Timer& t) { return t.window == rec->id; });
  }
  // Done outside every lock: joining the receiver may have to wait for it to finish PostLocal,
  // which takes WindowsLock and the queue's mutex.
  rec->endpoint.reset();
  return true;
}

bool IsWindow(const HWND& window) {
  // A remote handle counts as a window whenever it holds a path; its owner is not checked.
  return window.local ? Lookup(window.local) != nullptr : !window.remote.empty();
}

// Only loads atomics and calls fcntl, with no allocation or locking. Unlocking gives up the claim
// while the descriptors stay open.
void ReleaseWindowsForCrash() {
  for (auto& slot : claimedLocks) {
    const int held = slot.load();
    if (held <= 0) continue;
    struct flock unlock = WholeFile(F_UNLCK);
    ::fcntl(held - 1, F_OFD_SETLK, &unlock);
  }
}

HWND FindWindow(const std::string& className, const std::string& runtimeDir) {
  {
    std::lock_guard<std::mutex> guard(WindowsLock());
    for (const auto& [id, rec] : Windows())
      if (rec->className == className) return HWND{id, {}};
  }
  std::string lockPath, socketPath;
  if (ClassFiles(runtimeDir, className, &lockPath, &socketPath) != 0) return {};
  // Opened without O_CREAT, so a missing lock file means no owner.
  const int lock = ::open(lockPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (lock < 0) return {};
  // Nobody owns a class whose lock could be taken; the test takes nothing.
  struct flock probe = WholeFile(F_RDLCK);
  // F_OFD_GETLK sets l_type to F_UNLCK when the read lock could be placed; the owner's write lock
  // makes it report F_WRLCK.
  const bool owned = ::fcntl(lock, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
  ::close(lock);
  if (!owned) return {};
  // Carries only the socket path; its local id stays 0.
  return HWND{0, socketPath};
}

std::string GetWindowText(const HWND& window) {
  std::shared_ptr<WindowRec> rec = window.local ? Lookup(window.local) : nullptr;
  return rec ? rec->title : std::string();
}

// Compares queue pointers to select the caller's windows. The map iterates in id order, and ids
// grow with each creation, so the result is in creation order.
std::vector<HWND> EnumThreadWindows() {
  const std::shared_ptr<ThreadQueue>& mine = CurrentQueue();
  std::vector<HWND> out;
  std::lock_guard<std::mutex> guard(WindowsLock());
  for (const auto& [id, rec] : Windows())
    if (!rec->className.empty() && rec->queue == mine) out.push_back(HWND{id, {}});
  return out;
}

// ---- Messages ----

uint32_t PostMessage(const HWND& window, uint32_t message, uint64_t wParam, int64_t lParam) {
  // When a handle has both a local id and a remote path, the local id wins.
  if (window.local) return PostLocal(window.local, message, wParam, lParam);
  if (window.remote.empty()) return win32::ERROR_INVALID_WINDOW_HANDLE;
  return PostRemote(window.remote, message, wParam, lParam);
}

uint32_t PostThreadMessage(uint32_t thread, uint32_t message, uint64_t wParam, int64_t lParam) {
  std::shared_ptr<ThreadQueue> q;
  {
    std::lock_guard<std::mutex> guard(QueuesLock());
    auto it = Queues().find(thread);
    // lock() returns null once the queue has expired.
    if (it != Queues().end()) q = it->second.lock();
  }
  if (!q) return win32::ERROR_INVALID_THREAD_ID;
  // An empty hwnd marks a thread message, which DispatchMessage ignores.
  return Enqueue(*q, MSG{{}, message, wParam, lParam});
}

// A second call before the quit is taken only replaces the exit code.
void PostQuitMessage(int exitCode) {
  ThreadQueue& q = *CurrentQueue();
  {
    std::lock_guard<std::mutex> guard(q.m);
    q.quit = true;
    q.quitCode = exitCode;
  }
  q.cv.notify_all();
}

int64_t SendMessage(const HWND& window, uint32_t message, uint64_t wParam, int64_t lParam) {
  std::shared_ptr<WindowRec> rec = window.local ? Lookup(window.local) : nullptr;
  // Returns 0 without calling anything for a remote handle, a window gone, or a window owned by
  // another thread.
  if (!rec || rec->queue != CurrentQueue()) return 0;
  return CallProc(*rec, message, wParam, lParam);
}

int GetMessage(MSG* msg) {
  // With no deadline, Next returns only with a message, so *msg is always set; taking WM_QUIT also
  // clears the quit flag.
  Next(*CurrentQueue(), msg, true, true, Clock::time_point::max());
  return msg->message == WM_QUIT ? 0 : 1;
}

bool PeekMessage(MSG* msg, bool remove) {
  return Next(*CurrentQueue(), msg, remove, false, Clock::now());
}

bool WaitMessage(uint32_t timeoutMs) {
  MSG msg;
  // 0xFFFFFFFF means wait without limit; a time-out of 0 returns at once when nothing is due.
  const Clock::time_point deadline = timeoutMs == 0xFFFFFFFFu
                                         ? Clock::time_point::max()
                                         : Clock::now() + std::chrono::milliseconds(timeoutMs);
  // remove is false, so the message stays for the following GetMessage or PeekMessage.
  return Next(*CurrentQueue(), &msg, false, true, deadline);
}

int64_t DispatchMessage(const MSG& msg) {
  std::shared_ptr<WindowRec> rec = msg.hwnd.local ? Lookup(msg.hwnd.local) : nullptr;
  // A message for a window destroyed since it was queued is dropped here.
  if (!rec) return 0;
  return CallProc(*rec, msg.message, msg.wParam, msg.lParam);
}

int64_t DefWindowProc(const HWND& window, uint32_t message, uint64_t, int64_t) {
  if (message == WM_CLOSE) DestroyWindow(window);
  return 0;
}

bool SetTimer(const HWND& window, uint64_t id, uint32_t intervalMs) {
  std::shared_ptr<WindowRec> rec = window.local ? Lookup(window.local) : nullptr;
  if (!rec) return false;
  ThreadQueue& q = *rec->queue;
  {
    std::lock_guard<std::mutex> guard(q.m);
    if (rec->destroyed) return false;
    const auto interval = std::chrono::milliseconds(intervalMs);
    // An existing timer with the same window and id is replaced, which restarts its countdown. An
    // interval of 0 makes the timer due whenever nothing is posted.
    std::erase_if(q.timers, [&](const Timer& t) { return t.window == rec->id && t.id == id; });
    q.timers.push_back(Timer{rec->id, id, interval, Clock::now() + interval});
  }
  // Wakes a waiting Next so it recomputes its wake time for the new timer.
  q.cv.notify_all();
  return true;
}

bool KillTimer(const HWND& window, uint64_t id) {
  std::shared_ptr<WindowRec> rec = window.local ? Lookup(window.local) : nullptr;
  if (!rec) return false;
  ThreadQueue& q = *rec->queue;
  std::lock_guard<std::mutex> guard(q.m);
  // No notify is needed: a waiter that wakes for a removed timer finds nothing due and waits
  // again.
  return std::erase_if(q.timers,
                       [&](const Timer& t) { return t.window == rec->id && t.id == id; }) != 0;
}

uint32_t GetCurrentThreadId() {
  // Sequential ids local to this process, not the system's thread ids, assigned on a thread's
  // first call.
  if (threadId == 0) threadId = nextThreadId++;
  return threadId;
}

bool RunNestedLoop(const std::function<bool()>& done) {
  MSG msg;
  // done() is checked before each message, so it being true on entry returns at once without
  // taking anything.
  while (!done()) {
    if (GetMessage(&msg) == 0) {
      PostQuitMessage(static_cast<int>(msg.wParam));
      return false;
    }
    DispatchMessage(msg);
  }
  return true;
}

// ---- Integrity and the filter ----

Integrity ProcessIntegrity() {
  // The environment is read once. The compare-exchange makes concurrent first calls agree, and
  // keeps a level stored first by SetProcessIntegrity. Anything but "low", including an unset
  // variable, means Medium.
  int level = integrity.load();
  if (level == 0) {
    const char* env = std::getenv("TARVEX_INTEGRITY");
    level = env && std::strcmp(env, "low") == 0 ? static_cast<int>(Integrity::Low)
                                                : static_cast<int>(Integrity::Medium);
    int expected = 0;
    if (!integrity.compare_exchange_strong(expected, level)) level = expected;
  }
  return static_cast<Integrity>(level);
}

void SetProcessIntegrity(Integrity level) {
  integrity = static_cast<int>(level);
}

bool ChangeWindowMessageFilter(uint32_t message, uint32_t action) {
  std::lock_guard<std::mutex> guard(FilterLock());
  // Adding a message already present, or removing one absent, still returns true.
  if (action == MSGFLT_ADD) {
    Allowed().insert(message);
    return true;
  }
  if (action == MSGFLT_REMOVE) {
    Allowed().erase(message);
    return true;
  }
  return false;
}

// ---- Wiring ----

void SetWindowsLog(std::function<void(const std::string& line)> log) {
  std::lock_guard<std::mutex> guard(LogLock());
  LogSink() = std::move(log);
}

void WindowsLog(const std::string& line) {
  // The sink is copied under the lock and called outside it, so a sink may itself call
  // SetWindowsLog or WindowsLog without deadlocking.
  std::function<void(const std::string&)> sink;
  {
    std::lock_guard<std::mutex> guard(LogLock());
    sink = LogSink();
  }
  if (sink)
    sink(line);
  else
    std::fprintf(stderr, "tarvex: %s\n", line.c_str());
}

void SetQueueLimit(size_t limit) {
  // Applies to later posts only; messages already queued above a lowered limit stay.
  queueLimit = limit;
}

}  // namespace tarvex
