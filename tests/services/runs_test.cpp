/*
 * Tests the runs::Run record against a real database provided by DbApp. create builds a run in
 * memory, and save inserts its row or updates the row it already has. update_state, cancel and
 * update_status_message change the stored fields. Static helpers find or create collections and
 * child items. The RunRecord fixture inserts a plugin to give each run a plugin id, and counts
 * rows in runs by a WHERE fragment.
 */
#include <gtest/gtest.h>

#include "platform/log.hpp"
#include "runs/run.hpp"
#include "support/log_capture.hpp"
#include "support/db_app.hpp"

namespace {
namespace runs = lirn_lib::runs;
using lirn::platform::Uuid;
using lirn_test::DbApp;

class RunRecord : public ::testing::Test {
 protected:
  DbApp app;
  // Initialized after app because it is declared after it, so the database exists when the plugin
  // row is inserted.
  Uuid plugin = app.insert_plugin();
  std::string count(const std::string& where) {
    return app.value("SELECT count(*) FROM runs WHERE " + where);
  }
};

TEST_F(RunRecord, SavesThenUpdatesOneRow) {
  runs::Run run = runs::Run::create(plugin);
  EXPECT_EQ(run.state, "created");
  EXPECT_TRUE(run.meta.is_object() && run.meta.empty());
  // save returns the stored row; equal timestamps show they survive the round trip unchanged.
  auto saved = app.run(run.save(app.pool()));
  ASSERT_TRUE(saved.ok()) << saved.error();
  EXPECT_EQ(saved->id, run.id);
  EXPECT_EQ(saved->started_at, run.started_at);
  EXPECT_EQ(saved->updated_at, run.updated_at);
  EXPECT_FALSE(saved->process_id.has_value());

  run.state = "running";
  run.process_id = 4242;
  run.process_start_time = 1700000000;
  auto again = app.run(run.save(app.pool()));
  ASSERT_TRUE(again.ok()) << again.error();
  // A second save of the same id updates the row rather than adding one.
  EXPECT_EQ(count("true"), "1");
  EXPECT_EQ(again->process_id, 4242);
  EXPECT_EQ(again->process_start_time, 1700000000);

  auto read = app.run(runs::Run::get_by_id(app.pool(), run.id));
  ASSERT_TRUE(read.ok() && read->has_value());
  EXPECT_EQ((*read)->state, "running");
  auto none = app.run(runs::Run::get_by_id(app.pool(), Uuid::v4()));
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
}

TEST_F(RunRecord, TheDatabaseRefusesAProcessIdOutsideRunning) {
  runs::Run running_without = runs::Run::create(plugin);
  running_without.state = "running";
  auto a = app.run(running_without.save(app.pool()));
  ASSERT_FALSE(a.ok());
  // The constraint process_id_running_only refuses a running run without a process id.
  EXPECT_NE(a.error().find("process_id_running_only"), std::string::npos) << a.error();

  // The same constraint refuses a process id and start time on a run still in state "created";
  // neither save leaves a row.
  runs::Run created_with = runs::Run::create(plugin, 7, 8);
  auto b = app.run(created_with.save(app.pool()));
  ASSERT_FALSE(b.ok());
  EXPECT_EQ(count("true"), "0");
}

TEST_F(RunRecord, UpdateStateClearsThePidButKeepsTheStartTime) {
  runs::Run run = runs::Run::create(plugin);
  run.state = "running";
  run.process_id = 99;
  run.process_start_time = 123;
  ASSERT_TRUE(app.run(run.save(app.pool())).ok());

  // Staying "running" keeps the pid; leaving it clears the pid in memory and in the row, but not
  // the start time.
  ASSERT_TRUE(app.run(run.update_state(app.pool(), "running")).ok());
  EXPECT_EQ(run.process_id, 99);
  ASSERT_TRUE(app.run(run.update_state(app.pool(), "completed")).ok());
  EXPECT_FALSE(run.process_id.has_value());
  EXPECT_EQ(run.process_start_time, 123);
  EXPECT_EQ(count("state = 'completed' AND process_id IS NULL AND process_start_time = 123"), "1");

  // A run without a row: success, nothing written, the line still logged.
  lirn_test::LogCapture log("lirn_lib::runs");
  runs::Run ghost = runs::Run::create(plugin);
  // ghost was never saved: cancel still succeeds and logs, while the count stays at the one
  // earlier row.
  ASSERT_TRUE(app.run(ghost.cancel(app.pool())).ok());
  EXPECT_EQ(count("true"), "1");
  const auto lines = log.messages();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "Updated run " + ghost.id.str() + " state to cancelled");
}

TEST_F(RunRecord, StatusMessagesMergeIntoMeta) {
  runs::Run run = runs::Run::create(plugin);
  run.meta = {{"keep", 1}, {"status", "old"}};
  ASSERT_TRUE(app.run(run.save(app.pool())).ok());
  ASSERT_TRUE(app.run(runs::Run::update_status_message(app.pool(), run.id, "50% done")).ok());
  // Only the "status" key of meta is replaced; "keep" survives, shown in the database's JSON text
  // form with spaces.
  EXPECT_EQ(app.value("SELECT meta::text FROM runs"), R"({"keep": 1, "status": "50% done"})");
}

TEST_F(RunRecord, CollectionsAreFoundByExactNameOrCreated) {
  auto url = app.run(runs::Run::ensure_collection_exists(app.pool(), "url"));
  ASSERT_TRUE(url.ok()) << url.error();
  EXPECT_EQ(url->str(), app.value("SELECT id FROM collections WHERE name = 'url'"));
  std::string before = app.value("SELECT count(*) FROM collections");
  // Names match exactly, so "URL" creates a second collection with empty meta that can be deleted.
  auto upper = app.run(runs::Run::ensure_collection_exists(app.pool(), "URL"));
  ASSERT_TRUE(upper.ok());
  EXPECT_NE(*upper, *url);
  EXPECT_EQ(std::stoi(app.value("SELECT count(*) FROM collections")), std::stoi(before) + 1);
  EXPECT_EQ(app.value("SELECT meta::text || is_deletable FROM collections WHERE name = 'URL'"), "{}true");
}

TEST_F(RunRecord, ChildItemsCarryTheirKindAndLink) {
  auto image = app.run(runs::Run::ensure_collection_exists(app.pool(), "image"));
  ASSERT_TRUE(image.ok());
  Uuid parent = Uuid::v4();
  app.db().exec("INSERT INTO items (id, content) VALUES ('" + parent.str() + "', 'parent')");
  // The child's content is the link; its meta records the kind, the link under the kind's name and
  // the source, and item_to_item ties it to the parent.
  auto child = app.run(runs::Run::create_child_item(app.pool(), parent, *image, "image", "http://x/a.png"));
  ASSERT_TRUE(child.ok()) << child.error();
  EXPECT_EQ(app.value("SELECT content || '|' || meta::text || '|' || collection_id FROM items WHERE id = '" +
                      child->str() + "'"),
            "http://x/a.png|{\"type\": \"image\", \"image\": \"http://x/a.png\", \"source\": \"plugin_extraction\"}|" +
                image->str());
  EXPECT_EQ(app.value("SELECT count(*) FROM item_to_item WHERE parent_id = '" + parent.str() +
                      "' AND child_id = '" + child->str() + "'"),
            "1");
}

TEST(RunLogPath, IsUnderRunsById) {
  runs::Run run = runs::Run::create(Uuid::v4());
  // The log lives at <data>/runs/<id>/run.log.
  EXPECT_EQ(run.get_log_file_path("/data").string(), "/data/runs/" + run.id.str() + "/run.log");
}

}  // namespace
