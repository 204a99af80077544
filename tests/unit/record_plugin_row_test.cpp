/*
 * Checks read_plugin, which turns a database row of named, typed, possibly NULL text columns into
 * a plugin record. Columns are found by name, so their order and any extra columns do not matter.
 * A NULL type leaves the type absent, and to_json writes that as null. Each failing case changes
 * one copy of the base row and expects one exact message naming the column.
 */
#include <functional>

#include <gtest/gtest.h>

#include "commands/plugin_row.hpp"

namespace {

using lirn_lib::commands::kJsonbOid;
using lirn_lib::commands::kTextOid;
using lirn_lib::commands::kUuidOid;
using lirn_lib::commands::read_plugin;
using lirn_lib::commands::RowColumn;

const char* kId = "0b3c4a8e-1d2f-4c5b-9a6e-7f8091a2b3c4";

std::vector<RowColumn> row() {
  return {{"id", kUuidOid, kId},
          {"name", kTextOid, "n"},
          {"entry_file", kTextOid, "index.ts"},
          {"type", kTextOid, "enhance"},
          {"meta", kJsonbOid, R"({"url": "u"})"}};
}

TEST(PluginRow, ReadsByColumnNameWithTypesChecked) {
  auto shuffled = row();
  // Swapping id and meta and appending an unrelated column shows that lookup goes by column name,
  // not position.
  std::swap(shuffled[0], shuffled[4]);
  shuffled.push_back({"created_at", 1184, "2024-01-01"});
  auto p = read_plugin(shuffled);
  ASSERT_TRUE(p.ok()) << p.error();
  EXPECT_EQ(p->id, kId);
  EXPECT_EQ(p->type, "enhance");
  EXPECT_EQ(p->meta, nlohmann::json::parse(R"({"url": "u"})"));
  EXPECT_EQ(lirn_lib::commands::to_json(*p)["type"], "enhance");

  auto null_type = row();
  // Index 3 is the type column in the base row.
  null_type[3].text.reset();
  auto untyped = read_plugin(null_type);
  ASSERT_TRUE(untyped.ok()) << untyped.error();
  EXPECT_FALSE(untyped->type);
  EXPECT_EQ(lirn_lib::commands::to_json(*untyped)["type"], nullptr);

  struct Case {
    const char* what;
    std::function<void(std::vector<RowColumn>&)> change;
    std::string error;
  };
  // In the no meta column case, pop_back removes meta because meta is the last column of the base
  // row.
  const Case cases[] = {
      {"NULL meta", [](auto& r) { r[4].text.reset(); }, "unexpected NULL in column \"meta\""},
      {"NULL name", [](auto& r) { r[1].text.reset(); }, "unexpected NULL in column \"name\""},
      {"no meta column", [](auto& r) { r.pop_back(); }, "column \"meta\" not found in the row"},
      {"id as text", [](auto& r) { r[0].type_oid = kTextOid; },
       "cannot read column \"id\" of type text (oid 25) as uuid"},
      {"meta as text", [](auto& r) { r[4].type_oid = kTextOid; },
       "cannot read column \"meta\" of type text (oid 25) as json or jsonb"},
  };
  for (const auto& c : cases) {
    // Every case starts from a fresh base row, so only its own change is in effect.
    auto r = row();
    c.change(r);
    auto read = read_plugin(r);
    ASSERT_FALSE(read.ok()) << c.what;
    EXPECT_EQ(read.error(), c.error) << c.what;
  }
}

}  // namespace
