/*
 * Installs one handler for seven fatal signals. The first time any of them arrives, the handler
 * writes a report file from a path and a prefix that were copied into static buffers at install
 * time, then raises the signal again under the earlier disposition. The buffers, the saved earlier
 * actions and a spare stack are globals, so the handler needs no allocation. install must run
 * before a signal can arrive; remove_signal_handlers puts the saved actions back, and
 * mark_reported lets another reporter take the one report.
 */
#include "platform/crash/signals.hpp"

#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace lirn::platform::crash::detail {
namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS};
constexpr std::size_t kCount = sizeof kSignals / sizeof kSignals[0];
// The path buffer also holds its terminating zero; a longer path or prefix makes install return
// without installing handlers.
constexpr std::size_t kPathMax = 4096;
constexpr std::size_t kPrefixMax = 1024;

// Written before the handlers are installed and not changed while they are.
char g_path[kPathMax];
char g_prefix[kPrefixMax];
std::size_t g_prefix_len = 0;
struct sigaction g_previous[kCount];
bool g_installed = false;
// Shared by every signal and thread; the handler's exchange lets only the first fatal signal write
// a report.
std::atomic<bool> g_reported{false};
alignas(16) char g_alt_stack[64 * 1024];

void write_all(int fd, const char* p, std::size_t n) noexcept {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      // An interrupted write is tried again; any other error drops the rest, since the handler has
      // nowhere to report it.
      if (errno == EINTR) continue;
      return;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
}

// Decimal text of v into buf (at least 21 bytes); returns the length.
std::size_t format_u64(unsigned long long v, char* buf) noexcept {
  char tmp[21];
  std::size_t n = 0;
  // A do-while so that 0 still gives the single digit "0"; 21 bytes hold the 20 digits of the
  // largest 64-bit value.
  do {
    tmp[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v);
  for (std::size_t i = 0; i < n; ++i) buf[i] = tmp[n - 1 - i];
  return n;
}

void write_line(int fd, const char* key, unsigned long long value) noexcept {
  // 64 bytes hold the short keys used here, a space, at most 20 digits and the newline.
  char buf[64];
  std::size_t k = std::strlen(key);
  std::memcpy(buf, key, k);
  buf[k++] = ' ';
  k += format_u64(value, buf + k);
  buf[k++] = '\n';
  write_all(fd, buf, k);
}

void restore(int sig) noexcept {
  for (std::size_t i = 0; i < kCount; ++i)
    if (kSignals[i] == sig) sigaction(sig, &g_previous[i], nullptr);
}

void on_fatal_signal(int sig, siginfo_t*, void*) {
  // errno is saved on entry and restored at the end, so code that resumes after the handler sees
  // it unchanged.
  const int saved_errno = errno;
  if (!g_reported.exchange(true)) {
    // O_TRUNC replaces any report left from before, and mode 0600 limits access to the owner. The
    // file holds the prefix, then "signal <n>", "time <seconds>" and "end".
    const int fd = ::open(g_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
      write_all(fd, g_prefix, g_prefix_len);
      write_line(fd, "signal", static_cast<unsigned long long>(sig));
      timespec ts{};
      clock_gettime(CLOCK_REALTIME, &ts);
      write_line(fd, "time", static_cast<unsigned long long>(ts.tv_sec));
      write_all(fd, "end\n", 4);
      ::close(fd);
    }
  }
  // Hand the signal to whoever had it before (by default: end the process with it). The
  // signal stays blocked until we return, so the raised one arrives after.
  restore(sig);
  raise(sig);
  errno = saved_errno;
}

}  // namespace

const char* signal_name(int sig) noexcept {
  switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    case SIGTRAP: return "SIGTRAP";
    case SIGSYS: return "SIGSYS";
    default: return "";
  }
}

void install_signal_handlers(const std::string& spool_file, const std::string& prefix) {
  if (g_installed) remove_signal_handlers();
  if (spool_file.size() >= kPathMax || prefix.size() >= kPrefixMax) return;
  std::memcpy(g_path, spool_file.c_str(), spool_file.size() + 1);
  std::memcpy(g_prefix, prefix.data(), prefix.size());
  g_prefix_len = prefix.size();
  // Cleared so that a new install can report again after an earlier report.
  g_reported = false;

  // A stack overflow leaves no stack for the handler: give this thread a spare one.
  stack_t current{};
  // A spare stack is set only when the calling thread has none, so a stack set up elsewhere is
  // kept; it covers only this thread.
  if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE)) {
    stack_t ss{};
    ss.ss_sp = g_alt_stack;
    ss.ss_size = sizeof g_alt_stack;
    sigaltstack(&ss, nullptr);
  }

  struct sigaction sa {};
  sa.sa_sigaction = &on_fatal_signal;
  // SA_ONSTACK runs the handler on that spare stack. With an empty mask, other signals can still
  // interrupt the handler.
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  // Each earlier action is saved at its signal's index, and restore and remove_signal_handlers
  // depend on that.
  for (std::size_t i = 0; i < kCount; ++i) sigaction(kSignals[i], &sa, &g_previous[i]);
  g_installed = true;
}

void remove_signal_handlers() {
  if (!g_installed) return;
  for (std::size_t i = 0; i < kCount; ++i) sigaction(kSignals[i], &g_previous[i], nullptr);
  g_installed = false;
}

void mark_reported() noexcept { g_reported = true; }

}  // namespace lirn::platform::crash::detail
