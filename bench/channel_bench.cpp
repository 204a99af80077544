// The script channel and popup windows beside bare WebKitGTK, in one process and one run:
//   1. a no-op service call's round trip (app.version through grants and dispatch) against a
//      bare script message with reply answered at once, both timed inside the page;
//   2. a popup window from create to its first paint against a bare window showing the same
//      page from the same asset set, and the popup's web-process memory.
// Run by tools/bench-channel.sh (under Xvfb). Prints one line per figure.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/assets.hpp"
#include "lib/app.hpp"
#include "platform/log.hpp"
#include "platform/runtime.hpp"
#include "shell/callback.hpp"
#include "shell/shell.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using lirn_lib::shell::connect_signal;

// performance.now() is coarsened to whole milliseconds, so calls are timed in batches: each
// figure is one batch's time divided by its calls.
constexpr int kBatches = 200;
// Each run_in_page call runs a single batch of this many round trips, because the page is handed
// batches = 1; start_bench's step chain repeats it kBatches times per side, so each side gets 200
// samples, each a per-call mean over 20 calls.
constexpr int kBatch = 20;
// Each kind of window is opened this many times; next_window_round alternates bare and lirn, so
// there are 2 × 5 = 10 window rounds before finish.
constexpr int kWindows = 5;

// Round trips timed in the page, in milliseconds.
constexpr const char* kShellLoop = R"JS(
  const t = [];
  for (let b = 0; b < batches; b++) {
    const s = performance.now();
    for (let i = 0; i < batch; i++) await window.lirn.service("app", "version");
    t.push((performance.now() - s) / batch);
  }
  return JSON.stringify(t);
)JS";
// The bare side posts to the "bare" handler registered in start_bench, which replies at once with
// a fixed text. Each reply is JSON-parsed, so both loops handle a JSON reply per call.
constexpr const char* kBareLoop = R"JS(
  const h = window.webkit.messageHandlers.bare;
  const t = [];
  for (let b = 0; b < batches; b++) {
    const s = performance.now();
    for (let i = 0; i < batch; i++)
      JSON.parse(await h.postMessage(JSON.stringify({ kind: "service" })));
    t.push((performance.now() - s) / batch);
  }
  return JSON.stringify(t);
)JS";

// Takes its own copy, sorts it and picks index floor(p × (n − 1)). For example, with n = 200 and p
// = 0.99 that is floor(197.01) = 197. It needs a non-empty vector.
double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

// With 200 samples, p = 0.5 gives index floor(99.5) = 99, the lower of the two middle values.
double median(std::vector<double> v) { return percentile(std::move(v), 0.5); }

// Runs an async function body in the view's page and hands its text result on.
void run_in_page(WebKitWebView* view, const char* body, std::function<void(std::string)> done) {
  // The body sees these as named arguments: batches = 1 and batch = kBatch, so one call returns a
  // one-element JSON array of milliseconds per call.
  GVariantDict args;
  g_variant_dict_init(&args, nullptr);
  g_variant_dict_insert(&args, "batches", "i", 1);
  g_variant_dict_insert(&args, "batch", "i", kBatch);
  // The callback goes to the heap so it can travel through the gpointer user data. The completion
  // lambda takes it back into a unique_ptr and frees it after calling it.
  auto* fn = new std::function<void(std::string)>(std::move(done));
  webkit_web_view_call_async_javascript_function(
      view, body, -1, g_variant_dict_end(&args), nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void(std::string)>> f(
            static_cast<std::function<void(std::string)>*>(data));
        GError* err = nullptr;
        JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &err);
        // On a script failure the chain is not stopped: "[]" is passed on, so that round adds no
        // samples and the next step still runs.
        if (!value) {
          std::fprintf(stderr, "bench: page script failed: %s\n", err ? err->message : "?");
          g_clear_error(&err);
          (*f)("[]");
          return;
        }
        // The function returns JSON.stringify text. The string copy from jsc_value_to_string is
        // g_free'd here, and the JSCValue reference is dropped.
        char* text = jsc_value_to_string(value);
        std::string out = text ? text : "[]";
        g_free(text);
        g_object_unref(value);
        (*f)(out);
      },
      fn);
}

// Uses a non-throwing parse. Invalid text or anything other than an array yields an empty vector,
// so that batch adds nothing.
std::vector<double> parse_times(const std::string& text) {
  auto j = nlohmann::json::parse(text, nullptr, false);
  std::vector<double> out;
  if (j.is_array())
    for (const auto& v : j) out.push_back(v.get<double>());
  return out;
}

void serve_bare(WebKitURISchemeRequest* request, gpointer) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto asset = lirn::config::resolve_asset(path ? path : "");
  if (!asset) {
    GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    return;
  }
  // g_bytes_new copies the asset bytes into the GBytes that the stream reads from.
  GBytes* bytes = g_bytes_new(asset->bytes.data(), asset->bytes.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(g_bytes_get_size(bytes)),
                                   asset->content_type.c_str());
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// The process name in /proc/<pid>/stat sits in parentheses and may itself contain spaces or ')'.
// So parsing starts after the last ')', skipping ") " and the one-character state, then reading
// the parent pid. If the file can't be read, it returns 0.
int parent_of(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  auto close = line.rfind(')');
  int ppid = 0;
  if (close != std::string::npos) std::sscanf(line.c_str() + close + 2, "%*c %d", &ppid);
  return ppid;
}

// Web processes may run inside a sandbox launcher: any ancestor counts.
bool descends_from_us(int pid) {
  // Climbs at most 16 ancestors and stops at pid 1 or at 0, which is what an unreadable stat
  // gives.
  for (int p = parent_of(pid), hops = 0; p > 1 && hops < 16; p = parent_of(p), ++hops)
    if (p == ::getpid()) return true;
  return false;
}

// The web processes now running under this process, newest last.
std::vector<int> web_processes() {
  std::vector<int> out;
  DIR* d = ::opendir("/proc");
  if (!d) return out;
  while (auto* e = ::readdir(d)) {
    // Non-numeric /proc entries such as "self" give atoi 0 and are skipped.
    int pid = std::atoi(e->d_name);
    if (pid <= 0) continue;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    auto close = line.rfind(')');
    // The kernel's process name is at most 15 visible characters, which is why the match uses the
    // truncated "WebKitWebProces".
    if (close == std::string::npos || line.find("WebKitWebProces") == std::string::npos) continue;
    if (descends_from_us(pid)) out.push_back(pid);
  }
  ::closedir(d);
  // Sorted ascending by pid, so callers take back(), the largest pid, as the newest web process.
  std::sort(out.begin(), out.end());
  return out;
}

// Returns the number on the VmRSS line, which is in kB. atol skips the padding and stops at " kB".
// If the line is missing, it returns -1.
long rss_kib(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

// Run-wide state shared by the GLib callbacks. The *_calls vectors hold per-call milliseconds, one
// per batch. The *_paint vectors hold create-to-first-paint milliseconds. round counts window
// rounds. on_popup_paint is armed by shell_window_round and consumed once by the log observer set
// up in main.
struct Bench {
  lirn_lib::shell::Shell* shell = nullptr;
  WebKitWebContext* bare_context = nullptr;
  std::vector<double> shell_calls, bare_calls, shell_paint, bare_paint;
  std::vector<long> popup_rss, bare_rss;
  int round = 0;
  std::unique_ptr<lirn::log::Observer> observer;
  std::function<void()> on_popup_paint;
};

// Global, so that callbacks registered with null user data, such as the 300 ms timeouts, can still
// reach it.
Bench bench;

// Prints lirn against bare with the ratio lirn/bare, or 0 when bare is 0, then quits the shell.
// Quitting the shell is what ends shell->run in main.
void finish() {
  auto show = [](const char* what, const std::vector<double>& ours, const std::vector<double>& bare,
                 double p) {
    double a = percentile(ours, p), b = percentile(bare, p);
    std::printf("%-40s lirn %9.3f ms   bare %9.3f ms   ratio %.2f\n", what, a, b, b > 0 ? a / b : 0);
  };
  // Each sample is a batch mean of 20 calls, so this p99 is taken over batch means, not over
  // single calls.
  show("service round trip p50 (batches of 20)", bench.shell_calls, bench.bare_calls, 0.5);
  show("service round trip p99 (batches of 20)", bench.shell_calls, bench.bare_calls, 0.99);
  show("popup create to first paint (median)", bench.shell_paint, bench.bare_paint, 0.5);
  auto largest = [](const std::vector<long>& v) {
    long m = 0;
    for (long r : v) m = std::max(m, r);
    return m;
  };
  std::printf("%-40s lirn %9ld KiB  bare %9ld KiB\n", "popup web process RSS (largest)",
              largest(bench.popup_rss), largest(bench.bare_rss));
  std::fflush(stdout);
  bench.shell->quit();
}

// Bare window, then lirn popup, kWindows times each, alternating.
void next_window_round();

// Timing starts before any widget exists. After the load finishes, a paint is requested, and the
// first after-paint marks first paint, as in bare_webview.cpp. The RSS taken is that of the newest
// web process at that moment.
void bare_window_round() {
  auto start = Clock::now();
  GtkWidget* window = gtk_window_new();
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 500);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", bench.bare_context, nullptr));
  gtk_window_set_child(GTK_WINDOW(window), view);
  connect_signal<void(WebKitWebView*, WebKitLoadEvent)>(
      view, "load-changed", [start, window](WebKitWebView* v, WebKitLoadEvent event) {
        if (event != WEBKIT_LOAD_FINISHED) return;
        GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(v));
        // The after-paint handler has to disconnect itself, and its id only exists once
        // connect_signal returns, so the id is shared through this pointer.
        auto id = std::make_shared<gulong>(0);
        *id = connect_signal<void(GdkFrameClock*)>(clock, "after-paint", [start, window, id](GdkFrameClock* c) {
          g_signal_handler_disconnect(c, *id);
          bench.bare_paint.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
          auto procs = web_processes();
          if (!procs.empty()) bench.bare_rss.push_back(rss_kib(procs.back()));
          // The window is destroyed from an idle callback rather than from inside the frame
          // clock's signal emission, and the next round starts 300 ms later.
          g_idle_add_once([](gpointer w) { gtk_window_destroy(GTK_WINDOW(w)); }, window);
          g_timeout_add_once(300, [](gpointer) { next_window_round(); }, nullptr);
        });
        gdk_frame_clock_request_phase(clock, GDK_FRAME_CLOCK_PHASE_PAINT);
      });
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bare://localhost/popups/settings");
  gtk_window_present(GTK_WINDOW(window));
}

// The label is unique per round and starts with "/popups/bench/", the prefix the log observer in
// main matches. on_popup_paint is armed before create_window, so the first-paint log line finds
// it.
void shell_window_round() {
  std::string label = "/popups/bench/" + std::to_string(bench.round);
  auto start = Clock::now();
  bench.on_popup_paint = [start, label] {
    bench.shell_paint.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    auto procs = web_processes();
    if (!procs.empty()) bench.popup_rss.push_back(rss_kib(procs.back()));
    // The label is copied to the heap for the idle callback, which closes the popup by label and
    // frees the copy.
    g_idle_add_once([](gpointer l) {
      auto* s = static_cast<std::string*>(l);
      (void)bench.shell->close(*s);
      delete s;
    }, new std::string(label));
    g_timeout_add_once(300, [](gpointer) { next_window_round(); }, nullptr);
  };
  auto o = lirn_lib::shell::popup_window_options(label, "/popups/settings", "Settings", 400, 500);
  (void)bench.shell->create_window(o);
}

// Uses a post-increment, so round 0 is bare, 1 is lirn, …, 9 is lirn. On entry with round 10,
// finish runs.
void next_window_round() {
  if (bench.round >= 2 * kWindows) {
    finish();
    return;
  }
  if (bench.round++ % 2 == 0)
    bare_window_round();
  else
    shell_window_round();
}

// Runs from an idle callback after the shell's setup, so the shell's "main" view exists. The bare
// context gets its own scheme and a with-reply message handler that does no dispatch.
void start_bench() {
  // The bare baseline: its own context, scheme and handler, answering at once.
  bench.bare_context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(bench.bare_context, "bare", serve_bare, nullptr, nullptr);
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, "bare", nullptr);
  connect_signal<gboolean(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*)>(
      manager, "script-message-with-reply-received::bare",
      [](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply) {
        // A fixed reply text, created in the calling message's JavaScript context.
        JSCValue* answer = jsc_value_new_string(jsc_value_get_context(value), "{\"ok\":\"0.2.10\"}");
        webkit_script_message_reply_return_value(reply, answer);
        g_object_unref(answer);
        // Returning TRUE tells WebKit the message was handled and the reply given.
        return TRUE;
      });
  GtkWidget* window = gtk_window_new();
  gtk_window_set_default_size(GTK_WINDOW(window), 500, 400);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", bench.bare_context,
                                            "user-content-manager", manager, nullptr));
  // Dropped once the view is built, because the view keeps the manager it was constructed with.
  g_object_unref(manager);
  gtk_window_set_child(GTK_WINDOW(window), view);
  gtk_window_present(GTK_WINDOW(window));

  // Both the bare view and the shell's main view must report load-finished. The second report
  // starts the timing chain.
  auto loaded = std::make_shared<int>(0);
  auto both_loaded = [loaded, view] {
    if (++*loaded < 2) return;
    // The machine's load moves both alike: batches alternate between the two (ABBA).
    auto* bare = WEBKIT_WEB_VIEW(view);
    // step holds a pointer to itself, so each asynchronous completion can start the next round.
    auto step = std::make_shared<std::function<void(int)>>();
    *step = [bare, step](int round) {
      // There are kBatches + 2 = 202 rounds in all. Afterwards the bare window goes away and the
      // popup window rounds begin.
      if (round >= kBatches + 2) {
        gtk_window_destroy(GTK_WINDOW(gtk_widget_get_root(GTK_WIDGET(bare))));
        next_window_round();
        return;
      }
      // Rounds 0 and 1 run both sides but their samples are dropped.
      bool warm_up = round < 2;
      // The order alternates: in even rounds bare runs first, in odd rounds lirn runs first. For
      // example, round 2 runs bare then lirn, and round 3 runs lirn then bare.
      bool bare_first = round % 2 == 0;
      auto second = [bare, step, round, warm_up, bare_first](std::string text) {
        // second receives the side that ran second, so when bare ran first, this text belongs to
        // shell_calls.
        auto& into = bare_first ? bench.shell_calls : bench.bare_calls;
        if (!warm_up)
          for (double t : parse_times(text)) into.push_back(t);
        (*step)(round + 1);
      };
      auto first = [bare, second, warm_up, bare_first](std::string text) {
        auto& into = bare_first ? bench.bare_calls : bench.shell_calls;
        if (!warm_up)
          for (double t : parse_times(text)) into.push_back(t);
        run_in_page(bare_first ? bench.shell->find_view("main") : bare,
                    bare_first ? kShellLoop : kBareLoop, second);
      };
      run_in_page(bare_first ? bare : bench.shell->find_view("main"),
                  bare_first ? kBareLoop : kShellLoop, first);
    };
    (*step)(0);
  };
  connect_signal<void(WebKitWebView*, WebKitLoadEvent)>(
      view, "load-changed", [both_loaded](WebKitWebView*, WebKitLoadEvent e) {
        if (e == WEBKIT_LOAD_FINISHED) both_loaded();
      });
  connect_signal<void(WebKitWebView*, WebKitLoadEvent)>(
      bench.shell->find_view("main"), "load-changed", [both_loaded](WebKitWebView*, WebKitLoadEvent e) {
        if (e == WEBKIT_LOAD_FINISHED) both_loaded();
      });
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bare://localhost/");
}

}  // namespace

int main() {
  auto* runtime = new lirn::platform::Runtime();
  auto* app = new lirn_lib::App(*runtime, lirn_lib::AppPaths{});
  auto* shell = new lirn_lib::shell::Shell(*app);
  bench.shell = shell;
  lirn::log::set_level(lirn::log::Level::warn);
  bench.observer = std::make_unique<lirn::log::Observer>(
      [](lirn::log::Level, std::string_view, std::string_view message) {
        if (message.rfind("Window /popups/bench/", 0) == 0 &&
            message.find("painted its first page") != std::string_view::npos && bench.on_popup_paint) {
          auto f = std::move(bench.on_popup_paint);
          bench.on_popup_paint = nullptr;
          g_idle_add_once([](gpointer p) {
            auto* fn = static_cast<std::function<void()>*>(p);
            (*fn)();
            delete fn;
          }, new std::function<void()>(std::move(f)));
        }
      });
  shell->on_setup([] { g_idle_add_once([](gpointer) { start_bench(); }, nullptr); });
  lirn_lib::shell::ShellOptions options;
  options.main_window = lirn_lib::shell::popup_window_options("main", "index.html", "bench", 500, 400);
  return shell->run(std::move(options));
}
