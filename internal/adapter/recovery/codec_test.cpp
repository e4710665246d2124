/*
 * Tests the journal's text codec: how numbers are formatted on both sides of the exponent
 * thresholds, which strings must be quoted, and the block layout. It also checks the empty case.
 * The round-trip tests write a tree with EncodeYAML, parse it with yaml-cpp's YAML::Load and
 * rebuild it with NodeToJSON. The result must equal the original tree, so the writer's quoting and
 * indentation are checked against a real YAML parser.
 */
#include "internal/adapter/recovery/codec.h"

#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

namespace corvane::adapter::recovery {
namespace {

TEST(Codec, NumbersTakeTheShortestForm) {
  struct Case {
    double in;
    const char* out;
  } cases[] = {{1500, "1500"},         {1e6, "1e+06"},     {16777215, "1.6777215e+07"}, {999999, "999999"},
               {0.5, "0.5"},           {0.0001, "0.0001"}, {0.00001, "1e-05"},          {-42, "-42"},
               {4294967295, "4.294967295e+09"}, {0, "0"}};
  for (const auto& c : cases) EXPECT_EQ(FormatNumber(c.in), c.out) << c.in;
}

TEST(Codec, StringsThatReadAsOtherScalarsAreQuoted) {
  // The list includes YAML 1.1 words such as "yes" and "off", hex "0x1f" and ".inf". Any of these
  // written plain would read back as a boolean or a number rather than a string.
  for (const char* s : {"1500", "1e+06", "true", "False", "null", "~", "", "yes", "off", "0x1f", "-3", ".5", ".inf"}) {
    EXPECT_TRUE(LooksLikeOtherScalar(s)) << s;
  }
  // Near misses: a dotted address, "0a" and "truee" can stay unquoted.
  for (const char* s : {"eth0", "10.0.0.1", "1.2.3", "a b", "0a", "truee"}) EXPECT_FALSE(LooksLikeOtherScalar(s)) << s;
}

TEST(Codec, TreeRoundTripsThroughTheText) {
  auto tree = nlohmann::json::parse(R"({"networks":{"l2":{"create":[
      {"id":"n1","mtu":16777215,"vlans":[1500,1000000],"externalUuid":"1500","name":"true","ratio":0.25,
       "nested":{"flag":false,"empty":""}}]}}})");
  std::string text = EncodeYAML(tree);
  EXPECT_NE(text.find("1.6777215e+07"), std::string::npos) << text;
  EXPECT_NE(text.find("1e+06"), std::string::npos) << text;
  EXPECT_NE(text.find("\"1500\""), std::string::npos) << text;
  auto back = NodeToJSON(YAML::Load(text));
  EXPECT_EQ(back, tree) << text;
  // The mtu is written as 1.6777215e+07 but must come back as an unsigned integer, not a double,
  // so that a 32-bit field can take it.
  EXPECT_TRUE(back["networks"]["l2"]["create"][0]["mtu"].is_number_unsigned());
}

TEST(Codec, AwkwardStringsReadBackUnchanged) {
  auto tree = nlohmann::json::object();
  const char* strings[] = {"a: b", "#x", "x #y", " lead", "trail ", "a\nb", "tab\there", "quote\"s", "back\\slash",
                           "- dash", "[list]", "{map}", "key:", "*ref", "&anchor", "!tag", "|", ">", "%", "@", "`",
                           "caf\u00e9", "\x01ctl", "'single'", "?", "-", ":", "a,b", "x: y: z"};
  int i = 0;
  for (const char* s : strings) tree["k" + std::to_string(i++)] = s;
  tree["a: key"] = "v";
  // The sequence mixes a nested array, an empty object, an empty array and a null, which checks
  // the flow forms of empty collections inside a block list.
  tree["list"] = {nlohmann::json::array({1, 2}), nlohmann::json::object(), nlohmann::json::array(), nullptr, "x"};
  tree["obj"] = {{"inner", {{"deep", {1, {{"z", 1}, {"y", {2, 3}}}}}}}};
  std::string text = EncodeYAML(tree);
  EXPECT_EQ(NodeToJSON(YAML::Load(text)), tree) << text;
}

TEST(Codec, BlockLayout) {
  auto tree = nlohmann::json::parse(R"({"networks":{"l2":{"create":[{"id":"n1","vlans":[1500],"qos":{"rate":1}}]}}})");
  // Keys are sorted (qos comes before vlans), and each level is indented 4 more spaces. The
  // mapping of a list item continues two columns past its "- ".
  EXPECT_EQ(EncodeYAML(tree),
            "networks:\n"
            "    l2:\n"
            "        create:\n"
            "            - id: n1\n"
            "              qos:\n"
            "                  rate: 1\n"
            "              vlans:\n"
            "                  - 1500\n");
}

TEST(Codec, AnEmptyTreeIsAnEmptyText) { EXPECT_EQ(EncodeYAML(nlohmann::json::object()), ""); }

}  // namespace
}  // namespace corvane::adapter::recovery
