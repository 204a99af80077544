// The control program's runner: a program that outlives its bound, and initdb options that
// pass through pg_ctl's shell.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>

#include <gtest/gtest.h>

#include "support/app_harness.hpp"
#include "support/pg_cluster.hpp"
#include "utils/services.hpp"

namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using lirn_test::AppHarness;
using lirn_test::TempDir;

TEST(RunPgCtl, AProgramThatOutlivesItsBoundTimedOut) {
  TempDir data;
  fs::create_directories(data / "postgres-17/17/bin");
  const auto pg_ctl = data / "postgres-17/17/bin/pg_ctl";
  lirn_test::write_file(pg_ctl, "#!/bin/sh\nexec sleep 30\n");
  ::chmod(pg_ctl.c_str(), 0755);
  AppHarness h;
  auto started = std::chrono::steady_clock::now();
  auto r = h.run(lirn_lib::utils::run_pg_ctl(data.path().string(), {"start"},
                                             "Failed to start database: ", 1s));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Failed to start database: pg_ctl timed out after 1 s");
  // The 20 s limit is below the 30 s sleep, which shows the child was not waited out.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);

  // A program that is not there at all did not start.
  fs::remove(pg_ctl);
  auto missing = h.run(lirn_lib::utils::run_pg_ctl(data.path().string(), {"start"},
                                                   "Failed to start database: ", 1s));
  ASSERT_FALSE(missing.ok());
  // A missing program fails to execute instead of timing out.
  EXPECT_EQ(missing.error().message.rfind("Failed to execute command: ", 0), 0u) << missing.error();
}

TEST(RunPgCtl, InitdbTakesAPasswordFileWhosePathHoldsShellCharacters) {
  TempDir data;
  fs::create_directories(data / "postgres-17/17");
  fs::create_directory_symlink(lirn_test::PgCluster::bin_dir(), data / "postgres-17/17/bin");
  // The folder name holds a quote, $( ) and backticks; initdb_options must carry the password file
  // path through pg_ctl's shell literally, using the real binaries linked in above.
  const auto odd = data / "it's a $(dir); `x`";
  fs::create_directory(odd);
  lirn_test::write_file(odd / "pw", "abcdefgh");
  AppHarness h;
  auto r = h.run(lirn_lib::utils::run_pg_ctl(
      data.path().string(),
      {"initdb", "-D", (data / "db").string(), "-o", lirn_lib::utils::initdb_options(odd / "pw")},
      "Failed to initialize database: "));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(fs::exists(data / "db" / "PG_VERSION"));
  // The quote is closed, an escaped ' is added, and the quote is reopened.
  EXPECT_EQ(lirn_lib::utils::shell_quoted("a'b"), R"('a'\''b')");
}

}  // namespace
