// The text answers travel as: sorted generic maps, records in their field order.
#include <gtest/gtest.h>

#include "commands/answer_text.hpp"
#include "plugins/manifest.hpp"

namespace {
using lirn_lib::commands::answer_text;
using lirn_lib::commands::Json;

TEST(AnswerText, RecordsKeepTheirFieldOrderAndMapsAreSorted) {
  Json status{{"total_items", 3}, {"vectorized_items", 1}, {"pending_items", 2},
              {"completion_percentage", 100.0 / 3.0}};
  EXPECT_EQ(answer_text(status),
            R"({"total_items":3,"vectorized_items":1,"pending_items":2,"completion_percentage":33.333333333333336})");

  // A generic map is sorted, also inside a record, and so is everything inside the map, even
  // an object whose keys are those of a record.
  Json row{{"id", "p"}, {"name", "n"}, {"entry_file", "index.ts"}, {"type", nullptr},
           {"meta", {{"zeta", 1}, {"alpha", {{"id", "c"}, {"name", "Inbox"}, {"color", "#fff"}}}}}};
  EXPECT_EQ(answer_text(Json::array({row})),
            R"([{"id":"p","name":"n","entry_file":"index.ts","type":null,)"
            R"("meta":{"alpha":{"color":"#fff","id":"c","name":"Inbox"},"zeta":1}}])");
  // Search hits are maps: a user's meta with a record's keys is sorted like any other.
  Json hit{{"content", "x"}, {"content_highlighted", "x"}, {"id", "i"}, {"score", 0.5},
           {"meta", {{"total_items", 1}, {"vectorized_items", 2}, {"pending_items", 3},
                     {"completion_percentage", 4}}}};
  EXPECT_EQ(answer_text(Json::array({hit})),
            R"([{"content":"x","content_highlighted":"x","id":"i",)"
            R"("meta":{"completion_percentage":4,"pending_items":3,"total_items":1,"vectorized_items":2},)"
            R"("score":0.5}])");
  // A plugin row's manifest keeps the order of its records all the way down.
  Json manifest{{"name", "n"}, {"version", "1"}, {"description", nullptr}, {"author", nullptr},
                {"main", nullptr}, {"url", "u"},
                {"lirn", {{"name", "n"}, {"description", nullptr}, {"permissions", Json::array()},
                          {"type", "enhance"}, {"inputs", Json::array()}, {"env", Json::array()},
                          {"store", {{"icon", "i"}, {"bg", "b"}, {"tagline", "t"}}},
                          {"defaultCollection", nullptr}, {"filter", nullptr},
                          {"allow-net", Json::array()}}}};
  row["meta"] = manifest;
  EXPECT_NE(answer_text(row).find(R"("store":{"icon":"i","bg":"b","tagline":"t"})"),
            std::string::npos)
      << answer_text(row);

  // One key more or less than a record is a map.
  EXPECT_EQ(answer_text(Json{{"total_items", 1}, {"pending_items", 0}}),
            R"({"pending_items":0,"total_items":1})");
  EXPECT_EQ(answer_text(Json{{"b", "\xff"}, {"a", Json::array()}}), "{\"a\":[],\"b\":\"\xEF\xBF\xBD\"}");
}

TEST(AnswerText, PluginMetadataWithAndWithoutPermissions) {
  lirn_lib::plugins::PluginMetadata m;
  m.name = "n";
  m.version = "1";
  m.url = "u";
  EXPECT_EQ(answer_text(to_json(m)),
            R"({"name":"n","version":"1","description":null,"author":null,"main":null,"lirn":null,"url":"u"})");
  m.permissions = std::vector<lirn_lib::plugins::PermissionInfo>{{"net", "Reach the web"}};
  EXPECT_NE(answer_text(to_json(m))
                .find(R"("main":null,"permissions":[{"id":"net","description":"Reach the web"}],"lirn":null)"),
            std::string::npos)
      << answer_text(to_json(m));
}

}  // namespace
