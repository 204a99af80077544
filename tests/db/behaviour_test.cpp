// What the schema does: triggers, constraints, cascades, seeds over existing rows, search,
// and who may read what.

#include <gtest/gtest.h>

#include "db_test.hpp"
#include "platform/db/roles.hpp"

namespace lirn_test {
namespace {

using Lines = std::vector<std::string>;

// Every test in this fixture starts on a fully migrated schema; a failed migration stops the test
// in SetUp.
class BehaviourTest : public DbTest {
 protected:
  void SetUp() override {
    auto r = migrate();
    ASSERT_TRUE(r.ok()) << r.error();
  }
  /// An item in the named collection; "NULL" gives null content.
  std::string insert_item(const std::string& content, const std::string& collection = "url") {
    // The collection is chosen by name. An unknown name inserts no row, and the helper then
    // answers "" after a non-fatal expectation, so the test goes on.
    auto r = sql("INSERT INTO items (collection_id, content) SELECT id, $1 FROM collections "
                 "WHERE name = $2 RETURNING id",
                 {content == "NULL" ? pdb::null(pdb::Type::text) : pdb::text(content),
                  pdb::text(collection)});
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message);
    return r.ok() && r->size() == 1 ? std::string(r->text(0, 0)) : "";
  }
};

TEST_F(BehaviourTest, TsvectorTriggerRunsOnInsertAndOnlyOnUpdatesThatSetContent) {
  std::string id = insert_item("Running foxes");
  std::string null_id = insert_item("NULL");
  // coalesce turns a null vector into '∅', so null stays distinct from an empty vector.
  auto vec = [&](const std::string& item) {
    return value("SELECT coalesce(content_tsvector::text, '∅') FROM items WHERE id = '" + item + "'");
  };
  // Stems carry word positions: "Running" at position 1 becomes 'run' and "foxes" at position 2
  // becomes 'fox'.
  EXPECT_EQ(vec(id), "'fox':2 'run':1");
  EXPECT_EQ(vec(null_id), "∅");

  // Plant a stale vector: only an update that names content recomputes it.
  db().exec("ALTER TABLE items DISABLE TRIGGER tsvector_update_items_trigger; "
            "UPDATE items SET content_tsvector = 'stale' WHERE id = '" + id + "'; "
            "ALTER TABLE items ENABLE TRIGGER tsvector_update_items_trigger;");
  // This update names only meta, so the planted 'stale' vector survives.
  ASSERT_TRUE(sql("UPDATE items SET meta = '{\"a\": 1}' WHERE id = $1", {pdb::uuid(id)}).ok());
  EXPECT_EQ(vec(id), "'stale'");
  // Assigning content its own value still counts as setting it and recomputes the vector.
  ASSERT_TRUE(sql("UPDATE items SET content = content WHERE id = $1", {pdb::uuid(id)}).ok());
  EXPECT_EQ(vec(id), "'fox':2 'run':1");
}

// url and image are the two seeded collections that refuse deletion.
TEST_F(BehaviourTest, NonDeletableCollectionsRefuseDeletion) {
  for (std::string name : {"url", "image"}) {
    SCOPED_TRACE(name);
    auto r = sql("DELETE FROM collections WHERE name = $1", {pdb::text(name)});
    ASSERT_FALSE(r.ok());
    // The raised kind marks an error raised by the schema's own code rather than a constraint.
    EXPECT_EQ(r.error().kind, pdb::ErrorKind::raised);
    EXPECT_EQ(r.error(), "Cannot delete non-deletable collection: " + name);
    EXPECT_EQ(value("SELECT count(*) FROM collections WHERE name = '" + name + "'"), "1");
  }
  // The exception aborts the whole statement, deletable rows included.
  db().exec("INSERT INTO collections (name) VALUES ('notes')");
  // The table then holds url, image and notes; the refusal undoes the whole delete, so all three
  // remain.
  EXPECT_FALSE(sql("DELETE FROM collections").ok());
  EXPECT_EQ(value("SELECT count(*) FROM collections"), "3");
  EXPECT_TRUE(sql("DELETE FROM collections WHERE name = 'notes'").ok());
  EXPECT_EQ(value("SELECT count(*) FROM collections"), "2");
}

TEST_F(BehaviourTest, ForeignKeysAndCascades) {
  db().exec("INSERT INTO collections (name) VALUES ('notes')");
  std::string parent = insert_item("parent", "notes");
  std::string child = insert_item("child", "notes");
  std::string other = insert_item("other", "notes");
  // The links are parent→child, other→parent and other→child.
  db().exec("INSERT INTO item_to_item VALUES ('" + parent + "', '" + child + "'), ('" + other +
            "', '" + parent + "'), ('" + other + "', '" + child + "')");

  // Items in notes block the collection's deletion; collections do not cascade to items.
  auto r = sql("DELETE FROM collections WHERE name = 'notes'");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, pdb::ErrorKind::foreign_key_violation);
  EXPECT_EQ(r.error(),
            "update or delete on table \"collections\" violates foreign key constraint "
            "\"items_collection_id_fkey\" on table \"items\"");

  // An item's links go with it, whether it is the parent or the child.
  ASSERT_TRUE(sql("DELETE FROM items WHERE id = $1", {pdb::uuid(parent)}).ok());
  // Deleting parent removes both links it takes part in, leaving other→child as the single row.
  EXPECT_EQ(lines("SELECT parent_id::text = '" + other + "', child_id::text = '" + child +
                  "' FROM item_to_item"),
            (Lines{"t|t"}));

  // The two runs reference this plugin and go when it is deleted.
  std::string plugin = value("INSERT INTO plugins (name) VALUES ('p') RETURNING id");
  db().exec("INSERT INTO runs (plugin_id, state) VALUES ('" + plugin + "', 'completed'), ('" +
            plugin + "', 'failed')");
  ASSERT_TRUE(sql("DELETE FROM plugins WHERE id = $1", {pdb::uuid(plugin)}).ok());
  EXPECT_EQ(value("SELECT count(*) FROM runs"), "0");
}

TEST_F(BehaviourTest, RunRowsObeyProcessIdRunningOnly) {
  struct Case {
    const char* state;
    std::optional<int> pid;
    bool ok;
  };
  // process_id is required when a run is running and refused otherwise; each case checks one
  // combination.
  const Case cases[] = {{"running", 42, true},
                        {"running", std::nullopt, false},
                        {"completed", 42, false},
                        {"completed", std::nullopt, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.state) + (c.pid ? " with pid" : " without pid"));
    auto r = sql("INSERT INTO runs (state, process_id) VALUES ($1, $2)",
                 {pdb::text(c.state), c.pid ? pdb::integer(*c.pid) : pdb::null(pdb::Type::integer)});
    EXPECT_EQ(r.ok(), c.ok);
    if (!r.ok()) {
      EXPECT_EQ(r.error().kind, pdb::ErrorKind::check_violation);
      EXPECT_EQ(r.error(),
                "new row for relation \"runs\" violates check constraint \"process_id_running_only\"");
    }
  }
  // The running row from the first case still holds process_id 42, and only the failure is checked
  // here, not its kind.
  auto update = sql("UPDATE runs SET state = 'cancelled' WHERE state = 'running'");
  EXPECT_FALSE(update.ok());
}

// No SetUp migration, so each test migrates in steps and plants rows between them.
class SeedOverExistingRowsTest : public DbTest {};

TEST_F(SeedOverExistingRowsTest, Version10KeepsAnExistingUrlCollection) {
  // The url collection is planted after version 9, before version 10 seeds it.
  ASSERT_TRUE(migrate(first_versions(9)).ok());
  std::string id = value(
      "INSERT INTO collections (name, meta) VALUES ('url', '{\"color\": \"red\", \"icon\": \"link\"}') "
      "RETURNING id");
  auto r = migrate();
  ASSERT_TRUE(r.ok()) << r.error();
  // The row keeps its id and icon, its color is replaced, and it becomes non-deletable; a count of
  // two means no second url row was added.
  EXPECT_EQ(lines("SELECT id::text = '" + id + "', meta::text, is_deletable FROM collections "
                  "WHERE name = 'url'"),
            (Lines{"t|{\"icon\": \"link\", \"color\": \"#6b7280\"}|f"}));
  EXPECT_EQ(value("SELECT count(*) FROM collections"), "2");
}

TEST_F(SeedOverExistingRowsTest, Version12LeavesAPresentSettingsRowAlone) {
  // A settings row planted after version 11 must come through version 12 unchanged.
  ASSERT_TRUE(migrate(first_versions(11)).ok());
  db().exec("INSERT INTO settings (ollama_url, meta) VALUES ('http://10.0.0.9:1', '{\"x\": 1}')");
  auto r = migrate();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(lines("SELECT ollama_url, meta::text FROM settings"),
            (Lines{"http://10.0.0.9:1|{\"x\": 1}"}));
}

TEST_F(BehaviourTest, SearchMatchesRanksAndHighlights) {
  db().exec("INSERT INTO collections (name) VALUES ('notes')");
  // "Cats", "cats", "cat" and "cat" give four matches here against one in the next item, and so
  // the higher rank.
  std::string strong = insert_item("Cats and more cats: a cat lover's cat diary", "notes");
  std::string weak = insert_item("One cat sat on a long mat near the door of the house");
  // Holds no form of cat, so it never matches the searches below.
  insert_item("Dogs only here");

  auto search = [&](const std::string& q, std::optional<std::string> collection) {
    return sql("SELECT id::text, content_highlighted, rank FROM search_items_with_highlights($1, $2)",
               {pdb::text(q), collection ? pdb::uuid(*collection) : pdb::null(pdb::Type::uuid)});
  };
  auto all = search("cat", std::nullopt);
  ASSERT_TRUE(all.ok()) << all.error();
  ASSERT_EQ(all->size(), 2);
  EXPECT_EQ(all->text(0, 0), strong);  // rank descending
  EXPECT_EQ(all->text(1, 0), weak);
  EXPECT_GT(all->float64(0, 2), all->float64(1, 2));
  // The matched word is wrapped in <mark> inside the full content.
  EXPECT_EQ(all->text(1, 1),
            "One <mark>cat</mark> sat on a long mat near the door of the house");

  std::string notes = value("SELECT id FROM collections WHERE name = 'notes'");
  // Only the strong item is in notes; the weak one sits in url.
  auto only = search("cat", notes);
  ASSERT_TRUE(only.ok());
  ASSERT_EQ(only->size(), 1);
  EXPECT_EQ(only->text(0, 0), strong);

  // A query made only of stop words matches nothing instead of everything.
  auto stop_words = search("the and of", std::nullopt);
  ASSERT_TRUE(stop_words.ok());
  EXPECT_EQ(stop_words->size(), 0);

  // Web-search syntax for matching: exclusion and "or".
  EXPECT_EQ(search("cat -diary", std::nullopt)->size(), 1);
  // "diary" matches the strong item and "dogs" the third one.
  EXPECT_EQ(search("diary or dogs", std::nullopt)->size(), 2);

  auto plain = sql("SELECT * FROM search_items('cat', NULL)");
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain->size(), 2);
  // The plain search answers rows with seven columns and no highlighting.
  EXPECT_EQ(plain->columns(), 7);
}

TEST_F(BehaviourTest, RolesSeeWhatTheirGrantsAllow) {
  // The table is created only so that access to the pgboss schema can be checked.
  db().exec("CREATE TABLE pgboss.job (id integer); INSERT INTO pgboss.job VALUES (1)");
  for (std::string role : {"anon", "appuser"}) {
    SCOPED_TRACE(role);
    auto c = run(pool().acquire());
    ASSERT_TRUE(c.ok());
    auto as_role = [&](const std::string& q) -> pdb::Result<pdb::Rows, pdb::DbError> {
      return run([](pdb::PooledConnection& conn, std::string role,
                    std::string q) -> Task<pdb::Result<pdb::Rows, pdb::DbError>> {
        // SET LOCAL inside the transaction, followed by the ROLLBACK, returns the connection to
        // its own role before it goes back to the pool.
        auto begun = co_await conn->execute_script("BEGIN; SET LOCAL ROLE " + role);
        if (!begun) co_return begun;
        auto r = co_await conn->execute_script(q);
        (void)co_await conn->execute_script("ROLLBACK");
        co_return r;
      }(*c, role, q));
    };
    auto job = as_role("SELECT count(*) FROM pgboss.job");
    ASSERT_TRUE(job.ok()) << job.error();
    EXPECT_EQ(job->text(0, 0), "1");
    auto links = as_role("SELECT * FROM item_to_item");
    ASSERT_FALSE(links.ok());
    EXPECT_EQ(links.error().kind, pdb::ErrorKind::insufficient_privilege);
    EXPECT_EQ(links.error(), "permission denied for table item_to_item");
    auto items = as_role("SELECT count(*) FROM items");
    // Only appuser may read items; anon is refused.
    EXPECT_EQ(items.ok(), role == "appuser");
  }
  // authenticator itself holds nothing.
  EXPECT_EQ(value("SELECT has_table_privilege('authenticator', 'item_to_item', 'SELECT') OR "
                  "has_table_privilege('authenticator', 'items', 'SELECT')"),
            "f");
}

TEST_F(BehaviourTest, AuthenticatorLogsInWithThePasswordItIsGiven) {
  auto set = run(pdb::set_role_password(pool(), "authenticator", "abcdefgh"));
  ASSERT_TRUE(set.ok()) << set.error();
  // The stored secret starts with the SCRAM-SHA-256 marker, so no plain text is kept.
  EXPECT_EQ(value("SELECT left(rolpassword, 14) FROM pg_authid WHERE rolname = 'authenticator'"),
            "SCRAM-SHA-256$");
  auto as = [&](const std::string& pw) {
    // Each call opens a separate pool that logs in as authenticator with the given password.
    return run(pdb::Pool::open(rt(), fmt::format("postgres://authenticator:{}@127.0.0.1:{}/{}", pw,
                                                 db().cluster().port(), db().name())));
  };
  auto ok = as("abcdefgh");
  ASSERT_TRUE(ok.ok()) << ok.error();
  auto r = run((*ok)->execute("SET ROLE appuser; SELECT count(*) FROM collections"));
  // execute refuses two statements, while execute_script runs both and answers the last one's
  // rows; the "2" counts the two seeded collections.
  EXPECT_FALSE(r.ok()) << "one statement per execute";
  auto script = run((*ok)->execute_script("SET ROLE appuser; SELECT count(*) FROM collections"));
  ASSERT_TRUE(script.ok()) << script.error();
  EXPECT_EQ(script->text(0, 0), "2");
  (*ok)->close();
  EXPECT_FALSE(as("wrongpwd").ok());
}

}  // namespace
}  // namespace lirn_test
