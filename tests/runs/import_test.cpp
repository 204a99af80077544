#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/log.hpp"
#include "support/log_capture.hpp"
#include "support/db_app.hpp"
#include "support/tcp_proxy.hpp"
#include "support/temp_dir.hpp"
#include "runs/import.hpp"

namespace {
using lirn_test::DbApp;
using lirn_test::Json;
using lirn_test::TempDir;
using lirn_test::write_file;

class Import : public ::testing::Test {
 protected:
  DbApp app;
  TempDir dir{"lirn-import"};
  lirn_test::LogCapture log{"lirn_lib::commands"};

  std::string path(const std::string& name) { return (dir / name).string(); }
  std::string import(std::vector<std::string> paths) {
    auto answer = app.call("add_files", Json{{"paths", paths}});
    EXPECT_TRUE(answer.ok()) << answer.error();
    return answer.ok() ? answer->get<std::string>() : std::string();
  }
  bool logged(const std::string& line) { return log.has(line); }
  std::string items(const std::string& where = "true") {
    return app.value("SELECT count(*) FROM items WHERE " + where);
  }
};

TEST_F(Import, ExtensionRulesDecideWhatIsImported) {
  struct Case {
    std::string name;
    std::string log;  // the skip message, empty when imported
  };
  std::vector<Case> cases = {
      {"notes.TXT", ""},
      {".bashrc", "Skipping file without extension: {}"},
      {"Makefile", "Skipping file without extension: {}"},
      {"photo.png", "Skipping unsupported file type: {} (png)"},
      {"report.", "Skipping unsupported file type: {} ()"},
      {"archive.tar.JSON", ""},
  };
  std::vector<std::string> paths;
  for (auto& c : cases) {
    write_file(dir / c.name, "hello from " + c.name);
    paths.push_back(path(c.name));
  }
  EXPECT_EQ(import(paths), "Processed 2 files, skipped 4 files");
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.log.empty()) {
      EXPECT_TRUE(logged("Successfully created item for file: " + path(c.name)));
      continue;
    }
    EXPECT_TRUE(logged(fmt::format(fmt::runtime(c.log), path(c.name))));
  }
  EXPECT_EQ(items(), "2");

  auto meta = Json::parse(app.value("SELECT meta FROM items WHERE content = 'hello from notes.TXT'"));
  EXPECT_EQ(meta, (Json{{"file_name", "notes.TXT"},
                        {"file_path", path("notes.TXT")},
                        {"file_extension", "txt"},
                        {"file_size", 20},
                        {"source", "add_files_command"}}));
  EXPECT_EQ(items("collection_id IS NULL AND content_tsvector IS NOT NULL AND "
                  "created_at = updated_at"),
            "2");
  EXPECT_EQ(app.value("SELECT meta->>'file_extension' FROM items WHERE meta->>'file_name' = "
                      "'archive.tar.JSON'"),
            "json");
}

TEST_F(Import, AFolderIsReadOneLevelDeep) {
  write_file(dir / "box" / "a.md", "# a");
  write_file(dir / "box" / "b.png", "png");
  write_file(dir / "box" / "sub" / "c.md", "# c");
  EXPECT_EQ(import({path("box")}), "Processed 1 files, skipped 1 files");
  EXPECT_EQ(items(), "1");
  EXPECT_EQ(app.value("SELECT meta->>'file_path' FROM items"), path("box") + "/a.md");
  // A trailing separator does not double it.
  EXPECT_EQ(import({path("box") + "/"}), "Processed 1 files, skipped 1 files");
  EXPECT_EQ(items("meta->>'file_path' = '" + path("box") + "/a.md'"), "2");
}

TEST_F(Import, LargeFoldersKeepEveryFileAndItsWholeText) {
  // Many small files and a few large ones, past any read-ahead grouping.
  for (int i = 0; i < 150; ++i)
    write_file(dir / "many" / fmt::format("f{:03}.{}", i, i % 3 == 0 ? "png" : "txt"),
               fmt::format("file number {}", i));
  std::string big(5u << 20, 'x');
  for (int i = 0; i < 3; ++i) write_file(dir / "many" / fmt::format("big{}.log", i), big);
  EXPECT_EQ(import({path("many")}), "Processed 103 files, skipped 50 files");
  EXPECT_EQ(items("content LIKE 'file number %'"), "100");
  EXPECT_EQ(app.value("SELECT count(DISTINCT content) FROM items"), "101");
  EXPECT_EQ(items("length(content) = " + std::to_string(big.size()) +
                  " AND (meta->'file_size')::bigint = " + std::to_string(big.size())),
            "3");
}

TEST_F(Import, FailuresAreCountedAndTheRestIsImported) {
  write_file(dir / "good.txt", "fine");
  write_file(dir / "bad.txt", std::string("\xff\xfe not text", 11));
  write_file(dir / "nul.txt", std::string("before\0after", 12));
  std::string missing = path("nowhere.txt");
  EXPECT_EQ(import({missing, path("bad.txt"), path("good.txt"), path("nul.txt")}),
            "Processed 1 files, skipped 0 files, 3 errors occurred");
  EXPECT_EQ(items(), "1");
  EXPECT_EQ(items("content = 'fine'"), "1");
  EXPECT_TRUE(logged(
      "Errors during file processing: [\"" + missing +
      ": Path does not exist or is not accessible\", \"" + path("bad.txt") +
      ": Failed to read file: stream did not contain valid UTF-8\", \"" + path("nul.txt") +
      ": Database error: invalid byte sequence for encoding \\\"UTF8\\\": 0x00\"]"));

  EXPECT_EQ(import({missing}), "Processed 0 files, skipped 0 files, 1 errors occurred");
  // The error list is written the debug way, a NUL included.
  std::string nul_path = path("nul") + std::string("\0.txt", 5);
  EXPECT_EQ(import({nul_path}), "Processed 0 files, skipped 0 files, 1 errors occurred");
  EXPECT_TRUE(logged("Errors during file processing: [\"" + path("nul") +
                     "\\0.txt: Path does not exist or is not accessible\"]"));
  EXPECT_EQ(import({}), "Processed 0 files, skipped 0 files");
}

TEST_F(Import, AFileNameCannotForgeLogLines) {
  // Each name would start a line of its own if written as it stands.
  struct Case {
    std::string name, content, line;  // line: the expected message, {} the escaped path
  };
  std::vector<Case> cases = {
      {"evil\nInjected line.png", "x", "Skipping unsupported file type: {} (png)"},
      {"evil\nInjected", "x", "Skipping file without extension: {}"},
      {"ok\nname.txt", "fine", "Successfully created item for file: {}"},
      {"nul\nname.txt", std::string("a\0b", 3),
       "Failed to insert item for file {}: invalid byte sequence for encoding \"UTF8\": 0x00"},
  };
  std::vector<std::string> paths;
  for (auto& c : cases) {
    write_file(dir / c.name, c.content);
    paths.push_back(path(c.name));
  }
  EXPECT_EQ(import(paths), "Processed 1 files, skipped 2 files, 1 errors occurred");
  for (auto& c : cases)
    EXPECT_TRUE(logged(fmt::format(fmt::runtime(c.line), lirn::log::escaped(path(c.name)))))
        << c.line;
  for (const auto& m : log.messages()) EXPECT_EQ(m.find('\n'), std::string::npos) << m;
}

TEST_F(Import, AnUnreadableFolderIsOneError) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder";
  write_file(dir / "locked" / "a.txt", "a");
  ASSERT_EQ(::chmod(path("locked").c_str(), 0), 0);
  std::string answer = import({path("locked")});
  ::chmod(path("locked").c_str(), 0755);
  EXPECT_EQ(answer, "Processed 0 files, skipped 0 files, 1 errors occurred");
  EXPECT_TRUE(logged("Errors during file processing: [\"" + path("locked") +
                     ": Failed to read directory: Permission denied\"]"));
}

TEST_F(Import, SizeIsInBytesAndTheSameFileTwiceGivesTwoItems) {
  write_file(dir / "umlaut.txt", "\xC3\xA4" "b\n");
  EXPECT_EQ(import({path("umlaut.txt"), path("umlaut.txt")}),
            "Processed 2 files, skipped 0 files");
  EXPECT_EQ(items("(meta->'file_size')::int = 4 AND content = E'\\u00e4b\\n'"), "2");
  EXPECT_EQ(app.value("SELECT count(DISTINCT id) FROM items"), "2");
}

TEST_F(Import, ALinkedFileIsReadThroughTheLink) {
  write_file(dir / "real.txt", "linked text");
  ASSERT_EQ(::symlink(path("real.txt").c_str(), path("link.md").c_str()), 0);
  EXPECT_EQ(import({path("link.md")}), "Processed 1 files, skipped 0 files");
  EXPECT_EQ(app.value("SELECT meta->>'file_extension' || ' ' || content FROM items"),
            "md linked text");
}

// The regular files of a folder in the order the listing yields them, as the import walks it.
std::vector<std::string> listing_order(const std::filesystem::path& folder) {
  std::vector<std::string> out;
  DIR* d = ::opendir(folder.c_str());
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == ".." || !std::filesystem::is_regular_file(folder / name)) continue;
    out.push_back((folder / name).string());
  }
  ::closedir(d);
  return out;
}

// The path a per-file log line is about, or empty for other lines.
std::string line_path(const std::string& line) {
  for (std::string lead : {"Successfully created item for file: ",
                           "Skipping file without extension: ", "Skipping unsupported file type: ",
                           "Failed to insert item for file "}) {
    if (!line.starts_with(lead)) continue;
    std::string rest = line.substr(lead.size());
    auto end = rest.find(lead.starts_with("Failed") ? ": " : " (");
    return end == std::string::npos ? rest : rest.substr(0, end);
  }
  return {};
}

TEST_F(Import, AFolderSettlesItsFilesInListingOrder) {
  // Inserts of some rows fail in the database; their neighbours must not notice.
  app.db().exec(R"sql(
    CREATE FUNCTION refuse_rejects() RETURNS trigger AS $$
    BEGIN
      IF NEW.content LIKE 'reject%' THEN RAISE EXCEPTION 'refused %', NEW.content; END IF;
      RETURN NEW;
    END $$ LANGUAGE plpgsql;
    CREATE TRIGGER refuse_rejects BEFORE INSERT ON items
      FOR EACH ROW EXECUTE FUNCTION refuse_rejects();
  )sql");
  int imported = 0, skipped = 0;
  std::map<std::string, std::string> error_of;  // by path
  for (int i = 0; i < 120; ++i) {
    std::string name = fmt::format("f{:03}", i);
    std::string base = path("mixed") + "/" + name;
    if (i % 7 == 0) {
      write_file(dir / "mixed" / (name + ".png"), "png");
      ++skipped;
    } else if (i % 11 == 0) {
      write_file(dir / "mixed" / (name + ".txt"), "reject " + name);
      error_of[base + ".txt"] = base + ".txt: Database error: refused reject " + name;
    } else if (i % 13 == 0) {
      write_file(dir / "mixed" / (name + ".md"), "\xff not text");
      error_of[base + ".md"] =
          base + ".md: Failed to read file: stream did not contain valid UTF-8";
    } else {
      write_file(dir / "mixed" / (name + ".txt"), "keep " + name);
      ++imported;
    }
  }
  auto order = listing_order(dir / "mixed");
  ASSERT_EQ(order.size(), 120u);
  std::string answer = import({path("mixed")});
  EXPECT_EQ(answer, fmt::format("Processed {} files, skipped {} files, {} errors occurred",
                                imported, skipped, 120 - imported - skipped));
  EXPECT_EQ(items(), std::to_string(imported));
  EXPECT_EQ(items("content LIKE 'keep %'"), std::to_string(imported));

  std::vector<std::string> seen, expected_errors;
  std::string error_line;
  for (const auto& line : log.messages()) {
    if (auto p = line_path(line); !p.empty()) seen.push_back(p);
    if (line.starts_with("Errors during file processing: ")) error_line = line;
  }
  std::vector<std::string> logged_order = order;
  // Unreadable files log no line of their own; every other file logs exactly one.
  std::erase_if(logged_order, [](const std::string& p) { return p.ends_with(".md"); });
  EXPECT_EQ(seen, logged_order);

  std::string want = "Errors during file processing: [";
  for (const auto& p : order) {
    auto e = error_of.find(p);
    if (e == error_of.end()) continue;
    want += (want.ends_with("[") ? "\"" : ", \"") + e->second + "\"";
  }
  EXPECT_EQ(error_line, want + "]");
}

// The error texts of the summary's log line, in their order.
std::vector<std::string> logged_errors(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  const std::string lead = "Errors during file processing: [\"";
  for (const auto& line : lines) {
    if (!line.starts_with(lead)) continue;
    std::string rest = line.substr(lead.size(), line.size() - lead.size() - 2);
    for (std::size_t at = 0;;) {
      auto end = rest.find("\", \"", at);
      out.push_back(rest.substr(at, end == std::string::npos ? std::string::npos : end - at));
      if (end == std::string::npos) break;
      at = end + 4;
    }
  }
  return out;
}

TEST_F(Import, ALostConnectionFailsOnlyTheFileBeingInserted) {
  // The first row that finds 20 rows committed shuts its own backend down mid-statement,
  // once (a sequence does not roll back), after a pause that lets the rows behind it queue up.
  app.db().exec(R"sql(
    CREATE SEQUENCE fuse;
    CREATE FUNCTION die_on_cue() RETURNS trigger AS $$
    BEGIN
      IF (SELECT count(*) FROM items) >= 20 THEN
        IF nextval('fuse') = 1 THEN
          PERFORM pg_sleep(0.2);
          PERFORM pg_terminate_backend(pg_backend_pid());
          PERFORM pg_sleep(5);
        END IF;
      END IF;
      RETURN NEW;
    END $$ LANGUAGE plpgsql;
    CREATE TRIGGER die_on_cue BEFORE INSERT ON items FOR EACH ROW EXECUTE FUNCTION die_on_cue();
  )sql");
  for (int i = 0; i < 80; ++i) write_file(dir / "doomed" / fmt::format("f{:03}.txt", i), fmt::format("n{}", i));
  auto order = listing_order(dir / "doomed");
  ASSERT_EQ(order.size(), 80u);
  EXPECT_EQ(import({path("doomed")}), "Processed 79 files, skipped 0 files, 1 errors occurred");
  // Every other row exactly once: those queued behind the lost one went out again, once.
  EXPECT_EQ(items(), "79");
  EXPECT_EQ(app.value("SELECT count(DISTINCT content) FROM items"), "79");
  auto errors = logged_errors(log.messages());
  ASSERT_EQ(errors.size(), 1u);
  const std::string tail = ": Database error: terminating connection due to administrator command";
  ASSERT_TRUE(errors[0].ends_with(tail)) << errors[0];
  std::string lost = errors[0].substr(0, errors[0].size() - tail.size());
  EXPECT_NE(std::find(order.begin(), order.end(), lost), order.end()) << lost;
  EXPECT_EQ(items("meta->>'file_path' = '" + lost + "'"), "0");
}

// Every backend inserting the folder's rows is ended at once, midway: each connection's row
// under way fails, the rows queued behind it go out again, and the outcome still matches
// the table file by file, settled in listing order.
TEST_F(Import, InsertingBackendsEndedMidwayLoseNoRowAndCountNoneTwice) {
  app.db().exec(R"sql(
    CREATE SEQUENCE fuse;
    CREATE SEQUENCE others_ended;
    CREATE FUNCTION end_inserters() RETURNS trigger AS $$
    BEGIN
      PERFORM pg_sleep(0.002);
      IF (SELECT count(*) FROM items) >= 60 AND nextval('fuse') = 1 THEN
        PERFORM nextval('others_ended'), pg_terminate_backend(p)
          FROM unnest(ARRAY(SELECT pid FROM pg_stat_activity
                            WHERE query LIKE 'INSERT INTO items%' AND pid <> pg_backend_pid())) p;
        PERFORM pg_terminate_backend(pg_backend_pid());
        PERFORM pg_sleep(5);
      END IF;
      RETURN NEW;
    END $$ LANGUAGE plpgsql;
    CREATE TRIGGER end_inserters BEFORE INSERT ON items FOR EACH ROW EXECUTE FUNCTION end_inserters();
  )sql");
  constexpr int kFiles = 240;
  for (int i = 0; i < kFiles; ++i)
    write_file(dir / "many" / fmt::format("f{:03}.txt", i), fmt::format("n{}", i));
  auto order = listing_order(dir / "many");
  ASSERT_EQ(order.size(), static_cast<std::size_t>(kFiles));
  std::string answer = import({path("many")});

  // A backend ended mid-statement says so; one ended between statements just goes away.
  auto errors = logged_errors(log.messages());
  std::set<std::string> failed;
  for (const auto& e : errors) {
    auto at = e.find(": Database error: ");
    ASSERT_NE(at, std::string::npos) << e;
    failed.insert(e.substr(0, at));
  }
  ASSERT_GE(failed.size(), 1u);
  EXPECT_EQ(failed.size(), errors.size());
  const int imported = kFiles - static_cast<int>(errors.size());
  EXPECT_EQ(answer, fmt::format("Processed {} files, skipped 0 files, {} errors occurred",
                                imported, errors.size()));
  // Other backends were inserting beside the one that ended them. Each imported file is in
  // the table exactly once; a failed one is absent, unless the connection went down after its commit
  // and before its answer arrived (as with a lone statement, it counts as failed).
  EXPECT_GE(std::stoi(app.value("SELECT CASE WHEN is_called THEN last_value ELSE 0 END "
                                "FROM others_ended")),
            1);
  int failed_but_there = 0;
  for (const auto& p : order) {
    SCOPED_TRACE(p);
    std::string n = items("meta->>'file_path' = '" + p + "'");
    if (!failed.count(p)) EXPECT_EQ(n, "1");
    else if (n == "1") ++failed_but_there;
    else EXPECT_EQ(n, "0");
  }
  EXPECT_EQ(items(), std::to_string(imported + failed_but_there));
  std::vector<std::string> seen;
  for (const auto& line : log.messages())
    if (auto p = line_path(line); !p.empty()) seen.push_back(p);
  EXPECT_EQ(seen, order);
}

// The connection is lost after the server has committed rows whose answers never arrived:
// sent again under the same ids, those rows find themselves already there and count once.
TEST_F(Import, RowsCommittedBeforeALostConnectionCountOnceWhenSentAgain) {
  app.db().exec(R"sql(
    CREATE SEQUENCE fuse;
    CREATE FUNCTION mark_on_cue() RETURNS trigger AS $$
    BEGIN
      IF (SELECT count(*) FROM items) >= 20 AND nextval('fuse') = 1 THEN
        RAISE NOTICE 'cut-the-line-here';
      END IF;
      RETURN NEW;
    END $$ LANGUAGE plpgsql;
    CREATE TRIGGER mark_on_cue BEFORE INSERT ON items FOR EACH ROW EXECUTE FUNCTION mark_on_cue();
  )sql");
  for (int i = 0; i < 80; ++i) write_file(dir / "cut" / fmt::format("f{:03}.txt", i), fmt::format("n{}", i));
  lirn_test::TcpProxy proxy(app.db().cluster().port());
  // Replies stop at the marker; the rows already on their way are still run and committed.
  proxy.cut_when_reply_holds("cut-the-line-here", std::chrono::milliseconds(500));
  std::string uri = app.db().uri();
  const std::string port = ":" + std::to_string(app.db().cluster().port()) + "/";
  uri.replace(uri.find(port), port.size(), ":" + std::to_string(proxy.port()) + "/");
  auto& rt = app.harness().runtime();
  auto opened = app.run(lirn::platform::db::Pool::open(rt, uri));
  ASSERT_TRUE(opened.ok()) << opened.error();
  auto outcome = app.run(lirn_lib::runs::process_directory(path("cut"), *opened));
  ASSERT_TRUE(outcome.ok()) << outcome.error();
  // Only the row whose answer was cut off first fails, as a lone statement would have.
  EXPECT_EQ(outcome->errors.size(), 1u) << testing::PrintToString(outcome->errors);
  EXPECT_EQ(outcome->processed, 79u);
  EXPECT_EQ(app.value("SELECT count(DISTINCT content) FROM items"), items());
  EXPECT_GE(std::stoi(items()), 79);
}

TEST(ImportWithoutPool, AnswersThatThereIsNoPool) {
  lirn_test::AppHarness h;
  h.install_state();
  auto answer = h.call("add_files", Json{{"paths", Json::array()}});
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), "No database pool found");
}

}  // namespace
