/*
 * Exercises the JSON record reader through the plugin manifest. read_plugin_metadata parses text
 * into PluginMetadata, with its nested LirnConfig, permission list and default collection, and
 * to_json writes it back. read_default_collection reads from an already parsed Json value. A
 * failure carries one message, and for text input the line and column where reading stopped.
 * Further tests cover float formatting, strict text syntax, and the kMaxDepth nesting bound shared
 * by records and by whole values parsed with nlohmann's parser.
 */
#include <string>

#include <gtest/gtest.h>

#include "platform/json_record/record.hpp"
#include "plugins/manifest.hpp"

namespace {

using lirn_lib::plugins::DefaultCollectionConfig;
using lirn_lib::plugins::Json;
using lirn_lib::plugins::LirnConfig;
using lirn_lib::plugins::PluginMetadata;
using lirn_lib::plugins::read_default_collection;
using lirn_lib::plugins::read_plugin_metadata;
namespace jr = lirn::platform::json_record;

// One expected failure: a label printed if the check fails, the input text and the exact error
// message.
struct ErrorCase {
  const char* what;
  std::string text;
  std::string error;
};

// Wrong scalars are echoed in the message in the forms format_float gives: -0 appears as -0.0 and
// 1e20 keeps its exponent. An eight-field array that goes on has its ninth element reported as
// trailing characters.
TEST(RecordReader, ManifestErrorsNameTheFaultAndWhereReadingStopped) {
  const ErrorCase cases[] = {
      {"no version", R"({"name": "x"})", "missing field `version` at line 1 column 13"},
      {"no version, multi-line", "{\n  \"name\": \"x\"\n}", "missing field `version` at line 3 column 1"},
      {"block without type, with plugin_type",
       R"({"version":"1","lirn":{"name":"n","plugin_type":"t"}})",
       "missing field `type` at line 1 column 52"},
      {"block permissions null", R"({"version":"1","lirn":{"name":"n","type":"t","permissions":null}})",
       "invalid type: null, expected a sequence at line 1 column 63"},
      {"top-level permissions as ids", R"({"version":"1","permissions":["create-item"]})",
       "invalid type: string \"create-item\", expected struct PermissionInfo at line 1 column 43"},
      {"name twice", R"({"name":"a","name":"b","version":"1"})", "duplicate field `name` at line 1 column 18"},
      {"array of two", R"(["n","1"])",
       "invalid length 3, expected struct PluginMetadata with 8 elements at line 1 column 9"},
      {"empty array", "[]", "invalid length 1, expected struct PluginMetadata with 8 elements at line 1 column 2"},
      {"array of nine", R"(["n","1",null,null,null,null,null,"u","extra"])",
       "trailing characters at line 1 column 39"},
      {"block as short array", R"({"version":"1","lirn":["n",null]})",
       "invalid length 3, expected struct LirnConfig with 10 elements at line 1 column 32"},
      {"nested input without name", R"({"version":"1","lirn":{"name":"n","type":"t","inputs":[{"id":"a"}]}})",
       "missing field `name` at line 1 column 65"},
      {"integer", "5", "invalid type: integer `5`, expected struct PluginMetadata at line 1 column 1"},
      {"negative integer", " -12", "invalid type: integer `-12`, expected struct PluginMetadata at line 1 column 4"},
      {"float", "1.5", "invalid type: floating point `1.5`, expected struct PluginMetadata at line 1 column 3"},
      {"negative zero", "-0", "invalid type: floating point `-0.0`, expected struct PluginMetadata at line 1 column 2"},
      {"large float", "1e20", "invalid type: floating point `1e20`, expected struct PluginMetadata at line 1 column 4"},
      {"string", R"("x\ty")", "invalid type: string \"x\\ty\", expected struct PluginMetadata at line 1 column 6"},
      {"null", "null", "invalid type: null, expected struct PluginMetadata at line 1 column 4"},
      {"boolean", "true", "invalid type: boolean `true`, expected struct PluginMetadata at line 1 column 4"},
      {"version a number", R"({"version": 5})", "invalid type: integer `5`, expected a string at line 1 column 13"},
      {"version a map", R"({"version": {}})", "invalid type: map, expected a string at line 1 column 12"},
      {"version a sequence", R"({"version": [1]})", "invalid type: sequence, expected a string at line 1 column 12"},
      {"name null (not optional)", R"({"name": null, "version": "1"})",
       "invalid type: null, expected a string at line 1 column 13"},
      {"trailing text", R"({"version":"1"} x)", "trailing characters at line 1 column 17"},
      {"empty text", "", "EOF while parsing a value at line 1 column 0"},
      {"unterminated", R"({"version":"1")", "EOF while parsing an object at line 1 column 14"},
      {"bad skipped value", R"({"x": [1, 2,], "version":"1"})", "trailing comma at line 1 column 13"},
      {"depth bomb in a skipped key", "{\"x\":" + std::string(200, '[') + std::string(200, ']') + "}",
       "recursion limit exceeded at line 1 column 132"},
  };
  for (const auto& c : cases) {
    auto r = read_plugin_metadata(c.text);
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.error(), c.error) << c.what;
  }
}

// Absent keys take defaults: with only version given, name and url are empty strings and every
// optional part is empty.
TEST(RecordReader, ManifestDefaultsAndSkippedKeys) {
  auto only_version = read_plugin_metadata(R"({"version": "1.0"})");
  ASSERT_TRUE(only_version.ok()) << only_version.error();
  EXPECT_EQ(*only_version, (PluginMetadata{"", "1.0", {}, {}, {}, {}, {}, ""}));

  // An explicit null counts as absent for optional fields, and to_json writes the absent block
  // back as null.
  auto lirn_null = read_plugin_metadata(R"({"version": "1", "lirn": null, "description": null})");
  ASSERT_TRUE(lirn_null.ok()) << lirn_null.error();
  EXPECT_FALSE(lirn_null->lirn);
  EXPECT_EQ(lirn_lib::plugins::to_json(*lirn_null)["lirn"], nullptr);

  // Unknown keys, repeated or not, are skipped whatever they hold.
  auto skipped = read_plugin_metadata(
      R"({"x": 1, "x": [1, {"y": null}], "version": "2", "lirn": {"name": "n", "type": "t",
          "allow_net": ["h"], "plugin_type": 3, "default_collection": {}}})");
  ASSERT_TRUE(skipped.ok()) << skipped.error();
  ASSERT_TRUE(skipped->lirn);
  EXPECT_EQ(skipped->lirn->plugin_type, "t");
  // allow_net, plugin_type and default_collection are not keys of the block, so they are skipped
  // like any unknown key, even plugin_type holding a number; the plugin_type field is filled from
  // type.
  EXPECT_FALSE(skipped->lirn->allow_net);
  EXPECT_FALSE(skipped->lirn->default_collection);
  EXPECT_TRUE(skipped->lirn->permissions.empty());

  // Escapes decode in keys and values.
  auto escaped = read_plugin_metadata(R"({"\u0076ersion": "\u00e9\ud83d\ude00"})");
  // Escapes decode in key names too, so the escaped spelling still matches version. The surrogate
  // pair yields one character, giving two characters in six UTF-8 bytes.
  ASSERT_TRUE(escaped.ok()) << escaped.error();
  EXPECT_EQ(escaped->version, "\xC3\xA9\xF0\x9F\x98\x80");

  // In the array form fields go by position, and seven elements are accepted with the eighth, url,
  // left empty. The sixth element is the list of permission objects. The block is itself an array
  // whose third element is its permission id list and whose fourth is its type.
  auto seven = read_plugin_metadata(R"(["n", "1", "d", "a", "index.ts", [{"id": "i", "description": "d"}],
      ["b", null, ["create-item"], "t"]])");
  ASSERT_TRUE(seven.ok()) << seven.error();
  EXPECT_EQ(seven->url, "");
  EXPECT_EQ(seven->author, "a");
  ASSERT_TRUE(seven->lirn);
  EXPECT_EQ(seven->lirn->permissions, std::vector<std::string>{"create-item"});
  EXPECT_EQ(seven->lirn->plugin_type, "t");
  ASSERT_TRUE(seven->permissions);
  EXPECT_EQ(seven->permissions->at(0).id, "i");
}

// to_json writes every LirnConfig field, absent ones as null and permissions as an empty list,
// under the keys defaultCollection and allow-net. PluginMetadata leaves permissions out when
// absent but writes description as null.
TEST(RecordReader, ManifestIsWrittenBackWithItsRules) {
  auto block = read_plugin_metadata(R"({"version": "1", "lirn": {"name": "n", "type": "t"}})");
  ASSERT_TRUE(block.ok()) << block.error();
  Json lirn = lirn_lib::plugins::to_json(*block->lirn);
  EXPECT_EQ(lirn, Json::parse(R"({"name": "n", "type": "t", "permissions": [], "description": null,
      "inputs": null, "env": null, "store": null, "defaultCollection": null, "filter": null,
      "allow-net": null})"));

  Json meta = lirn_lib::plugins::to_json(*block);
  EXPECT_FALSE(meta.contains("permissions"));
  EXPECT_EQ(meta["description"], nullptr);
  EXPECT_EQ(meta["lirn"], lirn);

  PluginMetadata with;
  with.version = "1";
  // Triple braces build an optional holding a list with one permission whose id is a and whose
  // description is b.
  with.permissions = {{{"a", "b"}}};
  with.lirn = LirnConfig{};
  with.lirn->default_collection = DefaultCollectionConfig{{}, "c", "red"};
  Json written = lirn_lib::plugins::to_json(with);
  EXPECT_EQ(written["permissions"], Json::parse(R"([{"id": "a", "description": "b"}])"));
  EXPECT_EQ(written["lirn"]["defaultCollection"], Json::parse(R"({"id": null, "name": "c", "color": "red"})"));
  // What is written reads back to the same record.
  auto again = lirn_lib::plugins::read_plugin_metadata(written.dump());
  // Reading the dumped text back gives a record equal to the one written, so each written key name
  // is one the reader accepts.
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(*again, with);

  std::string debug = lirn_lib::plugins::debug_string(*block);
  EXPECT_NE(debug.find("PluginMetadata { name: \"\", version: \"1\", description: None"), std::string::npos) << debug;
  EXPECT_NE(debug.find("lirn: Some(LirnConfig { name: \"n\""), std::string::npos) << debug;
}

// Messages here have no position, because the reader works on a parsed value. An object may carry
// unknown keys and may leave id out. A three-element array reads in the order id, name, color,
// while two or four elements fail.
TEST(RecordReader, DefaultCollectionFromParsedValues) {
  struct Case {
    const char* value;
    std::string error;  // empty: reads as {no id, "c", "red"}
  };
  const Case cases[] = {
      {R"({"name": "c", "color": "red"})", ""},
      {R"({"name": "c", "color": "red", "other": [1]})", ""},
      {R"([null, "c", "red"])", ""},
      {R"(["c", "red"])", "invalid length 2, expected struct DefaultCollectionConfig with 3 elements"},
      {R"(["a", "b", "c", "d"])", "invalid length 4, expected fewer elements in array"},
      {"null", "invalid type: null, expected struct DefaultCollectionConfig"},
      {R"("c")", "invalid type: string \"c\", expected struct DefaultCollectionConfig"},
      // Found by fuzzing: input text that looks like a position stays part of the value.
      {R"("<t at line 1 column 2")",
       "invalid type: string \"<t at line 1 column 2\", expected struct DefaultCollectionConfig"},
      {"7", "invalid type: integer `7`, expected struct DefaultCollectionConfig"},
      {"-7", "invalid type: integer `-7`, expected struct DefaultCollectionConfig"},
      {"0.25", "invalid type: floating point `0.25`, expected struct DefaultCollectionConfig"},
      {"false", "invalid type: boolean `false`, expected struct DefaultCollectionConfig"},
      {R"({"color": "red"})", "missing field `name`"},
      {R"({"name": 1, "color": "red"})", "invalid type: integer `1`, expected a string"},
      {R"({"id": [], "name": "c", "color": "red"})", "invalid type: sequence, expected a string"},
  };
  for (const auto& c : cases) {
    auto r = read_default_collection(Json::parse(c.value));
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok()) << c.value << ": " << r.error();
      EXPECT_EQ(*r, (DefaultCollectionConfig{{}, "c", "red"})) << c.value;
    } else {
      ASSERT_FALSE(r.ok()) << c.value;
      EXPECT_EQ(r.error(), c.error) << c.value;
    }
  }
  auto with_id = read_default_collection(Json::parse(R"({"id": "x", "name": "c", "color": "red"})"));
  ASSERT_TRUE(with_id.ok());
  EXPECT_EQ(with_id->id, "x");
}

// Whole numbers keep a trailing .0 and negative zero keeps its sign. 1e15 is spelled out, while
// 1e20 and 123e20 use exponents, and 0.1 + 0.2 needs all seventeen digits.
TEST(RecordReader, FloatsUseTheShortestForm) {
  const std::pair<double, const char*> cases[] = {
      {1.5, "1.5"},         {1.0, "1.0"},         {1e20, "1e20"},       {123e20, "1.23e22"},
      {1e15, "1000000000000000.0"}, {0.001, "0.001"}, {1e-7, "1e-7"},   {-2.5e-10, "-2.5e-10"},
      {0.1 + 0.2, "0.30000000000000004"}, {-0.0, "-0.0"},
  };
  for (const auto& [v, text] : cases) EXPECT_EQ(jr::format_float(v), text);
}

TEST(RecordReader, TextSyntaxIsChecked) {
  // Inputs a lenient parser would take; each must fail without a crash and with a position.
  const std::string bad[] = {
      R"({"version": "1",})",     R"({"version": '1'})",    R"({"version": "1" "name": ""})",
      R"({"version": "\x"})",     "{\"version\": \"\x01\"}", "{\"version\": \"\xC3\x28\"}",
      R"({"version": "\ud800"})", R"({"version": "\udc00x"})", R"({"version": 01})",
      R"({"x": 1e999, "version": "1"})", R"({"x": -, "version": "1"})", R"({version: "1"})",
      R"({"x": nul, "version": "1"})", std::string("{\"version\": \"1\"}\0", 17),
  };
  // The inputs are a trailing comma, single quotes, a missing comma, a bad escape, a raw control
  // byte, bytes that are not valid UTF-8, unpaired surrogates, a leading zero, a number too large
  // for a double, a lone minus, an unquoted key, a misspelt literal, and a NUL after a valid
  // record. The NUL is kept by giving the string length 17: sixteen characters plus the NUL.
  for (const auto& text : bad) {
    auto r = read_plugin_metadata(text);
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_NE(r.error().message.find(" at line 1 column "), std::string::npos) << r.error();
  }
}

// Values kept whole are parsed by nlohmann's parser, bounded where the record reader is: a
// deeper value would overflow the stack of whatever walks it later (its serialiser).
TEST(RecordReader, WholeValuesNestAsDeeplyAsRecordsDo) {
  // nested(3, '[', ']') gives [[[]]], and objects(2) gives {"k":{"k":1}}, one level per object.
  auto nested = [](int levels, char open, char close) {
    return std::string(static_cast<std::size_t>(levels), open) + std::string(static_cast<std::size_t>(levels), close);
  };
  auto objects = [](int levels) {
    std::string s;
    for (int i = 0; i < levels; ++i) s += R"({"k":)";
    return s + "1" + std::string(static_cast<std::size_t>(levels), '}');
  };
  // kMaxDepth - 1 levels is accepted by both read_text and parse_json, and the parsed value dumps
  // back to the same text.
  const std::string deepest = nested(jr::kMaxDepth - 1, '[', ']');
  ASSERT_TRUE(jr::read_text(jr::any(), deepest).ok());
  auto parsed = jr::parse_json(deepest);
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  EXPECT_EQ(parsed->dump(), deepest);
  EXPECT_TRUE(jr::parse_json(objects(jr::kMaxDepth - 1)).ok());

  const std::string limit = "recursion limit exceeded: more than 127 nested arrays or objects";
  // Each input is one level or more past the limit. The array wrapping objects shows that arrays
  // and objects count toward one depth. The 200 000-level input must be refused with the same
  // message rather than exhausting the stack.
  for (const std::string& text : {nested(jr::kMaxDepth, '[', ']'), objects(jr::kMaxDepth),
                                  "[" + objects(jr::kMaxDepth - 1) + "]", nested(200'000, '[', ']')}) {
    EXPECT_FALSE(jr::read_text(jr::any(), text).ok()) << text.size();
    auto r = jr::parse_json(text);
    ASSERT_FALSE(r.ok()) << text.size();
    EXPECT_EQ(r.error(), limit);
  }
  // Other failures are the parser's texts, never an exception.
  for (const char* text : {"{oops", "1e999", ""}) {
    // Errors other than depth come back as nlohmann's exception texts for malformed syntax, an
    // out-of-range number and empty input.
    auto r = jr::parse_json(text);
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_EQ(r.error().message.rfind("[json.exception.", 0), 0u) << r.error();
  }
}

}  // namespace
