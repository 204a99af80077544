// Passwords kept out of connection texts and logs.

#include <gtest/gtest.h>

#include "db_test.hpp"
#include "platform/db/conninfo.hpp"
#include "platform/log.hpp"
#include "support/log_capture.hpp"

namespace lirn_test {
namespace {

using namespace std::chrono_literals;

TEST(ConninfoTest, PasswordsAreCutFromEveryForm) {
  const std::pair<const char*, const char*> cases[] = {
      {"postgres://postgres:secretpw@127.0.0.1:6543/lirn",
       "postgres://postgres:********@127.0.0.1:6543/lirn"},
      {"postgresql://u:p%40ss@host/db?sslmode=disable&password=other",
       "postgresql://u:********@host/db?sslmode=disable&password=********"},
      {"postgres://u@host/db?password=x", "postgres://u@host/db?password=********"},
      {"postgres://host/db", "postgres://host/db"},
      {"host=127.0.0.1 password=secret dbname=lirn", "host=127.0.0.1 password=******** dbname=lirn"},
      {"password = 'it\\'s me' user=x", "password = ******** user=x"},
      {"user=x", "user=x"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(pdb::redact_conninfo(in), out) << in;
}

TEST_F(PoolTest, OpeningAPoolLogsNoPassword) {
  lirn_test::LogCapture log;
  auto p = run(pdb::Pool::open(rt(), db().uri()));
  ASSERT_TRUE(p.ok());
  auto bad = run(pdb::Pool::open(rt(), "postgres://postgres:wrongpassword@127.0.0.1:" +
                                             std::to_string(db().cluster().port()) + "/" + db().name()));
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().message.find("password authentication failed for user \"postgres\""),
            std::string::npos)
      << bad.error();
  EXPECT_EQ(bad.error().message.find("wrongpassword"), std::string::npos);
  const auto logged = log.messages();
  ASSERT_FALSE(logged.empty());
  for (const auto& line : logged) {
    EXPECT_EQ(line.find(db().password()), std::string::npos) << line;
    EXPECT_EQ(line.find("wrongpassword"), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace lirn_test
