// Output ingestion against a migrated database: items, child items, scrape jobs and the
// run's state after processing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "platform/log.hpp"
#include "runs/run.hpp"
#include "support/log_capture.hpp"
#include "support/db_app.hpp"

namespace {
namespace fs = std::filesystem;
namespace runs = lirn_lib::runs;
using lirn::platform::Uuid;
using lirn_lib::plugins::DefaultCollectionConfig;
using lirn_test::DbApp;
using lirn_test::write_file;

// Valid JSON nested far deeper than any reader here accepts.
std::string deep_json() {
  // The string opens 200,000 arrays and closes each one, so it is well formed and fails only on
  // depth. It is about 400,000 characters long.
  constexpr std::size_t kLevels = 200'000;
  return R"({"content": "deep", "x": )" + std::string(kLevels, '[') + std::string(kLevels, ']') + "}";
}

class Ingest : public ::testing::Test {
 protected:
  DbApp app;
  // Members are initialised in declaration order, so the plugin row needs `app` declared above it,
  // and `run` in turn needs `plugin`. Reordering these fields would use an object before it is
  // constructed.
  Uuid plugin = app.insert_plugin();
  runs::Run run = runs::Run::create(plugin);
  fs::path out;
  lirn_test::LogCapture log{"lirn_lib::runs"};

  // The run is stored as "completed" before each test. Success should then move the stored state
  // to "processed", and a failure should leave it at "completed". The `out` path is the run's own
  // directory under the data dir, the one `process` reads.
  void SetUp() override {
    run.state = "completed";
    ASSERT_TRUE(app.run(run.save(app.pool())).ok());
    out = app.data_dir() / "runs" / run.id.str() / "out";
    fs::create_directories(out);
  }

  // Without a config the created items get no collection, which is why several tests check for
  // `collection_id IS NULL`.
  lirn::platform::Status process(std::optional<DefaultCollectionConfig> dc = std::nullopt) {
    return app.run(run.process(app.pool(), app.data_dir(), std::move(dc)));
  }
  std::string value(const std::string& sql) { return app.value(sql); }
  // This reads the state from the runs table, not from the in-memory `run`, so it shows what
  // processing actually wrote.
  std::string row_state() {
    return value("SELECT state FROM runs WHERE id = '" + run.id.str() + "'");
  }
  // The job table exactly as the worker's pg-boss 10 makes it (the gateway tests' copy), with
  // the "lirn-jobs" partition the worker adds when it creates its queue.
  void create_job_table() {
    // Without this table, queuing scrape jobs fails, which is the case
    // AJobThatCannotBeQueuedIsOnlyLogged relies on.
    const fs::path fixture = fs::path(LIRN_SOURCE_DIR) / "tests/gateway/sql/pgboss_job.sql";
    app.db().exec(lirn_test::read_file(fixture));
  }
  std::size_t logged(std::string_view prefix) {
    std::size_t n = 0;
    // `rfind(prefix, 0) == 0` is a starts-with test, and the bool adds 0 or 1 per message.
    for (const auto& l : log.messages()) n += l.rfind(prefix, 0) == 0;
    return n;
  }
};

TEST_F(Ingest, ReprocessingMergesUuidItemsAndAddsOtherNamesAgain) {
  Uuid id = Uuid::v4();
  write_file(out / (id.str() + ".json"), R"({"content": "first", "a": 1, "keep": true})");
  write_file(out / "note.json", R"({"content": "note"})");
  ASSERT_TRUE(process().ok());
  const std::string by_id = "FROM items WHERE id = '" + id.str() + "'";
  EXPECT_EQ(value("SELECT content " + by_id), "first");
  // The "content" key becomes the item's content, and only the remaining keys are stored as meta.
  EXPECT_EQ(value("SELECT meta::text " + by_id), R"({"a": 1, "keep": true})");
  EXPECT_EQ(value("SELECT collection_id IS NULL " + by_id), "t");
  EXPECT_EQ(row_state(), "processed");
  EXPECT_EQ(logged("Successfully created item: " + id.str()), 1u);
  EXPECT_EQ(logged("Processed run " + run.id.str() + " and created items from output files"), 1u);

  write_file(out / (id.str() + ".json"), R"({"content": "second", "a": 2, "b": 3})");
  // A file named by a UUID updates the item with that id, while note.json, which has no UUID name,
  // is inserted again. That gives two "note" rows and three rows without a collection.
  ASSERT_TRUE(process().ok());
  EXPECT_EQ(value("SELECT content " + by_id), "second");
  // "keep" survives from the first pass, so meta is merged key by key: "a" is overwritten, "b" is
  // added and nothing is dropped.
  EXPECT_EQ(value("SELECT meta::text " + by_id), R"({"a": 2, "b": 3, "keep": true})");
  EXPECT_EQ(value("SELECT count(*) FROM items WHERE content = 'note'"), "2");
  EXPECT_EQ(value("SELECT count(*) FROM items WHERE collection_id IS NULL"), "3");
}

TEST_F(Ingest, NonObjectValuesBecomeMetaWithEmptyContent) {
  write_file(out / "number.json", R"({"content": 5, "x": 1})");
  write_file(out / "array.json", R"(["https://a.example/", {"urls": ["https://b.example/"]}])");
  write_file(out / "string.txt", R"("hello")");
  write_file(out / "not-a-uuid.json", R"({"content": "plain"})");
  ASSERT_TRUE(process().ok());
  // A non-string content yields empty content, and the key is still removed from meta.
  EXPECT_EQ(value(R"(SELECT content FROM items WHERE meta = '{"x": 1}')"), "");
  // Arrays and plain strings are stored whole as meta with empty content, and a .txt file is
  // parsed like a .json one.
  EXPECT_EQ(value(R"(SELECT content FROM items WHERE meta = )"
                  R"('["https://a.example/", {"urls": ["https://b.example/"]}]')"),
            "");
  EXPECT_EQ(value(R"(SELECT content FROM items WHERE meta = '"hello"')"), "");
  EXPECT_EQ(value(R"(SELECT meta::text FROM items WHERE content = 'plain')"), "{}");
  EXPECT_EQ(value("SELECT count(*) FROM items WHERE collection_id IS NULL"), "4");
  // The "urls" nested inside array.json make no children, since no item_to_item rows exist at all.
  EXPECT_EQ(value("SELECT count(*) FROM item_to_item"), "0");
}

TEST_F(Ingest, UrlsGiveChildrenAndJobsImagesOnlyChildren) {
  create_job_table();
  Uuid parent = Uuid::v4();
  Uuid pictures = Uuid::v4();
  write_file(out / (parent.str() + ".json"),
             R"({"content": "c", "urls": ["https://a.example/", "https://b.example/", 7]})");
  write_file(out / (pictures.str() + ".json"), R"({"images": ["one.png", null, "two.png"]})");
  ASSERT_TRUE(process().ok());

  // The query joins each link to its child and the child's collection. It counts a child only if
  // its meta is exactly type, source and the kind keyed to its content, and orders the aggregate
  // so the result is deterministic.
  auto children = [&](const Uuid& p, const std::string& kind) {
    return value("SELECT string_agg(i.content, ' ' ORDER BY i.content) FROM item_to_item l "
                 "JOIN items i ON i.id = l.child_id JOIN collections c ON c.id = i.collection_id "
                 "WHERE l.parent_id = '" + p.str() + "' AND c.name = '" + kind + "' AND "
                 "i.meta = jsonb_build_object('type', '" + kind + "', 'source', "
                 "'plugin_extraction', '" + kind + "', i.content)");
  };
  // The number 7 is skipped as a child but stays in the parent's meta, and the null image is
  // skipped the same way.
  EXPECT_EQ(children(parent, "url"), "https://a.example/ https://b.example/");
  EXPECT_EQ(children(pictures, "image"), "one.png two.png");
  EXPECT_EQ(value("SELECT meta->'urls' FROM items WHERE id = '" + parent.str() + "'"),
            R"(["https://a.example/", "https://b.example/", 7])");

  // One job per URL child, none for images, each naming its child.
  EXPECT_EQ(value("SELECT count(*) FROM pgboss.job"), "2");
  // Each job must join to one of the parent's children and carry the fixed queue settings. A count
  // of 2 means both jobs match every condition.
  EXPECT_EQ(value("SELECT count(*) FROM pgboss.job j JOIN item_to_item l "
                  "ON l.child_id = (j.data->>'itemId')::uuid WHERE l.parent_id = '" + parent.str() +
                  "' AND j.name = 'lirn-jobs' AND j.state = 'created' AND j.priority = 0 AND "
                  "j.retry_limit = 2 AND j.retry_delay = 0 AND j.expire_in = interval '15 minutes' "
                  "AND j.data = jsonb_build_object('itemId', j.data->>'itemId', 'type', 'scrape') "
                  "AND j.created_on = j.start_after AND j.retry_count = 0"),
            "2");
  EXPECT_EQ(logged("Pushed scrape job "), 2u);
  EXPECT_EQ(row_state(), "processed");
}

TEST_F(Ingest, AJobThatCannotBeQueuedIsOnlyLogged) {
  // No job table: the worker never ran.
  write_file(out / "a.json", R"({"urls": ["https://a.example/"]})");
  ASSERT_TRUE(process().ok());
  // Even though the job could not be queued, the child item and its link are still created.
  EXPECT_EQ(value("SELECT count(*) FROM item_to_item"), "1");
  EXPECT_EQ(logged("Failed to push scrape job for item "), 1u);
  EXPECT_EQ(row_state(), "processed");
}

TEST_F(Ingest, SkipsSubDirectoriesAndReadsLinkedFiles) {
  write_file(out / "sub" / "inner.json", R"({"content": "inner"})");
  write_file(app.data_dir() / "elsewhere.json", R"({"content": "linked"})");
  fs::create_symlink(app.data_dir() / "elsewhere.json", out / "link.json");
  fs::create_symlink(app.data_dir() / "missing.json", out / "dangling.json");
  // The subfolder is not read, the link is followed to its target, and the dangling link is passed
  // over without failing the processing.
  ASSERT_TRUE(process().ok());
  EXPECT_EQ(value("SELECT string_agg(content, ',') FROM items"), "linked");
  EXPECT_EQ(row_state(), "processed");
}

TEST_F(Ingest, AnEmptyOutputDirectoryStillEndsProcessed) {
  ASSERT_TRUE(process().ok());
  EXPECT_EQ(value("SELECT count(*) FROM items"), "0");
  EXPECT_EQ(row_state(), "processed");
}

TEST_F(Ingest, FailuresStopShortOfProcessed) {
  struct Case {
    std::string name;
    std::string content;  // empty: no out directory at all
    std::string expected_prefix;
  };
  auto parse = [&](const std::string& name) {
    return "Failed to parse JSON from file " + (out / name).string() + ": ";
  };
  const std::vector<Case> cases{
      {"", "", "Output directory does not exist: " + out.string()},
      {"bad.json", "{\"content\": ", parse("bad.json")},
      {"two.json", "{} {}", parse("two.json")},
      {"deep.json", deep_json(), parse("deep.json") + "recursion limit exceeded"},
      {"latin1.json", "\"caf\xe9\"", "Failed to read file " + (out / "latin1.json").string() + ": "},
  };
  // Each case wipes `out` and writes at most one file, so every failure comes from that file
  // alone.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected_prefix);
    fs::remove_all(out);
    if (!c.name.empty()) write_file(out / c.name, c.content);
    auto status = process();
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().message.rfind(c.expected_prefix, 0), 0u) << status.error();
    // A missing directory gives exactly the prefix. The other cases append the reader's own
    // detail, which is why the message must be longer.
    if (c.name.empty())
      EXPECT_EQ(status.error(), c.expected_prefix);
    else
      EXPECT_GT(status.error().message.size(), c.expected_prefix.size());
    EXPECT_EQ(row_state(), "completed");
  }
}

// The existing 'reading list' row is the target a case-sensitive lookup must tell apart from
// 'Reading List'.
TEST_F(Ingest, DefaultCollectionByIdOrByNameWithCaseKept) {
  app.db().exec("INSERT INTO collections (name) VALUES ('reading list')");
  struct Case {
    DefaultCollectionConfig config;
    std::string collection;
  };
  const std::vector<Case> cases{
      {{std::string("Work-7"), "work", "red"}, "Work-7"},
      {{std::nullopt, "Reading List", "blue"}, "Reading List"},
      {{std::nullopt, "reading list", "blue"}, "reading list"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.collection);
    Uuid id = Uuid::v4();
    write_file(out / (id.str() + ".json"), R"({"content": "x"})");
    ASSERT_TRUE(process(c.config).ok());
    EXPECT_EQ(value("SELECT c.name FROM items i JOIN collections c ON c.id = i.collection_id "
                    "WHERE i.id = '" + id.str() + "'"),
              c.collection);
    // Removing the file keeps the next pass from merging this case's item again.
    fs::remove(out / (id.str() + ".json"));
  }
  // Two rows match: the inserted 'reading list' and the new 'Reading List' created by the second
  // case. So name matching keeps case, and the third case reuses the existing row.
  EXPECT_EQ(value("SELECT count(*) FROM collections WHERE lower(name) = 'reading list'"), "2");
  EXPECT_EQ(value("SELECT count(*) FROM collections WHERE name = 'work'"), "0");
}

TEST_F(Ingest, ManualReprocessingAnswersNullOrTheError) {
  app.db().exec("UPDATE plugins SET meta = '{\"lirn\": {\"defaultCollection\": "
                "{\"name\": \"Mine\", \"color\": \"red\"}}}' WHERE id = '" + plugin.str() + "'");
  write_file(out / "a.json", R"({"content": "manual"})");
  // The command takes the default collection from the plugin's meta, and on success it answers
  // null.
  auto answer = app.call("process_run_manually", {{"runId", run.id.str()}});
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_TRUE(answer->is_null());
  EXPECT_EQ(value("SELECT c.name FROM items i JOIN collections c ON c.id = i.collection_id "
                  "WHERE i.content = 'manual'"),
            "Mine");
  EXPECT_EQ(row_state(), "processed");

  // An unreadable product block means no default collection.
  app.db().exec("UPDATE plugins SET meta = '{\"lirn\": {\"defaultCollection\": 3}}'");
  ASSERT_TRUE(app.call("process_run_manually", {{"runId", run.id.str()}}).ok());
  EXPECT_EQ(value("SELECT count(*) FROM items WHERE content = 'manual' AND collection_id IS NULL"),
            "1");

  // A deeply nested file fails the processing, not the application; the state stays.
  write_file(out / "deep.json", deep_json());
  auto deep = app.call("process_run_manually", {{"runId", run.id.str()}});
  ASSERT_FALSE(deep.ok());
  EXPECT_EQ(deep.error().message.rfind("Failed to parse JSON from file " + (out / "deep.json").string() +
                                           ": recursion limit exceeded", 0),
            0u)
      << deep.error();
  // The failed pass leaves the state that the earlier successful pass set.
  EXPECT_EQ(row_state(), "processed");
  fs::remove(out / "deep.json");

  std::string unknown = Uuid::v4().str();
  auto missing = app.call("process_run_manually", {{"runId", unknown}});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "Run with ID " + unknown + " not found");

  auto bad = app.call("process_run_manually", {{"runId", "not-a-uuid"}});
  ASSERT_FALSE(bad.ok());
  // An invalid id fails differently from an unknown one, and the command is registered.
  EXPECT_NE(bad.error(), "Command process_run_manually is not available yet");
  EXPECT_EQ(bad.error().message.find("not found"), std::string::npos) << bad.error();
}

TEST_F(Ingest, ManualReprocessingRepairsStaleRunsFirst) {
  // A run still shown as running whose process is gone is cancelled by the repair, then
  // processed like any other.
  run.state = "running";
  run.process_id = 999999;
  ASSERT_TRUE(app.run(run.save(app.pool())).ok());
  // With no target given, this capture also collects the repair's messages, not only the run's.
  lirn_test::LogCapture all;
  auto answer = app.call("process_run_manually", {{"runId", run.id.str()}});
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(row_state(), "processed");
  EXPECT_EQ(value("SELECT process_id IS NULL FROM runs WHERE id = '" + run.id.str() + "'"), "t");

  // Processing alone would also end at "processed": the repair's cancellation must come first.
  const auto messages = all.messages();
  const auto at = [&](const std::string& message) {
    // This returns the index of the first exact match, or messages.size() if there is none, so the
    // ASSERT_LT checks below test presence.
    return std::find(messages.begin(), messages.end(), message) - messages.begin();
  };
  const auto cancelled = at("Cancelling run " + run.id.str() + " (999999): process not found");
  const auto processed = at("Processed run " + run.id.str() + " and created items from output files");
  ASSERT_LT(cancelled, static_cast<std::ptrdiff_t>(messages.size())) << "the stale run was not cancelled";
  ASSERT_LT(processed, static_cast<std::ptrdiff_t>(messages.size()));
  EXPECT_LT(cancelled, processed);
}

}  // namespace
