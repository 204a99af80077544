#include <gtest/gtest.h>

#include "support/db_app.hpp"

namespace {
namespace db = lirn::platform::db;

TEST(DbParams, ANulByteIsRefusedNotCutShort) {
  lirn_test::DbApp app;
  std::vector<db::Param> params{db::text(std::string("a\0b", 3))};
  auto r = app.run(app.pool().execute("SELECT $1::text", std::move(params)));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "invalid byte sequence for encoding \"UTF8\": 0x00");
  std::vector<db::Param> fine{db::text("ab")};
  auto ok = app.run(app.pool().execute("SELECT $1::text", std::move(fine)));
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(ok->text(0, 0), "ab");
}

}  // namespace
