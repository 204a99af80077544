// The request grammar, without a database.
#include <gtest/gtest.h>

#include "core/body.hpp"
#include "core/query.hpp"

namespace {

using namespace lirn::gateway;

TEST(GatewayDecoding, PlusIsSpaceAndPercentIsExact) {
  auto decoded = decode_query("t=eq.a%2Bb+%26+c&select=id%2Cname&empty=&flag");
  ASSERT_TRUE(decoded);
  const auto& out = *decoded;
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0], (std::pair<std::string, std::string>{"t", "eq.a+b & c"}));
  EXPECT_EQ(out[1].second, "id,name");
  EXPECT_EQ(out[2].second, "");
  EXPECT_EQ(out[3], (std::pair<std::string, std::string>{"flag", ""}));
  for (std::string_view bad : {"a=%zz", "a=%2", "a=%00", "a=%ff%fe"}) {
    auto e = decode_query(bad);
    ASSERT_FALSE(e) << bad;
    EXPECT_EQ(e.error().code, "PGRST100");
  }
}

TEST(GatewayFilters, OperatorsValuesAndNegation) {
  struct Case { std::string_view text; Op op; bool negate; std::string value; };
  const Case cases[] = {
      {"eq.a.b", Op::eq, false, "a.b"},
      {"neq.", Op::neq, false, ""},
      {"not.gte.5", Op::gte, true, "5"},
      {"like.*a*b", Op::like, false, "%a%b"},
      {"ilike.A*", Op::ilike, false, "A%"},
      {"match.^x", Op::match, false, "^x"},
      {"cs.{\"type\":\"scrape\"}", Op::cs, false, "{\"type\":\"scrape\"}"},
      {"ov.{a,b}", Op::ov, false, "{a,b}"},
      {"isdistinct.1", Op::isdistinct, false, "1"},
  };
  for (auto& c : cases) {
    auto f = parse_filter("col", c.text);
    ASSERT_TRUE(f) << c.text;
    EXPECT_EQ(f->op, c.op) << c.text;
    EXPECT_EQ(f->negate, c.negate) << c.text;
    EXPECT_EQ(f->value, c.value) << c.text;
  }
  auto is = parse_filter("col", "is.NOT_NULL");
  ASSERT_TRUE(is);
  EXPECT_EQ(is->is, IsValue::not_null);
}

TEST(GatewayFilters, RefusalsCarryTheirCodes) {
  struct Case { std::string_view column, text, code; };
  const Case cases[] = {
      {"id", "1", "PGRST100"},         {"id", "foo.1", "PGRST100"},     {"id", "not.1", "PGRST100"},
      {"f", "is.maybe", "PGRST100"},   {"id", "in.1,2", "PGRST100"},    {"id", "in.(\"a\"b)", "PGRST100"},
      {"id", "in.(\"open)", "PGRST100"}, {"d", "fts.word", "PGRST127"}, {"id", "eq(any).{1}", "PGRST127"},
      {"meta->>k", "eq.1", "PGRST127"}, {"", "eq.1", "PGRST100"},
  };
  for (auto& c : cases) {
    auto e = parse_filter(c.column, c.text);
    ASSERT_FALSE(e) << c.column << "=" << c.text;
    EXPECT_EQ(e.error().code, c.code) << c.column << "=" << c.text;
    EXPECT_EQ(e.error().status, 400);
  }
}

TEST(GatewayFilters, InListQuoting) {
  struct Case { std::string_view text; std::vector<std::string> items; };
  const Case cases[] = {
      {"()", {}},
      {"(1,2,3)", {"1", "2", "3"}},
      {R"x(("a,b","c(d)",say "hi","q\"x"))x", {"a,b", "c(d)", "say \"hi\"", "q\"x"}},
      {R"(("back\\slash",x))", {"back\\slash", "x"}},
      {"(a,)", {"a", ""}},
      {"(created,active)", {"created", "active"}},
  };
  for (auto& c : cases) {
    auto out = parse_in_list(c.text);
    ASSERT_TRUE(out) << c.text;
    EXPECT_EQ(*out, c.items) << c.text;
  }
}

TEST(GatewayQuery, SelectOrderPagingAndReservedKeys) {
  auto parsed = parse_query("select=id,label:name,*&order=created_at.desc,name.nullslast,id.asc.nullsfirst"
                            "&limit=20&offset=40&columns=%22a%22,%22b%22&collection_id=eq.x");
  ASSERT_TRUE(parsed);
  const QueryParams& q = *parsed;
  ASSERT_EQ(q.select.size(), 3u);
  EXPECT_EQ(q.select[1].column, "name");
  EXPECT_EQ(q.select[1].alias, "label");
  EXPECT_EQ(q.select[2].column, "*");
  ASSERT_EQ(q.order.size(), 3u);
  EXPECT_TRUE(q.order[0].desc);
  EXPECT_EQ(q.order[1].nulls, OrderTerm::Nulls::last);
  EXPECT_EQ(q.order[2].nulls, OrderTerm::Nulls::first);
  EXPECT_EQ(q.limit, 20);
  EXPECT_EQ(q.offset, 40);
  EXPECT_EQ(*q.columns, (std::vector<std::string>{"a", "b"}));
  ASSERT_EQ(q.filters.size(), 1u);
  EXPECT_EQ(q.filters[0].column, "collection_id");

  struct Bad { std::string_view query, code; };
  const Bad bad[] = {
      {"limit=-1", "PGRST100"},     {"limit=1.5", "PGRST100"},   {"offset=x", "PGRST100"},
      {"limit=+3", "PGRST100"},     {"order=id.up", "PGRST100"}, {"order=id.desc.asc", "PGRST100"},
      {"order=a%22%3B--", "PGRST100"}, {"select=id&select=x", "PGRST100"}, {"select=a::text", "PGRST127"},
      {"select=rel(*)", "PGRST127"}, {"select=x:*", "PGRST100"}, {"or=(a.eq.1)", "PGRST127"},
      {"order=data->x", "PGRST127"}, {"id=1", "PGRST100"},
  };
  for (auto& b : bad) {
    auto e = parse_query(b.query);
    ASSERT_FALSE(e) << b.query;
    EXPECT_EQ(e.error().code, b.code) << b.query;
  }
}

TEST(GatewayHeaders, PreferAcceptAndRange) {
  auto p = parse_prefer({"resolution=merge-duplicates, count=exact", "return=representation,bogus"});
  ASSERT_TRUE(p);
  EXPECT_EQ(p->ret, ReturnPref::representation);
  EXPECT_TRUE(p->count);
  EXPECT_EQ(p->resolution, Resolution::merge_duplicates);
  auto strict = parse_prefer({"handling=strict, bogus"});
  ASSERT_FALSE(strict);
  EXPECT_EQ(strict.error().code, "PGRST122");

  struct A { std::string_view accept; Shape shape; bool ok; };
  const A accepts[] = {
      {"", Shape::array, true},
      {"*/*", Shape::array, true},
      {"application/json", Shape::array, true},
      {"application/*;q=0.8", Shape::array, true},
      {"application/vnd.pgrst.object+json", Shape::object, true},
      {"application/vnd.pgrst.object;nulls=stripped", Shape::object, true},
      {"text/csv", Shape::array, false},
  };
  for (auto& a : accepts) {
    auto s = parse_accept(a.accept);
    EXPECT_EQ(s.has_value(), a.ok) << a.accept;
    if (a.ok) EXPECT_EQ(*s, a.shape) << a.accept;
    else EXPECT_EQ(s.error().status, 406);
  }

  auto r = parse_range("40-59");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->first, 40);
  EXPECT_EQ(r->last, 59);
  EXPECT_FALSE(parse_range("5-")->last);
  EXPECT_FALSE(parse_range("9-3"));
  EXPECT_FALSE(parse_range("-3"));
  EXPECT_FALSE(parse_range("a-b"));
  // Numbers past the largest row are marked, not wrapped or dropped.
  for (std::string_view big : {"99999999999999999999-", "0-99999999999999999999", "items=9223372036854775808-9"}) {
    auto u = parse_range(big);
    ASSERT_TRUE(u) << big;
    EXPECT_TRUE(u->unfit) << big;
  }
  EXPECT_FALSE(parse_range("9223372036854775807-")->unfit);
}

TEST(GatewayBody, OutlineKeepsShapeAndKeysOnly) {
  struct Case { std::string_view text; bool ok; std::string outline; };
  const Case cases[] = {
      {R"({"b":{"deep":[1,2]},"a":"x"})", true, R"({"a":null,"b":null})"},
      // An array's keys merge into one object; the first element that is not an object ends it.
      {R"([{"id":1,"n":{"k":2}},{"label":"y"},[1],3,{"late":1}])", true, R"([{"id":null,"label":null,"n":null},null])"},
      {R"([{},{},{}])", true, "[{}]"},
      {R"([])", true, "[]"},
      {R"("text")", true, R"("text")"},
      {"7", true, "7"},
      {R"({"a":1}{"b":2})", false, "null"},
      {R"({"a":)", false, "null"},
      {"", false, "null"},
      {"{\"a\":\"\xff\"}", false, "null"},  // not UTF-8
  };
  for (auto& c : cases) {
    nlohmann::json out;
    EXPECT_EQ(body_outline(c.text, out), c.ok) << c.text;
    EXPECT_EQ(out.dump(), c.outline) << c.text;
  }
}

// "2 rows: id=1 label=0", with ", not all objects" when some element is not one; "" for none.
std::string tally_text(const std::optional<KeyTally>& t) {
  if (!t) return "";
  std::string out = std::to_string(t->rows) + (t->objects_only ? " rows:" : " rows, not all objects:");
  for (auto& [key, carried] : t->keys) out += " " + key + "=" + std::to_string(carried);
  return out;
}

TEST(GatewayBody, OutlineCountsKeysOnlyWhereDefaultsFillThem) {
  // Filling defaults row by row needs how many elements carry each written column (the
  // union's, or the named ones), and only when some element lacks one.
  const std::vector<std::string> id_label{"id", "label"};
  struct Case { std::string_view text; OutlineFor use; std::string outline, tally; };
  const Case cases[] = {
      {R"([{"id":1},{"label":"y"}])", {true, nullptr}, R"([{"id":null,"label":null}])", "2 rows: id=1 label=1"},
      {R"([{"id":1},{"label":"y"}])", {false, nullptr}, R"([{"id":null,"label":null}])", ""},
      {R"([{"id":1,"label":2,"id":3},{"label":"y","id":1}])", {true, nullptr}, R"([{"id":null,"label":null}])", ""},
      {R"([{},{}])", {true, nullptr}, "[{}]", ""},
      {R"({"id":1})", {true, &id_label}, R"({"id":null})", ""},
      {R"([{"id":1,"x":2},{"id":2,"x":3}])", {true, &id_label}, R"([{"id":null,"x":null}])", "2 rows: id=2 label=0"},
      {R"([{"id":1,"label":2,"x":0},{"label":"y","id":1}])", {true, &id_label}, R"([{"id":null,"label":null,"x":null}])", ""},
      {R"([{"id":1},7])", {true, nullptr}, R"([{"id":null},null])", "2 rows, not all objects: id=1"},
      // Named columns are counted past an element that is not an object; a key twice, once.
      {R"([7,{"label":"y","label":"z"},{}])", {true, &id_label}, "[null]", "3 rows, not all objects: id=0 label=1"},
      // The keys in the order the elements bring them, each element's new ones sorted.
      {R"([{"zz":1,"b":1},{"aa":1,"b":2,"c":0},{}])", {true, nullptr}, R"([{"aa":null,"b":null,"c":null,"zz":null}])",
       "3 rows: b=2 zz=1 aa=1 c=1"},
  };
  for (auto& c : cases) {
    nlohmann::json out;
    std::optional<KeyTally> tally;
    ASSERT_TRUE(body_outline(c.text, out, c.use, &tally)) << c.text;
    EXPECT_EQ(out.dump(), c.outline) << c.text;
    EXPECT_EQ(tally_text(tally), c.tally) << c.text;
  }
}

TEST(GatewayBody, OutlineStaysSmallForAnyShape) {
  // Many rows cost one object, and many keys no more than a table could have columns, except
  // the ones named: a few megabytes of body must not become a tree ten times their size.
  std::string rows = "[";
  for (int i = 0; i < 200000; ++i) rows += "{},";
  rows += "{}]";
  nlohmann::json out;
  ASSERT_TRUE(body_outline(rows, out));
  EXPECT_EQ(out.dump(), "[{}]");
  // Filling defaults into them costs a count per key, not an entry per element.
  std::optional<KeyTally> tally;
  ASSERT_TRUE(body_outline(R"([{"id":1},)" + rows.substr(1), out, {true, nullptr}, &tally));
  EXPECT_EQ(out.dump(), R"([{"id":null}])");
  EXPECT_EQ(tally_text(tally), "200002 rows: id=1");

  std::string keys = "{";
  for (int i = 0; i < 100000; ++i) keys += "\"k" + std::to_string(i) + "\":0,";
  keys += "\"label\":1}";
  const std::vector<std::string> named{"label"};
  ASSERT_TRUE(body_outline(keys, out, {true, &named}));
  EXPECT_EQ(out.size(), kOutlineKeys + 1);
  EXPECT_TRUE(out.contains("label"));
  ASSERT_TRUE(body_outline("[" + keys + "," + keys + "]", out, {true, nullptr}));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].size(), kOutlineKeys);
}

}  // namespace
