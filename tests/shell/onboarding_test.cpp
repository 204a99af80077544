// The start of the application as its user meets it, from an empty data directory: the
// index page, the service installation, onboarding against a local Ollama service with one
// model missing, the pull of that model, the tabs, and a second start on the same data.
#include <signal.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/proctable/proctable.hpp"
#include "real_app_fixture.hpp"
#include "utils/paths.hpp"

namespace lirn_shell_test {
namespace {

// The assistant and embedding "Ollama URL" fields, in page order.
constexpr const char* kUrlFields = "input[placeholder='http://127.0.0.1:11434']";

class Onboarding : public RealApp {};

Json url_field_values() {
  return RealApp::eval(std::string("return [...document.querySelectorAll(\"") + kUrlFields +
                       "\")].map((e) => e.value)");
}

TEST_F(Onboarding, FirstStartOnboardsAndASecondStartShowsTheSavedChoice) {
  // Nothing is installed yet: `status` fails until the index page gives up after 5 s.
  ASSERT_TRUE(eventually([] { return text().find("Loading...") != std::string::npos; },
                         std::chrono::seconds(20)))
      << text();
  EXPECT_EQ(path(), "/");
  screenshot("loading");

  ASSERT_TRUE(eventually([] { return text().find("Downloading...") != std::string::npos; },
                         std::chrono::seconds(30)))
      << path() << ": " << text();
  EXPECT_EQ(path(), "/start");
  screenshot("downloading");

  ASSERT_TRUE(eventually([] { return text().find("Welcome") != std::string::npos; },
                         std::chrono::seconds(300)))
      << path() << ": " << text();
  EXPECT_EQ(path(), "/start/models");

  // Both blocks use the fake service; its list has the embedding model and not qwen3:8b.
  ASSERT_EQ(url_field_values().size(), 2u) << text();
  for (int i = 1; i >= 0; --i) ASSERT_EQ(set_input(kUrlFields, i, ollama_->url()), true);
  // The embedding model is listed, the assistant's is not.
  ASSERT_TRUE(eventually([] {
    auto t = text();
    return t.find("Assistant model missing") != std::string::npos &&
           t.find("Not installed") != std::string::npos && t.find("Installed") != std::string::npos;
  })) << text();
  screenshot("welcome-model-missing");

  ASSERT_EQ(click_button("Pull"), true);
  ASSERT_TRUE(eventually([] {
    return eval("return [...document.querySelectorAll('button')].some((b) => "
                "b.textContent.trim() === '40%')") == true;
  })) << text();
  EXPECT_NE(text().find("Installing..."), std::string::npos) << text();
  EXPECT_EQ(ollama_->pulls(), std::vector<std::string>{"qwen3:8b"});
  screenshot("pulling");

  ollama_->finish_pulls();
  ASSERT_TRUE(eventually([] {
    auto t = text();
    return t.find("Ready") != std::string::npos && t.find("Not installed") == std::string::npos &&
           t.find("Installing...") == std::string::npos;
  })) << text();
  EXPECT_EQ(eval("return [...document.querySelectorAll('button')].some((b) => "
                 "b.textContent.trim() === 'Pull')"),
            false);
  screenshot("welcome-ready");

  // The pages reached the service from their own origin, which a stock service allows.
  EXPECT_EQ(ollama_->origins(), std::set<std::string>{"app://localhost"});

  // The choice is saved half a second after the last edit; then the user moves on.
  const std::string stored_urls =
      "SELECT meta->'models'->'assistant'->'options'->'ollama'->>'url', "
      "meta->'models'->'embedding'->'options'->'ollama'->>'url', ollama_url FROM settings";
  const std::string url = ollama_->url();
  ASSERT_TRUE(eventually([&] {
    return sql(stored_urls) == std::optional<std::string>(url + "|" + url + "|" + url + "\n");
  })) << sql(stored_urls).value_or("?");
  ASSERT_EQ(click_button("Continue"), true);
  ASSERT_TRUE(eventually([] { return path() == "/tabs/home"; })) << path();
  ASSERT_TRUE(eventually([] {
    return eval("return document.querySelector('nav a[aria-current=page]') !== null") == true;
  }));
  screenshot("home-after-onboarding");

  // A second start finds the services installed and the choice stored.
  driver().end_session();
  ASSERT_TRUE(launch().ok());
  ASSERT_TRUE(eventually([] { return text().find("Welcome") != std::string::npos; },
                         std::chrono::seconds(60)))
      << path() << ": " << text();
  EXPECT_EQ(path(), "/start/models");
  ASSERT_TRUE(eventually([] { return url_field_values() == Json::array({ollama_->url(), ollama_->url()}); }))
      << url_field_values().dump();
  ASSERT_TRUE(eventually([] { return text().find("Ready") != std::string::npos; })) << text();
  screenshot("second-start");
}

// The native side's view of the queue worker, asked from the page.
Json worker_status() {
  auto r = RealApp::driver().execute_async(
      "const done = arguments[arguments.length - 1]; window.lirn.invoke('get_queue_worker_status')"
      ".then((v) => done(v), (e) => done({ error: String(e) }));");
  return r.ok() ? *r : Json({{"error", r.error()}});
}

// Ends, with SIGKILL and without waiting, what runs from the data directory: the services
// killed from outside while the application is closed.
void kill_services_from_outside() {
  std::error_code ec;
  const fs::path data = fs::canonical(RealApp::data_home_, ec);
  if (ec) return;
  for (const auto& e : lirn::platform::proctable::list_processes())
    if (e.pid != ::getpid() && lirn_lib::utils::runs_from(e, data)) ::kill(e.pid, SIGKILL);
}

// Quitting leaves the services running, and the next start stops them and starts new ones while
// the start page goes on after its time limits: the worker runs all the same, in every round,
// also after the services were killed while the application was closed.
TEST_F(Onboarding, TheQueueWorkerRunsAfterEveryStart) {
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // The first round is the start the suite (or the test before) made.
    if (round > 1) {
      driver().end_session();
      if (round == 2) kill_services_from_outside();
      ASSERT_TRUE(launch().ok());
    }
    ASSERT_TRUE(eventually([] { return text().find("Welcome") != std::string::npos; },
                           std::chrono::seconds(300)))
        << path() << ": " << text();
    const auto shown = std::chrono::steady_clock::now();
    ASSERT_EQ(click_button("Continue"), true);
    ASSERT_TRUE(eventually([] { return path() == "/tabs/home"; })) << path();
    std::this_thread::sleep_until(shown + std::chrono::seconds(10));

    const Json status = worker_status();
    EXPECT_EQ(status.value("is_running", false), true) << status.dump();
    EXPECT_EQ(status.value("message", ""), "Queue worker is running") << status.dump();
    // Running, and at work on the database that runs now.
    const auto connections =
        sql("SELECT count(*) FROM pg_stat_activity WHERE application_name = 'lirn-queue-worker'");
    ASSERT_TRUE(connections.has_value());
    EXPECT_NE(*connections, "0\n");
    screenshot("worker-round-" + std::to_string(round));
  }
}

}  // namespace
}  // namespace lirn_shell_test
