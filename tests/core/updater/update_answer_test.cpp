/*
 * Checks how parse_update_answer turns answer text into an UpdateResult. It covers which
 * has_update values count as yes, that each field in an object "data" hides the top-level one, and
 * the defaults for an empty object. It also covers the rule that a current_version newer than the
 * running 1.1.9 forces has_update on, and that any text that is not a JSON object throws
 * UpdateError.
 */
#include "app/core/updater/update_answer.h"

#include <gtest/gtest.h>

namespace tessaly {
namespace {

UpdateResult parse(const char* json) {
  // The literal is read as UTF-8, so each case can be written as a plain C string.
  return parse_update_answer(QString::fromUtf8(json));
}

TEST(UpdateAnswer, HasUpdateTruthTable) {
  // Texts count case-insensitively only as "true", "yes" or "1", with no padding. Numbers count
  // unless 0, arrays and objects count unless empty, and null never counts.
  const std::pair<const char*, bool> cases[] = {
      {R"("TRUE")", true}, {R"("Yes")", true},    {R"("1")", true},      {"true", true},
      {"1", true},         {"[0]", true},         {R"({"a": 1})", true}, {R"("on")", false},
      {R"("y")", false},   {R"("false")", false}, {R"(" true")", false}, {"null", false},
      {"false", false},    {"0", false},          {"[]", false},         {"{}", false},
  };
  for (const auto& [value, yes] : cases) {
    // The value is spliced in unquoted, so "[0]" gives {"has_update": [0]}: a one-element array,
    // which is yes even though its element is 0.
    const std::string json = std::string(R"({"has_update": )") + value + "}";
    EXPECT_EQ(parse(json.c_str()).has_update, yes) << value;
  }
}

TEST(UpdateAnswer, FieldsComeFromDataFirstThenTheTopLevel) {
  const UpdateResult r = parse(
      R"({"update_url": "https://top/setup.exe", "changelog": "top",
          "data": {"has_update": true, "current_version": "1.0", "changelog": "a\\nb\\r\\nc"}})");
  EXPECT_TRUE(r.has_update);  // a yes from the server stays even for an older version
  EXPECT_EQ(r.current_version, QStringLiteral("1.0"));
  // The raw string holds JSON escapes, so the parsed text is "a\nb\r\nc"; the \r\n comes back as a
  // single \n.
  EXPECT_EQ(r.changelog, QStringLiteral("a\nb\nc"));
  // update_url is absent from "data", so the top level's value is used, while the top-level
  // changelog "top" is hidden by the one in "data".
  EXPECT_EQ(r.update_url, QStringLiteral("https://top/setup.exe"));
  // client_version never comes from the answer; it is always the running version.
  EXPECT_EQ(r.client_version, QStringLiteral("1.1.9"));

  // A "data" that is not an object leaves everything to the top level.
  for (const char* data : {R"("text")", "[1]", "null"}) {
    // No has_update is given anywhere, so a yes can only come from the version rule.
    const std::string json = std::string(R"({"current_version": "1.3", "data": )") + data + "}";
    const UpdateResult top = parse(json.c_str());
    EXPECT_EQ(top.current_version, QStringLiteral("1.3")) << data;
    EXPECT_TRUE(top.has_update) << data;  // newer than 1.1.9
  }
}

TEST(UpdateAnswer, DefaultsNullsAndTheVersionRule) {
  const UpdateResult empty = parse("{}");
  EXPECT_FALSE(empty.has_update);
  EXPECT_TRUE(empty.current_version.isEmpty());
  EXPECT_TRUE(empty.changelog.isEmpty());
  EXPECT_TRUE(empty.update_url.isEmpty());
  EXPECT_EQ(empty.client_version, QStringLiteral("1.1.9"));

  // A null in "data" counts as present and hides the top level's value; null is empty text.
  const UpdateResult nulls = parse(R"({"update_url": "https://x/", "data": {"update_url": null}})");
  EXPECT_TRUE(nulls.update_url.isEmpty());

  // An explicit false is overridden because 1.2.0 is newer than 1.1.9; an equal version keeps it
  // false.
  EXPECT_TRUE(parse(R"({"has_update": false, "current_version": "1.2.0"})").has_update);
  EXPECT_FALSE(parse(R"({"has_update": false, "current_version": "1.1.9"})").has_update);
  // The letter makes "v9.9" unreadable as a version, so it is not newer.
  EXPECT_FALSE(parse(R"({"current_version": "v9.9"})").has_update);
}

TEST(UpdateAnswer, AnythingButAJsonObjectIsRefused) {
  // Valid JSON that is an array or a string is refused just like text that does not parse.
  for (const char* text : {"[1, 2]", "not json", "", "\"text\""}) EXPECT_THROW(parse(text), UpdateError) << text;
  EXPECT_THROW(parse_update_answer(QChar(0xFEFF) + QStringLiteral("{}")), UpdateError);  // byte-order mark
}

}  // namespace
}  // namespace tessaly
