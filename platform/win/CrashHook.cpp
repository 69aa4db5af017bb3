/*
 * Installs signal handlers that, on the first crash signal, write a text dump into a file named in
 * advance and then start a report program with the dump's path. The dump holds a header, the
 * signal, code, fault address and pid, the registers, then the raw bytes of the crashed stack.
 * InstallCrashHook must run first: it fixes the random dump path, the report program's argv and an
 * alternate signal stack, and the handler uses only those prepared buffers and system calls.
 * OnCrash writes through WriteDump and Line, releases the process's windows, forks the reporter,
 * then restores the default action so the crash ends the process as usual. ReadCrashDump parses
 * the same format back and stops at the stack line.
 */
#include "platform/win/CrashHook.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <sstream>

#include "platform/Win32Error.h"
#include "platform/files/FileSystem.h"
#include "platform/win/Window.h"

// Passed to execve, so the report program gets this process's environment.
extern char** environ;

namespace tarvex {
namespace {

// SIGABRT also covers std::terminate, which InstallCrashHook routes to abort.
constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr size_t kPathBytes = 4096;
constexpr size_t kStackBytes = 64 * 1024;  // at most this much of the crashed stack

// All of it made at install time.
struct Prepared {
  // Filled only by InstallCrashHook; the handler only reads these, so it needs no allocation while
  // crashing.
  char dumpPath[kPathBytes] = {};
  char reporter[kPathBytes] = {};
  // Reporter path, dump path, then the null that execve requires.
  char* argv[3] = {};
  bool report = false;
};
Prepared prepared;
// Set by the first crashing signal; any later one, from another thread or from inside the handler,
// skips the dump and only ends the process.
std::atomic<bool> crashed{false};
// The handler runs on this stack, so a crash caused by an exhausted stack still has room to run
// it.
char altStack[64 * 1024];

// write() as the system call itself: the stack's bytes are copied as they
// are, past any checking of the memory they lie in.
ssize_t RawWrite(int fd, const void* data, size_t size) {
  return static_cast<ssize_t>(::syscall(SYS_write, fd, data, size));
}

// Appends to a fixed buffer, never past its end.
struct Line {
  // One output line; Add, Hex and Dec silently stop at 256 bytes.
  char text[256];
  size_t size = 0;
  void Add(const char* s) {
    while (*s && size < sizeof text) text[size++] = *s++;
  }
  // Digits are gathered lowest first and emitted reversed: 0x1a gathers 'a' then '1' and writes
  // "0x1a"; zero writes "0x0".
  void Hex(uint64_t v) {
    Add("0x");
    char digits[16];
    int n = 0;
    do {
      digits[n++] = "0123456789abcdef"[v & 15];
      v >>= 4;
    } while (v != 0);
    while (n > 0 && size < sizeof text) text[size++] = digits[--n];
  }
  // The same reversal in base 10: -42 writes "-" then "42".
  void Dec(int64_t v) {
    if (v < 0) {
      Add("-");
      v = -v;
    }
    char digits[20];
    int n = 0;
    do {
      digits[n++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v != 0);
    while (n > 0 && size < sizeof text) text[size++] = digits[--n];
  }
  // Empties the buffer on success, so WriteDump reuses one Line for every line it writes.
  bool WriteTo(int fd) {
    Add("\n");
    size_t done = 0;
    while (done < size) {
      const ssize_t n = ::write(fd, text + done, size - done);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    size = 0;
    return true;
  }
};

bool WriteRegister(int fd, const char* name, uint64_t value) {
  Line line;
  line.Add("register ");
  line.Add(name);
  line.Add(" ");
  line.Hex(value);
  return line.WriteTo(fd);
}

// Any failed write returns false at once, and OnCrash then starts no report program.
bool WriteDump(int fd, int sig, const siginfo_t* info, const ucontext_t* context) {
  Line line;
  line.Add("TARVEX-CRASH-DUMP 1");
  if (!line.WriteTo(fd)) return false;
  line.Add("signal ");
  line.Dec(sig);
  if (!line.WriteTo(fd)) return false;
  line.Add("code ");
  line.Dec(info ? info->si_code : 0);
  if (!line.WriteTo(fd)) return false;
  line.Add("address ");
  line.Hex(info ? reinterpret_cast<uintptr_t>(info->si_addr) : 0);
  if (!line.WriteTo(fd)) return false;
  line.Add("pid ");
  line.Dec(::getpid());
  if (!line.WriteTo(fd)) return false;

  // Stays 0 without a context or on other architectures, which writes "stack 0x0 0" and no bytes.
  uintptr_t sp = 0;
#if defined(__x86_64__)
  if (context) {
    const greg_t* r = context->uc_mcontext.gregs;
    static const struct {
      const char* name;
      int index;
    } kRegisters[] = {{"rip", REG_RIP}, {"rsp", REG_RSP},   {"rbp", REG_RBP}, {"rax", REG_RAX},
                      {"rbx", REG_RBX}, {"rcx", REG_RCX},   {"rdx", REG_RDX}, {"rsi", REG_RSI},
                      {"rdi", REG_RDI}, {"r8", REG_R8},     {"r9", REG_R9},   {"r10", REG_R10},
                      {"r11", REG_R11}, {"r12", REG_R12},   {"r13", REG_R13}, {"r14", REG_R14},
                      {"r15", REG_R15}, {"eflags", REG_EFL}};
    for (const auto& reg : kRegisters)
      if (!WriteRegister(fd, reg.name, static_cast<uint64_t>(r[reg.index]))) return false;
    sp = static_cast<uintptr_t>(r[REG_RSP]);
  }
#elif defined(__aarch64__)
  if (context) {
    if (!WriteRegister(fd, "pc", context->uc_mcontext.pc)) return false;
    if (!WriteRegister(fd, "sp", context->uc_mcontext.sp)) return false;
    sp = static_cast<uintptr_t>(context->uc_mcontext.sp);
  }
#else
  (void)context;
#endif
  // The stack from its pointer up, a page at a time: write() of memory
  // that is not mapped fails with EFAULT instead of faulting, so the copy
  // stops where the stack ends.
  size_t bytes = 0;
  if (sp != 0) {
    const uintptr_t page = 4096;
    // The first page boundary above sp: with sp at 0x7ffc1234 it is 0x7ffc2000, so the first chunk
    // is 3532 bytes and each later chunk a whole page.
    uintptr_t end = (sp + page) & ~(page - 1);
    // How much can be read, found by writing to a pipe that is thrown away.
    int probe[2];
    if (::pipe(probe) == 0) {
      uintptr_t at = sp;
      while (bytes < kStackBytes) {
        const size_t chunk = static_cast<size_t>(end - at);
        // A short or failed write means the range is not all readable, so the copy ends before it.
        if (RawWrite(probe[1], reinterpret_cast<const void*>(at), chunk) !=
            static_cast<ssize_t>(chunk))
          break;
        // Draining after each chunk keeps the pipe from filling and blocking the next write.
        char sink[4096];
        ssize_t left = static_cast<ssize_t>(chunk);
        while (left > 0) {
          const ssize_t n = ::read(probe[0], sink, sizeof sink);
          if (n <= 0) break;
          left -= n;
        }
        bytes += chunk;
        at = end;
        end += page;
      }
      ::close(probe[0]);
      ::close(probe[1]);
    }
  }
  // Whole chunks can pass the limit (3532 bytes plus 16 pages, for example), so the count is cut
  // back to 64 KiB.
  if (bytes > kStackBytes) bytes = kStackBytes;
  line.Add("stack ");
  line.Hex(sp);
  line.Add(" ");
  line.Dec(static_cast<int64_t>(bytes));
  if (!line.WriteTo(fd)) return false;
  // The stack bytes follow their line raw, with no newline; ReadCrashDump takes exactly that many.
  size_t done = 0;
  while (done < bytes) {
    const ssize_t n = RawWrite(fd, reinterpret_cast<const char*>(sp) + done, bytes - done);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

void Restore(int sig) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(sig, &action, nullptr);
}

void OnCrash(int sig, siginfo_t* info, void* context) {
  if (!crashed.exchange(true)) {
    const int fd =
        ::open(prepared.dumpPath, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    bool written = false;
    if (fd >= 0) {
      written = WriteDump(fd, sig, info, static_cast<const ucontext_t*>(context));
      written = ::close(fd) == 0 && written;
    }
    // The crashed process takes no more messages: its windows go now, so
    // that the client the report program restarts can make its own while
    // this one still ends.
    ReleaseWindowsForCrash();
    if (written && prepared.report) {
      // The child replaces itself with the reporter and exits 127 if that fails; the crashing
      // parent does not wait for it.
      const pid_t child = ::fork();
      if (child == 0) {
        ::execve(prepared.reporter, prepared.argv, environ);
        ::_exit(127);
      }
    }
  }
  // The crash goes on as it would have: a fault comes back when the
  // handler returns, a raised signal is raised again.
  Restore(sig);
  // A hardware fault has a positive si_code and faults again on return, now into the default
  // action; a signal sent by kill, raise or abort has si_code at most 0 and so is raised again.
  if (info == nullptr || info->si_code <= 0) ::raise(sig);
}

bool Copy(const std::string& from, char* to) {
  if (from.size() + 1 > kPathBytes) return false;
  std::memcpy(to, from.c_str(), from.size() + 1);
  return true;
}

}  // namespace

uint32_t InstallCrashHook(const std::string& dumpDir, const std::string& reporter) {
  // 16 random bytes become 32 hex characters, which name this install's dump file.
  unsigned char random[16];
  if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random))
    return Win32FromErrno(errno);
  std::string id;
  for (unsigned char b : random) {
    id += "0123456789abcdef"[b >> 4];
    id += "0123456789abcdef"[b & 15];
  }
  struct stat st {};
  // A missing path, or one that is not a folder, fails before anything is installed.
  if (::stat(dumpDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return win32::ERROR_PATH_NOT_FOUND;
  if (!Copy(dumpDir + "/" + id + ".dmp", prepared.dumpPath) || !Copy(reporter, prepared.reporter))
    return win32::ERROR_FILENAME_EXCED_RANGE;
  // An empty reporter path still gets dumps written, but nothing is started.
  prepared.report = !reporter.empty();
  prepared.argv[0] = prepared.reporter;
  prepared.argv[1] = prepared.dumpPath;
  prepared.argv[2] = nullptr;

  stack_t stack{};
  stack.ss_sp = altStack;
  stack.ss_size = sizeof altStack;
  if (::sigaltstack(&stack, nullptr) != 0) return Win32FromErrno(errno);
  for (int sig : kSignals) {
    struct sigaction action {};
    action.sa_sigaction = OnCrash;
    // SA_ONSTACK puts the handler on altStack.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    if (::sigaction(sig, &action, nullptr) != 0) return Win32FromErrno(errno);
  }
  // An uncaught exception ends in abort, so the SIGABRT handler writes its dump.
  std::set_terminate([] { std::abort(); });
  return win32::ERROR_SUCCESS;
}

std::string CrashDumpPath() {
  return prepared.dumpPath;
}

// Other lines may come in any order, but the stack line must come last; success is returned only
// there.
bool ReadCrashDump(const std::string& text, CrashDump* dump, std::string* error) {
  *dump = CrashDump();
  std::istringstream in(text);
  std::string line;
  if (!std::getline(in, line) || line != "TARVEX-CRASH-DUMP 1") {
    *error = "not a crash dump of ours: " + line.substr(0, 40);
    return false;
  }
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string key;
    fields >> key;
    if (key == "signal") {
      fields >> dump->signal;
    } else if (key == "code") {
      fields >> dump->code;
    } else if (key == "address") {
      fields >> std::hex >> dump->address;
    } else if (key == "pid") {
      fields >> dump->pid;
    } else if (key == "register") {
      std::string name;
      uint64_t value = 0;
      fields >> name >> std::hex >> value;
      dump->registers[name] = value;
    } else if (key == "stack") {
      size_t bytes = 0;
      fields >> std::hex >> dump->stackAddress >> std::dec >> bytes;
      // tellg is just past the stack line's newline, where the raw bytes begin.
      const size_t at = static_cast<size_t>(in.tellg());
      if (!fields || at + bytes > text.size()) {
        *error = "the stack's bytes are cut short";
        return false;
      }
      dump->stack = text.substr(at, bytes);
      return true;
    } else {
      *error = "unknown line in crash dump: " + line.substr(0, 40);
      return false;
    }
    if (!fields) {
      *error = "unreadable line in crash dump: " + line.substr(0, 40);
      return false;
    }
  }
  *error = "the crash dump has no stack";
  return false;
}

}  // namespace tarvex
