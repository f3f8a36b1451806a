/*
 * Checks the JSON text produced for an event's properties and the merge step beneath it. The text
 * is compared byte for byte and also read back by Python, so a mistake shared by the writer and
 * its own parser would still show.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>
#include <string>

#include "modules/analysis/track_event.h"

namespace {

// Python's json module reads the text back: an independent parser.
std::string AnalysisPythonRoundTrip(const std::string& text) {
  // The quoted 'EOF' keeps the shell from expanding anything in the text. A non-empty object
  // prints as a sorted list of pairs; an empty or null value prints as itself.
  const std::string command = std::string(ANALYSIS_PYTHON) +
                              " -c \"import sys,json;d=json.loads(sys.stdin.buffer.read().decode('utf-8'));"
                              "print(sorted(d.items()) if d else d)\" <<'EOF'\n" + text + "\nEOF";
  // pclose reaps the child when the pipe leaves scope; unique_ptr skips the deleter for a null
  // pointer.
  std::unique_ptr<FILE, decltype(&pclose)> pipe(popen(command.c_str(), "r"), &pclose);
  if (!pipe) return "popen failed";
  std::string out;
  // fgets takes at most 255 characters at a time, so longer lines arrive in pieces and are joined.
  std::array<char, 256> buffer{};
  while (fgets(buffer.data(), buffer.size(), pipe.get())) out += buffer.data();
  return out;
}

TEST(TrackEventTest, PropertiesAreWrittenCompactSortedAndUnescaped) {
  auto properties = std::make_shared<Rureva::EventProperties>();
  properties->Add("b", "2");
  // The literal is split because a hex escape takes every hex digit that follows: the c of "che"
  // would otherwise join \xBC.
  properties->Add("a", "K\xC3\xBC" "che");
  properties->Add("isglobal", true);
  Rureva::TrackEvent event;
  event.setEventProperties(properties);
  const std::string text = event.serializeToJson();
  EXPECT_EQ(text, "{\"a\":\"K\xC3\xBC" "che\",\"b\":\"2\",\"isglobal\":true}");
  EXPECT_EQ(AnalysisPythonRoundTrip(text), "[('a', 'K\xC3\xBC" "che'), ('b', '2'), ('isglobal', True)]\n");
}

TEST(TrackEventTest, NoPropertiesGiveNullAndInvalidUtf8GivesEmptyText) {
  Rureva::TrackEvent none;
  EXPECT_EQ(none.serializeToJson(), "null");
  Rureva::TrackEvent empty;
  empty.setEventProperties(std::make_shared<Rureva::EventProperties>());
  EXPECT_EQ(empty.serializeToJson(), "null");

  auto bad = std::make_shared<Rureva::EventProperties>();
  // The byte 0xFF can't occur in UTF-8, so dump throws and serializeToJson returns empty text.
  bad->Add("key", std::string("\xFF\xFE"));
  Rureva::TrackEvent broken;
  broken.setEventProperties(bad);
  EXPECT_EQ(broken.serializeToJson(), "");
}

// Key b is on both sides and takes the source's 2; a stays 1 and c is added.
TEST(TrackEventTest, MergeOverwritesAndANullSourceChangesNothing) {
  auto target = std::make_shared<nlohmann::json>(nlohmann::json{{"a", 1}, {"b", 1}});
  auto source = std::make_shared<nlohmann::json>(nlohmann::json{{"b", 2}, {"c", 3}});
  Rureva::TrackEvent::mergeJsonObjects(target, source);
  EXPECT_EQ(*target, (nlohmann::json{{"a", 1}, {"b", 2}, {"c", 3}}));
  // This pointer is set but holds a JSON null, which is_object rejects; the next test covers
  // pointers that are null themselves.
  auto null_source = std::make_shared<nlohmann::json>();
  Rureva::TrackEvent::mergeJsonObjects(target, null_source);
  EXPECT_EQ(*target, (nlohmann::json{{"a", 1}, {"b", 2}, {"c", 3}}));
}

TEST(TrackEventTest, ANullTargetBecomesAnObjectAndMissingValuesAreLeftAlone) {
  auto target = std::make_shared<nlohmann::json>();
  auto source = std::make_shared<nlohmann::json>(nlohmann::json{{"x", "1"}});
  Rureva::TrackEvent::mergeJsonObjects(target, source);
  EXPECT_EQ(target->dump(), R"({"x":"1"})");
  // No value on either side: nothing to copy and nothing touched.
  std::shared_ptr<nlohmann::json> none;
  Rureva::TrackEvent::mergeJsonObjects(none, source);
  EXPECT_FALSE(none);
  Rureva::TrackEvent::mergeJsonObjects(target, none);
  EXPECT_EQ(target->dump(), R"({"x":"1"})");
}

}  // namespace
