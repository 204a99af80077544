/*
 * Reports crashes of the process to a hosted error service as envelopes. init builds one shared
 * Client, opens a session, and sends reports spooled by an earlier run's signal handler. When a
 * spool folder is set, it installs signal handlers; it always installs a terminate handler. It
 * returns a Guard whose destruction sends the session's exit update and shuts the transport down.
 * The Client lives in g_client under g_mutex, and current() hands out shared copies. Breadcrumbs
 * and the session error count share the client's own mutex. Pages reach add_breadcrumb and
 * capture_envelope through handle_bridge_command.
 */
#include <cxxabi.h>

#include <atomic>
#include <csignal>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <typeinfo>

#include "platform/crash/crash.hpp"
#include "platform/crash/envelope.hpp"
#include "platform/crash/signals.hpp"
#include "platform/crash/transport.hpp"
#include "platform/fs/file.hpp"
#include "platform/log.hpp"

namespace lirn::platform::crash {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;
using detail::Clock;

constexpr std::string_view kTarget = "lirn::platform::crash";
// Envelopes from a page larger than 5 MiB are refused before any parsing.
constexpr std::size_t kMaxEnvelopeBytes = 5 * 1024 * 1024;
// First line of each spool file: init writes it into the prefix given to the signal handlers, and
// envelope_from_spool rejects any file that does not start with it.
constexpr std::string_view kSpoolMagic = "lirn-crash 1";

struct Client {
  Options options;
  Dsn dsn;
  std::unique_ptr<detail::Transport> transport;
  std::terminate_handler previous_terminate = nullptr;
  // Guards breadcrumbs and session.errors; the other fields are set once in init before the client
  // is published.
  std::mutex m;
  std::deque<json> breadcrumbs;
  detail::Session session;
};

std::mutex g_mutex;
std::shared_ptr<Client> g_client;

// Returns a shared copy, so the client outlives a concurrent shutdown_client that clears g_client.
std::shared_ptr<Client> current() {
  std::lock_guard lk(g_mutex);
  return g_client;
}

// The hosted service's envelope protocol fixes this header's name and fields.
std::string auth_header(const Dsn& dsn) {
  return "X-Sentry-Auth: Sentry sentry_version=7, sentry_client=lirn.native/0.1.0, sentry_key=" +
         dsn.public_key;
}

// Replaces CR and LF with spaces, so "1.0\nx" becomes "1.0 x" and a value cannot start a new spool
// line.
std::string one_line(std::string s) {
  for (char& c : s)
    if (c == '\n' || c == '\r') c = ' ';
  return s;
}

// An empty id leaves event_id out, as session-only envelopes carry no event.
json envelope_header(const std::string& event_id) {
  json h = {{"sent_at", detail::rfc3339(Clock::now())}};
  if (!event_id.empty()) h["event_id"] = event_id;
  return h;
}

// init marks the session's first update; the status is "ok" at start and "exited" at shutdown.
std::string session_envelope(const Client& c, bool init, std::string_view status) {
  auto update = detail::session_update(c.session, init, status, Clock::now(), c.options.release,
                                       c.options.environment);
  return detail::envelope(envelope_header(""), {{"session", update.dump()}});
}

// Puts the fatal event and the session's closing "crashed" update, both stamped with the crash
// time, into one envelope under a fresh event id.
std::string fatal_envelope(const detail::ExceptionInfo& info, Clock::time_point when,
                           const detail::Session& session, std::string_view release,
                           std::string_view environment, const json& breadcrumbs) {
  const std::string id = detail::new_event_id();
  auto event = detail::fatal_event(id, info, when, release, environment, breadcrumbs);
  auto update = detail::session_update(session, false, "crashed", when, release, environment);
  return detail::envelope(envelope_header(id),
                          {{"event", event.dump()}, {"session", update.dump()}});
}

std::string describe_signal(int sig) {
  switch (sig) {
    case SIGSEGV: return "Segmentation fault";
    case SIGBUS: return "Bus error";
    case SIGILL: return "Illegal instruction";
    case SIGFPE: return "Floating-point exception";
    case SIGABRT: return "Aborted";
    case SIGTRAP: return "Trace or breakpoint trap";
    case SIGSYS: return "Bad system call";
    default: return "Fatal signal";
  }
}

// A report the signal handler left: "key value" lines between the magic line and "end".
std::optional<std::string> envelope_from_spool(const fs::path& file) {
  auto text = platform::fs::read_file(file);
  if (!text) return std::nullopt;
  std::string_view rest = *text;
  // Yields one line at a time; a last line without a newline is still returned, and false comes
  // only once nothing is left.
  auto next_line = [&rest](std::string_view& line) {
    if (rest.empty()) return false;
    const auto nl = rest.find('\n');
    line = rest.substr(0, nl);
    rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
    return true;
  };
  std::string_view line;
  if (!next_line(line) || line != kSpoolMagic) return std::nullopt;
  std::map<std::string, std::string> v;
  // A file without the closing "end" line was cut off while being written and is dropped.
  bool complete = false;
  while (next_line(line)) {
    if (line == "end") {
      complete = true;
      break;
    }
    const auto sp = line.find(' ');
    // Lines without a space are skipped; a repeated key keeps its last value.
    if (sp != std::string_view::npos) v[std::string(line.substr(0, sp))] = line.substr(sp + 1);
  }
  if (!complete || !v.count("signal") || !v.count("session")) return std::nullopt;
  int sig = 0;
  long long started_ms = 0, time_s = 0;
  // A missing started or time key reads as an empty string through v[...], which stoll rejects, so
  // such files are dropped as well, as are out-of-range numbers.
  try {
    sig = std::stoi(v["signal"]);
    started_ms = std::stoll(v["started"]);
    time_s = std::stoll(v["time"]);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  const std::string name = detail::signal_name(sig);
  detail::ExceptionInfo info;
  // With no name known for the number, the type reads like "signal 42".
  info.type = name.empty() ? "signal " + std::to_string(sig) : name;
  info.value = describe_signal(sig) + " (signal " + std::to_string(sig) + ")";
  info.mechanism = "signalhandler";
  info.meta = {{"signal", {{"number", sig}, {"name", name}}}};
  // The session is rebuilt from the spooled id and start time, so the crash closes the earlier
  // run's session rather than this one's.
  detail::Session session{v["session"], Clock::time_point(std::chrono::milliseconds(started_ms)),
                          1};
  const auto when = Clock::time_point(std::chrono::seconds(time_s));
  // No breadcrumbs survive from the crashed run, so the array is empty.
  return fatal_envelope(info, when, session, v["release"], v["environment"], json::array());
}

void send_spooled(Client& c) {
  std::error_code ec;
  // The error_code overloads keep a missing or unreadable spool folder from throwing.
  if (c.options.spool_dir.empty() || !fs::is_directory(c.options.spool_dir, ec)) return;
  for (const auto& entry : fs::directory_iterator(c.options.spool_dir, ec)) {
    if (entry.path().extension() != ".crash") continue;
    if (auto body = envelope_from_spool(entry.path())) {
      log::info(kTarget, "Sending the report of a crash in an earlier run");
      // The file's path goes along with the body; it is not removed here.
      c.transport->send({std::move(*body), entry.path()});
    } else {
      fs::remove(entry.path(), ec);  // a half-written report: nothing to send
    }
  }
}

// Copies under the lock, so the event can be built after the lock is released.
json breadcrumbs_snapshot(Client& c) {
  std::lock_guard lk(c.m);
  json out = json::array();
  for (const auto& b : c.breadcrumbs) out.push_back(b);
  return out;
}

// __cxa_demangle allocates with malloc, hence std::free; on failure the mangled name is returned
// as it is.
std::string demangle(const char* name) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> out(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                             std::free);
  return status == 0 && out ? std::string(out.get()) : std::string(name);
}

// Rethrows the active exception to read it. A std::exception gives its demangled type and what();
// anything else gives only its type.
detail::ExceptionInfo current_exception_info() {
  detail::ExceptionInfo info;
  info.mechanism = "terminate";
  std::exception_ptr ep = std::current_exception();
  if (!ep) {
    info.type = "std::terminate";
    info.value = "terminate called without an active exception";
    return info;
  }
  try {
    std::rethrow_exception(ep);
  } catch (const std::exception& e) {
    info.type = demangle(typeid(e).name());
    info.value = e.what();
  } catch (...) {
    const std::type_info* t = abi::__cxa_current_exception_type();
    info.type = t ? demangle(t->name()) : "unknown";
    info.value = "uncaught exception";
  }
  return info;
}

// The static flag lets only the first terminate, on any thread, build and send a report. Later
// calls, and calls with no client, go straight to the previous handler and abort.
void on_terminate() {
  auto c = current();
  std::terminate_handler previous = c ? c->previous_terminate : nullptr;
  static std::atomic<bool> once{false};
  if (c && !once.exchange(true)) {
    detail::mark_reported();
    try {
      auto info = current_exception_info();
      std::string body;
      {
        std::lock_guard lk(c->m);
        // Counted before the envelope is built, so the "crashed" session update includes this
        // error.
        c->session.errors += 1;
      }
      body = fatal_envelope(info, Clock::now(), c->session, c->options.release,
                            c->options.environment, breadcrumbs_snapshot(*c));
      c->transport->send({std::move(body), {}});
      // The transport is given a deadline of shutdown_timeout from now, because the abort below
      // ends the process.
      c->transport->flush(std::chrono::steady_clock::now() + c->options.shutdown_timeout);
    } catch (...) {
      // Reporting must not stand in the way of the process ending.
    }
  }
  if (previous) previous();
  // abort runs even if the previous handler returns, so the process always ends here.
  std::abort();
}

// Moving g_client out under the lock lets only one caller shut down; any other finds null and
// returns. The handlers are restored before the exit update is sent.
void shutdown_client() {
  std::shared_ptr<Client> c;
  {
    std::lock_guard lk(g_mutex);
    c = std::move(g_client);
  }
  if (!c) return;
  std::set_terminate(c->previous_terminate);
  detail::remove_signal_handlers();
  c->transport->send({session_envelope(*c, false, "exited"), {}});
  c->transport->shutdown(std::chrono::steady_clock::now() + c->options.shutdown_timeout);
}

}  // namespace

// A moved-from Guard is inactive, so only one destructor shuts the client down.
Guard::Guard(Guard&& other) noexcept : active_(std::exchange(other.active_, false)) {}

Guard& Guard::operator=(Guard&& other) noexcept {
  if (this != &other) {
    // Assigning over an active guard first shuts its client down.
    if (active_) shutdown_client();
    active_ = std::exchange(other.active_, false);
  }
  return *this;
}

Guard::~Guard() {
  if (active_) shutdown_client();
}

// With no DSN, returns an inactive Guard and installs nothing. A second init while a client is set
// fails.
Result<Guard> init(const Options& options) {
  if (options.dsn.empty()) {
    log::info(kTarget, "Crash reporting is off: no DSN is set");
    return Guard{};
  }
  LIRN_TRY(dsn, parse_dsn(options.dsn));
  std::lock_guard lk(g_mutex);
  // g_mutex stays held until the client is published, so two concurrent inits cannot both pass
  // this check.
  if (g_client) return error("Crash reporting is already initialised");

  auto c = std::make_shared<Client>();
  c->options = options;
  c->options.release = one_line(options.release);
  c->options.environment = one_line(options.environment);
  c->dsn = dsn;
  c->transport = std::make_unique<detail::Transport>(dsn.envelope_url(), auth_header(dsn));
  c->session = {detail::new_session_id(), Clock::now(), 0};

  // The run's session opens now; reports left by a crash of an earlier run follow.
  c->transport->send({session_envelope(*c, true, "ok"), {}});
  send_spooled(*c);

  if (!options.spool_dir.empty()) {
    std::error_code ec;
    fs::create_directories(options.spool_dir, ec);
    const auto started_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                c->session.started.time_since_epoch())
                                .count();
    // envelope_from_spool later needs signal, time and end lines after this prefix, which it does
    // not contain.
    std::string prefix = std::string(kSpoolMagic) + "\nsession " + c->session.sid +
                         "\nstarted " + std::to_string(started_ms) + "\nrelease " +
                         c->options.release + "\nenvironment " + c->options.environment + "\n";
    // Each run spools to a file named after its own session id, so the files of earlier runs are
    // not overwritten.
    detail::install_signal_handlers((options.spool_dir / (c->session.sid + ".crash")).string(),
                                    prefix);
  }
  // The previous handler is kept, so on_terminate can chain to it and shutdown can restore it.
  c->previous_terminate = std::set_terminate(&on_terminate);
  g_client = c;
  log::info(kTarget, "Crash reporting to {} as release {}", dsn.redacted(), c->options.release);
  Guard g;
  // active_ is set directly because a default Guard is inactive, as the no-DSN path returns it.
  g.active_ = true;
  return g;
}

// The JSON is checked before the client is looked up, so malformed input is an error even when
// reporting is off.
Status add_breadcrumb(const std::string& breadcrumb_json) {
  json b = json::parse(breadcrumb_json, nullptr, false);
  if (!b.is_object()) return error("A breadcrumb must be a JSON object");
  auto c = current();
  if (!c) return {};
  if (!b.contains("timestamp")) b["timestamp"] = detail::rfc3339(Clock::now());
  std::lock_guard lk(c->m);
  c->breadcrumbs.push_back(std::move(b));
  while (c->breadcrumbs.size() > c->options.max_breadcrumbs) c->breadcrumbs.pop_front();
  return {};
}

// Unlike on_terminate, this sends the event without a session update and without flushing, so the
// process can go on.
void capture_panic(std::string_view message) {
  auto c = current();
  if (!c) return;
  detail::ExceptionInfo info;
  info.type = "panic";
  info.value = std::string(message);
  info.mechanism = "panic";
  const std::string id = detail::new_event_id();
  {
    std::lock_guard lk(c->m);
    c->session.errors += 1;
  }
  auto event = detail::fatal_event(id, info, Clock::now(), c->options.release,
                                   c->options.environment, breadcrumbs_snapshot(*c));
  c->transport->send({detail::envelope(envelope_header(id), {{"event", event.dump()}}), {}});
}

Status capture_envelope(const std::string& envelope) {
  if (envelope.size() > kMaxEnvelopeBytes)
    return errorf("A crash report envelope of {} bytes is larger than the limit of {} bytes",
                  envelope.size(), kMaxEnvelopeBytes);
  // Only the first line, the envelope header, is parsed, and the rest is forwarded unread; with no
  // newline, substr takes the whole text.
  const auto nl = envelope.find('\n');
  json header = json::parse(envelope.substr(0, nl), nullptr, false);
  if (!header.is_object()) return error("A crash report envelope must begin with a JSON object");
  auto c = current();
  if (!c) return {};
  c->transport->send({envelope, {}});
  return {};
}

Status handle_bridge_command(std::string_view command, const json& args) {
  if (command == "breadcrumb") {
    if (!args.is_object() || !args.contains("breadcrumb") || !args["breadcrumb"].is_object())
      return error("The breadcrumb command needs a breadcrumb object");
    return add_breadcrumb(args["breadcrumb"].dump());
  }
  if (command == "envelope") {
    if (!args.is_object() || !args.contains("envelope") || !args["envelope"].is_string())
      return error("The envelope command needs the envelope as text");
    return capture_envelope(args["envelope"].get<std::string>());
  }
  // The unknown command is JSON-quoted, so it appears escaped in the error text.
  return errorf("The crash-report bridge has no command {}", json(std::string(command)).dump());
}

}  // namespace lirn::platform::crash
