// Start-up failures that end the process before any window exists; no display needed.
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace {

TEST(StartUp, MalformedCrashDsnEndsTheProcessWithStatus101) {
  lirn_test::TempDir tmp("lirn-startup");
  auto err = tmp / "stderr.txt";
  std::string cmd = "env -i PATH=/usr/bin:/bin HOME='" + tmp.path().string() +
                    "' XDG_DATA_HOME='" + (tmp / "data").string() + "' XDG_STATE_HOME='" +
                    (tmp / "state").string() + "' LIRN_CRASH_DSN='not a dsn' '" LIRN_BINARY_DIR
                    "/src/lirn' >/dev/null 2>'" + err.string() + "'";
  int status = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 101);
  std::string text = lirn_test::read_file(err);
  EXPECT_EQ(text.rfind("invalid value for DSN", 0), 0u) << text;
  // Nothing was installed: the data directory is made by the initialisation task only.
  EXPECT_FALSE(std::filesystem::exists(tmp / "data/dev.lirn.desktop"));
}

}  // namespace
