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

  // A generic map is sorted, also inside a record; a record nested in a map keeps its order.
  Json row{{"id", "p"}, {"name", "n"}, {"entry_file", "index.ts"}, {"type", nullptr},
           {"meta", {{"zeta", 1}, {"alpha", {{"id", "c"}, {"name", "Inbox"}, {"color", "#fff"}}}}}};
  EXPECT_EQ(answer_text(Json::array({row})),
            R"([{"id":"p","name":"n","entry_file":"index.ts","type":null,)"
            R"("meta":{"alpha":{"id":"c","name":"Inbox","color":"#fff"},"zeta":1}}])");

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
