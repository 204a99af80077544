// The schema after all 13 versions, read back from the catalogue and compared with the
// expected objects.

#include <gtest/gtest.h>

#include "db_test.hpp"

namespace lirn_test {
namespace {

using Lines = std::vector<std::string>;

// Every test in this suite reads the catalogue after migrate(); a failing ASSERT in SetUp ends the
// test before its body runs, so the comparisons below never run after a migration that answered an
// error.
class SchemaTest : public DbTest {
 protected:
  void SetUp() override {
    auto r = migrate();
    ASSERT_TRUE(r.ok()) << r.error();
  }
};

// Every table privilege, in the alphabetical order string_agg produces with ORDER BY
// privilege_type and joined by ',', so a grant line ending in this string means the role holds all
// of them.
const char* const kAll = "DELETE,INSERT,MAINTAIN,REFERENCES,SELECT,TRIGGER,TRUNCATE,UPDATE";

// Each expected entry is the selected fields in query order, separated by '|'. The whole list is
// compared at once, so one added, dropped, retyped or reordered column fails the test.
TEST_F(SchemaTest, TablesAndColumns) {
  // The migrations bookkeeping table is left out so only the application's tables are compared.
  // coalesce turns a missing default into an empty field, which is why a column such as
  // collections.name ends in a bare '|'.
  auto got = lines(
      "SELECT table_name, column_name, data_type, is_nullable, coalesce(column_default, '') "
      "FROM information_schema.columns WHERE table_schema = 'public' "
      "AND table_name <> '_lirn_migrations' ORDER BY table_name, ordinal_position");
  // Sorted by table name and then ordinal position, so a new column belongs at the end of its
  // table's block and a new table in its alphabetical place; defaults appear as the server stores
  // them, for example '{}'::jsonb.
  const Lines want = {
      "collections|id|uuid|NO|uuid_generate_v4()",
      "collections|name|text|NO|",
      "collections|meta|jsonb|NO|'{}'::jsonb",
      "collections|created_at|timestamp with time zone|NO|now()",
      "collections|updated_at|timestamp with time zone|NO|now()",
      "collections|is_deletable|boolean|NO|true",
      "item_to_item|parent_id|uuid|NO|",
      "item_to_item|child_id|uuid|NO|",
      "items|id|uuid|NO|uuid_generate_v4()",
      "items|collection_id|uuid|YES|",
      "items|content|text|YES|",
      "items|meta|jsonb|NO|'{}'::jsonb",
      "items|created_at|timestamp with time zone|NO|now()",
      "items|updated_at|timestamp with time zone|NO|now()",
      "items|content_tsvector|tsvector|YES|",
      "plugins|id|uuid|NO|uuid_generate_v4()",
      "plugins|collection_id|uuid|YES|",
      "plugins|name|text|NO|",
      "plugins|priority|integer|NO|3",
      "plugins|cron|text|YES|",
      "plugins|type|text|YES|",
      "plugins|env|text|YES|",
      "plugins|domains|text|YES|",
      "plugins|directories|text|YES|",
      "plugins|entry_file|text|YES|'index.ts'::text",
      "plugins|stdout|text|YES|",
      "plugins|stderr|text|YES|",
      "plugins|message|text|YES|",
      "plugins|meta|jsonb|NO|'{}'::jsonb",
      "plugins|created_at|timestamp with time zone|NO|now()",
      "plugins|updated_at|timestamp with time zone|NO|now()",
      "runs|id|uuid|NO|uuid_generate_v4()",
      "runs|plugin_id|uuid|YES|",
      "runs|state|text|NO|",
      "runs|process_id|integer|YES|",
      "runs|process_start_time|bigint|YES|",
      "runs|env|jsonb|NO|'{}'::jsonb",
      "runs|started_at|timestamp with time zone|NO|now()",
      "runs|updated_at|timestamp with time zone|NO|now()",
      "runs|meta|jsonb|NO|'{}'::jsonb",
      "settings|id|uuid|NO|uuid_generate_v4()",
      "settings|ollama_url|text|YES|",
      "settings|ollama_model|text|YES|",
      "settings|meta|jsonb|NO|'{}'::jsonb",
      "settings|created_at|timestamp with time zone|NO|now()",
      "settings|updated_at|timestamp with time zone|NO|now()",
      "users|id|uuid|NO|uuid_generate_v4()",
      "users|meta|jsonb|NO|'{}'::jsonb",
      "users|created_at|timestamp with time zone|NO|now()",
      "users|updated_at|timestamp with time zone|NO|now()",
  };
  EXPECT_EQ(got, want);
  // Every table belongs to the migrating superuser.
  EXPECT_EQ(lines("SELECT DISTINCT tableowner FROM pg_tables WHERE schemaname = 'public'"),
            Lines{"postgres"});
}

TEST_F(SchemaTest, ConstraintsAndIndexes) {
  // contype 'n' rows are not-null constraints, which some servers keep in pg_constraint; they are
  // left out because nullability is already checked through is_nullable in TablesAndColumns. Rows
  // sort by table name, then by constraint name.
  auto constraints = lines(
      "SELECT conrelid::regclass::text, conname, pg_get_constraintdef(oid) FROM pg_constraint "
      "WHERE connamespace = 'public'::regnamespace AND conrelid <> '_lirn_migrations'::regclass "
      "AND contype <> 'n' ORDER BY 1, 2");
  // pg_get_constraintdef rebuilds each definition from the catalogue, so delete behaviour is
  // compared exactly: item_to_item and runs cascade when the referenced row goes, while items and
  // plugins reference collections with no ON DELETE clause. The CHECK on runs requires process_id
  // to be set exactly when state is 'running', so state 'done' with a process_id fails it.
  EXPECT_EQ(constraints,
            (Lines{
                "collections|collections_name_key|UNIQUE (name)",
                "collections|collections_pkey|PRIMARY KEY (id)",
                "item_to_item|item_to_item_child_id_fkey|FOREIGN KEY (child_id) REFERENCES "
                "items(id) ON DELETE CASCADE",
                "item_to_item|item_to_item_parent_id_fkey|FOREIGN KEY (parent_id) REFERENCES "
                "items(id) ON DELETE CASCADE",
                "item_to_item|item_to_item_pkey|PRIMARY KEY (parent_id, child_id)",
                "items|items_collection_id_fkey|FOREIGN KEY (collection_id) REFERENCES "
                "collections(id)",
                "items|items_pkey|PRIMARY KEY (id)",
                "plugins|plugins_collection_id_fkey|FOREIGN KEY (collection_id) REFERENCES "
                "collections(id)",
                "plugins|plugins_pkey|PRIMARY KEY (id)",
                "runs|process_id_running_only|CHECK ((((state = 'running'::text) AND (process_id "
                "IS NOT NULL)) OR ((state <> 'running'::text) AND (process_id IS NULL))))",
                "runs|runs_pkey|PRIMARY KEY (id)",
                "runs|runs_plugin_id_fkey|FOREIGN KEY (plugin_id) REFERENCES plugins(id) ON "
                "DELETE CASCADE",
                "settings|settings_pkey|PRIMARY KEY (id)",
                "users|users_pkey|PRIMARY KEY (id)",
            }));
  // pg_indexes also lists the indexes behind primary keys and unique constraints, so every _pkey
  // and _key constraint above appears here a second time; rows sort by index name.
  auto indexes = lines(
      "SELECT indexname, indexdef FROM pg_indexes WHERE schemaname = 'public' "
      "AND tablename <> '_lirn_migrations' ORDER BY 1");
  // Only two indexes stand on their own: the GIN index on items.content_tsvector with
  // fastupdate=off, and the btree on runs.plugin_id.
  EXPECT_EQ(indexes,
            (Lines{
                "collections_name_key|CREATE UNIQUE INDEX collections_name_key ON "
                "public.collections USING btree (name)",
                "collections_pkey|CREATE UNIQUE INDEX collections_pkey ON public.collections "
                "USING btree (id)",
                "idx_items_content_tsvector|CREATE INDEX idx_items_content_tsvector ON "
                "public.items USING gin (content_tsvector) WITH (fastupdate=off)",
                "item_to_item_pkey|CREATE UNIQUE INDEX item_to_item_pkey ON public.item_to_item "
                "USING btree (parent_id, child_id)",
                "items_pkey|CREATE UNIQUE INDEX items_pkey ON public.items USING btree (id)",
                "plugins_pkey|CREATE UNIQUE INDEX plugins_pkey ON public.plugins USING btree (id)",
                "runs_pkey|CREATE UNIQUE INDEX runs_pkey ON public.runs USING btree (id)",
                "runs_plugin_id_idx|CREATE INDEX runs_plugin_id_idx ON public.runs USING btree "
                "(plugin_id)",
                "settings_pkey|CREATE UNIQUE INDEX settings_pkey ON public.settings USING btree "
                "(id)",
                "users_pkey|CREATE UNIQUE INDEX users_pkey ON public.users USING btree (id)",
            }));
}

TEST_F(SchemaTest, TriggersAndFunctions) {
  // NOT tgisinternal drops the triggers the server creates to enforce foreign keys, leaving only
  // user-defined ones; the function query below likewise skips functions that pg_depend 'e' rows
  // tie to an extension.
  EXPECT_EQ(lines("SELECT tgname, pg_get_triggerdef(oid) FROM pg_trigger WHERE NOT tgisinternal "
                  "ORDER BY 1"),
            (Lines{
                "prevent_non_deletable_collection_deletion_trigger|CREATE TRIGGER "
                "prevent_non_deletable_collection_deletion_trigger BEFORE DELETE ON "
                "public.collections FOR EACH ROW EXECUTE FUNCTION "
                "prevent_non_deletable_collection_deletion()",
                "tsvector_update_items_trigger|CREATE TRIGGER tsvector_update_items_trigger "
                "BEFORE INSERT OR UPDATE OF content ON public.items FOR EACH ROW EXECUTE "
                "FUNCTION items_tsvector_update_trigger()",
            }));
  // Our own functions (not the extensions'), with their result columns.
  EXPECT_EQ(lines("SELECT p.proname, pg_get_function_arguments(p.oid), "
                  "pg_get_function_result(p.oid), l.lanname FROM pg_proc p "
                  "JOIN pg_language l ON l.oid = p.prolang "
                  "WHERE p.pronamespace = 'public'::regnamespace AND NOT EXISTS ("
                  "SELECT 1 FROM pg_depend d WHERE d.classid = 'pg_proc'::regclass "
                  "AND d.objid = p.oid AND d.deptype = 'e') ORDER BY 1"),
            (Lines{
                "items_tsvector_update_trigger||trigger|plpgsql",
                "prevent_non_deletable_collection_deletion||trigger|plpgsql",
                "search_items|search_query text, collection_id_param uuid DEFAULT NULL::uuid|"
                "TABLE(id uuid, collection_id uuid, content text, meta jsonb, created_at "
                "timestamp with time zone, updated_at timestamp with time zone, rank real)|plpgsql",
                "search_items_with_highlights|search_query text, collection_id_param uuid "
                "DEFAULT NULL::uuid|TABLE(id uuid, collection_id uuid, content text, "
                "content_highlighted text, meta jsonb, created_at timestamp with time zone, "
                "updated_at timestamp with time zone, rank real)|plpgsql",
            }));
  // The exact extension list: plpgsql is present in a new database by default, and any extension a
  // migration adds must be listed here too.
  EXPECT_EQ(lines("SELECT extname FROM pg_extension ORDER BY 1"),
            (Lines{"plpgsql", "uuid-ossp", "vector"}));
  // The pgboss schema must exist, while the next check requires it to be empty.
  EXPECT_EQ(value("SELECT count(*) FROM pg_namespace WHERE nspname = 'pgboss'"), "1");
  // relnamespace counts every relation kind, so a single table, index, sequence or view in pgboss
  // makes this answer differ from 0.
  EXPECT_EQ(value("SELECT count(*) FROM pg_class WHERE relnamespace = 'pgboss'::regnamespace"),
            "0");
}

TEST_F(SchemaTest, RolesGrantsAndDefaultPrivileges) {
  // The fields after the name are rolcanlogin, rolinherit, rolcreatedb, rolcreaterole, rolsuper
  // and whether the password is null, as t or f. So authenticator|t|f|f|f|f|t is a login role that
  // does not inherit and has no password, while anon and appuser cannot log in but inherit.
  EXPECT_EQ(lines("SELECT rolname, rolcanlogin, rolinherit, rolcreatedb, rolcreaterole, "
                  "rolsuper, rolpassword IS NULL FROM pg_authid "
                  "WHERE rolname IN ('authenticator', 'anon', 'appuser') ORDER BY 1"),
            (Lines{"anon|f|t|f|f|f|t", "appuser|f|t|f|f|f|t", "authenticator|t|f|f|f|f|t"}));
  // authenticator is a member of both anon and appuser. With rolinherit false above, these are
  // roles it can switch into rather than privileges it holds on its own.
  EXPECT_EQ(lines("SELECT m.member::regrole::text, m.roleid::regrole::text FROM pg_auth_members m "
                  "WHERE m.member = 'authenticator'::regrole ORDER BY 2"),
            (Lines{"authenticator|anon", "authenticator|appuser"}));

  // Grants to anyone but the owner, on tables, functions and schemas.
  auto grants = lines(
      "WITH acl AS ("
      " SELECT 'table ' || c.relname AS object, c.relowner AS owner, a.* FROM pg_class c, "
      "  aclexplode(c.relacl) a WHERE c.relnamespace IN ('public'::regnamespace, "
      "  'pgboss'::regnamespace) AND c.relkind = 'r'"
      " UNION ALL SELECT 'function ' || p.proname, p.proowner, a.* FROM pg_proc p, "
      "  aclexplode(p.proacl) a WHERE p.pronamespace = 'public'::regnamespace"
      " UNION ALL SELECT 'schema ' || n.nspname, n.nspowner, a.* FROM pg_namespace n, "
      "  aclexplode(n.nspacl) a WHERE n.nspname IN ('public', 'pgboss'))"
      "SELECT object, CASE WHEN grantee = 0 THEN 'PUBLIC' ELSE pg_get_userbyid(grantee) END, "
      " string_agg(privilege_type, ',' ORDER BY privilege_type) FROM acl "
      "WHERE grantee <> owner GROUP BY 1, 2 ORDER BY 1, 2");
  // Rows for the owner are filtered out. Read together: PUBLIC may execute both search functions
  // and use schema public, anon holds only USAGE on pgboss and no right on any public table, and
  // appuser holds every privilege in kAll on each of the six tables but none on item_to_item.
  EXPECT_EQ(grants, (Lines{
                        "function search_items|PUBLIC|EXECUTE",
                        "function search_items|appuser|EXECUTE",
                        "function search_items_with_highlights|PUBLIC|EXECUTE",
                        "function search_items_with_highlights|appuser|EXECUTE",
                        "schema pgboss|anon|USAGE",
                        "schema pgboss|appuser|USAGE",
                        "schema public|PUBLIC|USAGE",
                        std::string("table collections|appuser|") + kAll,
                        std::string("table items|appuser|") + kAll,
                        std::string("table plugins|appuser|") + kAll,
                        std::string("table runs|appuser|") + kAll,
                        std::string("table settings|appuser|") + kAll,
                        std::string("table users|appuser|") + kAll,
                    }));
  // Default privileges on tables (object type 'r') that postgres later creates in pgboss grant
  // SELECT to anon and appuser; exactly those two rows must exist, sorted by grantee.
  EXPECT_EQ(lines("SELECT pg_get_userbyid(d.defaclrole), n.nspname, d.defaclobjtype, "
                  "pg_get_userbyid(a.grantee), a.privilege_type FROM pg_default_acl d "
                  "JOIN pg_namespace n ON n.oid = d.defaclnamespace, aclexplode(d.defaclacl) a "
                  "ORDER BY 4"),
            (Lines{"postgres|pgboss|r|anon|SELECT", "postgres|pgboss|r|appuser|SELECT"}));
}

TEST_F(SchemaTest, SeedRows) {
  // meta::text uses jsonb's own output format, with a space after each colon, so the expected text
  // follows that format. Both seed collections have is_deletable false.
  EXPECT_EQ(lines("SELECT name, meta::text, is_deletable FROM collections ORDER BY name"),
            (Lines{"image|{\"color\": \"#6b7280\"}|f", "url|{\"color\": \"#6b7280\"}|f"}));
  auto settings = sql("SELECT ollama_url, ollama_model, meta FROM settings");
  ASSERT_TRUE(settings.ok()) << settings.error();
  // Exactly one settings row is seeded. Its URL column holds text while the model column stays
  // null, and the model names sit in meta.
  ASSERT_EQ(settings->size(), 1);
  EXPECT_EQ(settings->text(0, 0), "http://127.0.0.1:11434");
  EXPECT_TRUE(settings->is_null(0, 1));
  // Compared as parsed JSON rather than text, so key order and spacing in the stored jsonb do not
  // matter, but every nested key and value must match.
  auto want = nlohmann::json::parse(R"({"models": {
      "assistant": {"selected": "ollama", "options": {
          "ollama": {"url": "http://127.0.0.1:11434", "model": "qwen3:8b"},
          "openai": {"api_key": "", "model": "gpt-4o-mini"},
          "anthropic": {"api_key": "", "model": "claude-3-5-sonnet-20241022"}}},
      "embedding": {"selected": "ollama", "options": {
          "ollama": {"url": "http://127.0.0.1:11434", "model": "nomic-embed-text"},
          "openai": {"api_key": "", "model": "text-embedding-3-small"}}}}})");
  EXPECT_EQ(settings->json(0, 2), want);
}

}  // namespace
}  // namespace lirn_test
