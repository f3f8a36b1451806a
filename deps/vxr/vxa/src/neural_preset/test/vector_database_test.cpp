/*
 * Checks how a style base is loaded from binary files and then queried. The files are packed by
 * Python's struct module, so the reader is not merely tested against a writer of its own. A load
 * turns a file into numbered entries with one matrix row each; queries give entry numbers, and
 * those lead to names, style vectors and keyed vectors. The large set of good and refused files is
 * made once and shared, while the last two tests pack small files of their own.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "neural_preset/vector_database.h"
#include "scratch_dir.h"

namespace {

using vxa::VectorDatabase;

// The files style_base_files.py packs with struct, made once per program.
class StyleBaseFiles {
 public:
  // The first call runs the packing script, and later calls reuse its folder, which scratch_ holds
  // for as long as the program runs.
  static StyleBaseFiles& Get() {
    static StyleBaseFiles files;
    return files;
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name + ".bin"; }
  const nlohmann::json& Cases() const { return cases_; }
  // False when the script failed, which leaves cases_ null, or when its JSON did not parse. Tests
  // assert this before they index Cases().
  bool ok() const { return cases_.is_object(); }

 private:
  StyleBaseFiles() : scratch_("vxa-stylebase"), dir_(scratch_.path()) {
    const std::string cmd = std::string(VEYRA_PYTHON " ") + VEYRA_NEURAL_PRESET_TEST_DIR +
                            "/style_base_files.py files '" + dir_ + "'";
    if (std::system(cmd.c_str()) != 0) return;
    std::ifstream f(dir_ + "/cases.json");
    std::stringstream text;
    text << f.rdbuf();
    cases_ = nlohmann::json::parse(text.str(), nullptr, false);
  }
  // Must stay declared before dir_, which is initialised from its path: members are built in the
  // order of their declaration.
  vxa_test::ScratchDir scratch_;
  std::string dir_;
  nlohmann::json cases_;
};

// A copy as a standard vector can be compared exactly with the list read from JSON, and googletest
// prints it when they differ.
std::vector<float> StyleStd(const Eigen::VectorXf& v) { return std::vector<float>(v.data(), v.data() + v.size()); }

// What a base holds, compared exactly with what the files were packed from.
void StyleExpectEntries(const VectorDatabase& db, const nlohmann::json& entries, int first, const std::string& what) {
  // `first` shifts the file's numbers to those of the base: after a second load of three entries,
  // the file's entry 0 is entry 3.
  for (size_t i = 0; i < entries.size(); ++i) {
    const int e = first + static_cast<int>(i);
    const auto& want = entries[i];
    EXPECT_EQ(db.GetOriFns({e}), std::vector<std::string>{want["name"].get<std::string>()}) << what << e;
    const auto search = want["search"].get<std::vector<float>>();
    ASSERT_EQ(db.SearchMatrix().cols(), static_cast<Eigen::Index>(search.size())) << what;
    EXPECT_EQ(StyleStd(db.SearchMatrix().row(e).transpose()), search) << what << e;
    const auto styles = db.GetStyVectors({e});
    ASSERT_EQ(styles.size(), want["styles"].size()) << what << e;
    for (size_t s = 0; s < styles.size(); ++s) {
      EXPECT_EQ(StyleStd(styles[s]), want["styles"][s].get<std::vector<float>>()) << what << e;
    }
    EXPECT_EQ(db.GetStyFns({e}), want["style_names"].get<std::vector<std::string>>()) << what << e;
    // The entry number is repeated once for each of its style vectors, so an entry with two styles
    // gives {e, e} and one without styles gives an empty list.
    EXPECT_EQ(db.GetDuplicateIndex({e}), std::vector<int>(styles.size(), e));
    const auto& keyed = db.KeyedVectors(e);
    // The sizes are compared first, because the loop over the wanted keys would not notice an
    // extra one.
    ASSERT_EQ(keyed.size(), want["keyed"].size()) << what << e;
    for (const auto& [key, v] : want["keyed"].items()) {
      ASSERT_EQ(keyed.count(key), 1u) << what << e << " " << key;
      EXPECT_EQ(StyleStd(keyed.at(key)), v.get<std::vector<float>>());
    }
  }
}

TEST(VectorDatabase, FilesPackedByStructReadBackExactly) {
  const auto& files = StyleBaseFiles::Get();
  ASSERT_TRUE(files.ok());
  const auto& entries = files.Cases()["good"]["two_entries"];
  VectorDatabase db;
  testing::internal::CaptureStdout();
  db.LoadVecBaseFromBin(files.Path("two_entries"));
  // The unknown field kind of the second entry is named and consumes nothing.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "val_indicator not found7\n");
  // The file holds three entries, whatever its name says.
  ASSERT_EQ(db.EntryCount(), 3u);
  ASSERT_EQ(db.SearchMatrix().rows(), 3);
  StyleExpectEntries(db, entries, 0, "first load, entry ");

  // A second load appends behind the first.
  testing::internal::CaptureStdout();
  // The unknown field kind is printed on this load too; the capture only keeps it out of the
  // test's output.
  db.LoadVecBaseFromBin(files.Path("two_entries"));
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(db.EntryCount(), 6u);
  EXPECT_EQ(db.SearchMatrix().rows(), 6);
  StyleExpectEntries(db, entries, 3, "second load, entry ");

  VectorDatabase empty;
  empty.LoadVecBaseFromBin(files.Path("empty"));
  EXPECT_EQ(empty.EntryCount(), 0u);
  // With no rows there is nothing to rank, so a request for three entries gives an empty list.
  EXPECT_TRUE(empty.GetTopKIndex(Eigen::VectorXf::Ones(4), 3).empty());
}

// Damaged, truncated, oversized and lying files are refused and leave a
// loaded base as it was.
TEST(VectorDatabase, RefusedFilesLeaveTheBaseUnchanged) {
  const auto& files = StyleBaseFiles::Get();
  ASSERT_TRUE(files.ok());
  const auto& refused = files.Cases()["refused"];
  // Guards against a short or empty list, with which the loop below would pass while testing
  // little or nothing.
  ASSERT_GT(refused.size(), 100u);
  VectorDatabase db;
  testing::internal::CaptureStdout();
  db.LoadVecBaseFromBin(files.Path("two_entries"));
  testing::internal::GetCapturedStdout();
  for (const auto& name : refused) {
    testing::internal::CaptureStdout();
    // One base takes all the files in turn, so anything a refused file left behind shows in the
    // counts right after it.
    EXPECT_THROW(db.LoadVecBaseFromBin(files.Path(name.get<std::string>())), std::runtime_error) << name;
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(db.EntryCount(), 3u) << name;
    ASSERT_EQ(db.SearchMatrix().rows(), 3) << name;
  }
  // Counts do not reveal a changed value, so the full contents are compared once all the files
  // have been refused.
  StyleExpectEntries(db, files.Cases()["good"]["two_entries"], 0, "after the refusals, entry ");

  // The message is checked as well as the type, hence the explicit catch; ADD_FAILURE covers a
  // load that throws nothing.
  try {
    db.LoadVecBaseFromBin(files.Path("no such file"));
    ADD_FAILURE() << "a missing file loaded";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Cannot open file");
  }
  EXPECT_EQ(db.EntryCount(), 3u);
}

// Rows scoring 0.9, 0.5, 0.5 and 0.7: of the three best, the later 0.7
// replaces one of the two tied at the cut-off, and the lower number stays.
// An entry without a search vector, or with two, would put rows and entries
// out of step, and one whose style vectors and names differ in number would
// put the candidates out of step: both are refused.
TEST(VectorDatabase, TiesAtTheCutOffKeepTheLowerEntryAndRowsMatchEntries) {
  const vxa_test::ScratchDir scratch("vxa-styleties");
  const std::string& dir = scratch.path();
  // Packs a base from Python source text. u writes a 32-bit count, t a text and f a list of
  // floats, each after its length; v is a field of kind 1 with a search vector. An entry is its
  // number, name, field count and fields.
  const auto pack = [&dir](const std::string& name, const std::string& rows_per_entry) {
    const std::string path = dir + "/" + name + ".bin";
    const std::string cmd = "/usr/bin/python3 -c \"import struct,sys\n"
                            "u=lambda v: struct.pack('<I', v)\n"
                            "t=lambda s: u(len(s)) + s\n"
                            "f=lambda v: u(len(v)) + struct.pack('<%df' % len(v), *v)\n"
                            "v=lambda r: u(1)+f(r)\n"
                            "entries=" + rows_per_entry + "\n"
                            "out=u(len(entries))\n"
                            "for k, fields in enumerate(entries):\n"
                            "  out += u(k) + t(b'e%d' % k) + u(len(fields)) + b''.join(fields)\n"
                            "open(sys.argv[1], 'wb').write(out)\" '" + path + "'";
    // An EXPECT, since an ASSERT returns without a value and so cannot be used in a function that
    // returns a string.
    EXPECT_EQ(std::system(cmd.c_str()), 0) << name;
    return path;
  };
  struct Case {
    std::vector<float> scores;
    int k;
    std::vector<int> best;  // in order
    std::set<int> tied;     // then these, in any order
  } cases[] = {
      {{0.9f, 0.5f, 0.5f, 0.7f}, 3, {0, 3, 1}, {}},
      {{0.5f, 0.5f, 0.9f, 0.7f}, 3, {2, 3, 0}, {}},
      {{0.5f, 0.9f, 0.5f, 0.7f}, 3, {1, 3, 0}, {}},
      {{0.9f, 0.5f, 0.5f, 0.7f}, 2, {0, 3}, {}},
      {{0.5f, 0.5f, 0.5f, 0.5f, 0.7f, 0.8f}, 4, {5, 4}, {0, 1}},
      {{0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.8f}, 3, {5}, {0, 1}},
      // A base of one entry answers it, whatever the count asked for.
      {{0.5f}, 1, {0}, {}},
      {{-0.5f}, 4, {0}, {}},
  };
  // The lone row scoring -0.5 is still returned for a count of 4: entries are chosen by rank, not
  // by a lower limit on the score.
  for (const Case& c : cases) {
    VectorDatabase db;
    std::string rows = "[";
    // A score of 0.9 becomes `[v((0.900000,0))],`, an entry with a single search vector. Python
    // accepts the comma left after the last one.
    for (float x : c.scores) rows += "[v((" + std::to_string(x) + ",0))],";
    rows += "]";
    db.LoadVecBaseFromBin(pack("ties", rows));
    ASSERT_EQ(db.EntryCount(), c.scores.size());
    // Against (1, 0) a row (x, 0) scores x. With 0.5, 0.5, 0.9 and 0.7 and a count of 3, entries 2
    // and 3 lead, and the tie at 0.5 leaves entry 0 in and entry 1 out.
    const std::vector<int> got = db.GetTopKIndex(Eigen::Vector2f(1, 0), c.k);
    ASSERT_EQ(got.size(), c.best.size() + c.tied.size()) << rows;
    // The leading part must match in order; the tied rest is compared as a set because its order
    // is left open.
    EXPECT_EQ(std::vector<int>(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(c.best.size())), c.best) << rows;
    EXPECT_EQ(std::set<int>(got.begin() + static_cast<std::ptrdiff_t>(c.best.size()), got.end()), c.tied) << rows;
  }
  VectorDatabase db;
  db.LoadVecBaseFromBin(pack("good", "[[v((1,0))],[v((0,1))]]"));
  // Also refused: a style vector without its style name.
  for (const char* bad : {"[[v((1,0))],[]]", "[[v((1,0))],[v((0,1)),v((1,1))]]",
                          "[[v((1,0))],[v((0,1)),u(2)+f((1,))]]"}) {
    testing::internal::CaptureStdout();
    // In each of these files the first entry is good and the second is not: it has no field, two
    // search vectors, or a style vector without a name. The count must stay 2, so the good entry
    // is not kept either.
    EXPECT_THROW(db.LoadVecBaseFromBin(pack("bad", bad)), std::runtime_error) << bad;
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(db.EntryCount(), 2u) << bad;
  }
}

TEST(VectorDatabase, NearestEntriesAndCarriedStyles) {
  // Rows (1, 0), (0, 1), (1, 0), (0.6, 0.8) in a base written here by the
  // same packer's layout: entry k is named e<k>; entry 0 has a key "sunset".
  const vxa_test::ScratchDir scratch("vxa-stylequery");
  const std::string& dir = scratch.path();
  const std::string path = dir + "/base.bin";
  const std::string cmd = "/usr/bin/python3 -c \"import struct,sys\n"
                          "u=lambda v: struct.pack('<I', v)\n"
                          "t=lambda s: u(len(s)) + s\n"
                          "f=lambda v: u(len(v)) + struct.pack('<%df' % len(v), *v)\n"
                          "rows=[(1,0),(0,1),(1,0),(0.6,0.8)]\n"
                          "out=u(len(rows))\n"
                          "for k, r in enumerate(rows):\n"
                          "  fields=[u(1)+f(r)]\n"
                          "  if k == 0: fields.append(u(4)+t(b'sunset')+t(b'')+f((9,8,7)))\n"
                          "  if k == 3: fields += [u(2)+f((1,)), u(3)+t(b'one.png'), u(2)+f((2,)), u(3)+t(b'two')]\n"
                          "  out += u(k) + t(b'e%d' % k) + u(len(fields)) + b''.join(fields)\n"
                          "open(sys.argv[1], 'wb').write(out)\" '" +
                          path + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  VectorDatabase db;
  db.LoadVecBaseFromBin(path);
  ASSERT_EQ(db.EntryCount(), 4u);

  // The rows score 1, 0, 1 and 0.6, so the full ranking is 0, 2, 3, 1, with the tie going to the
  // lower number. Asking for 99 gives these four and no more.
  const Eigen::Vector2f x(1, 0);
  EXPECT_EQ(db.GetTopKIndex(x, 1), std::vector<int>{0});
  EXPECT_EQ(db.GetTopKIndex(x, 2), (std::vector<int>{0, 2}));
  EXPECT_EQ(db.GetTopKIndex(x, 3), (std::vector<int>{0, 2, 3}));
  EXPECT_EQ(db.GetTopKIndex(x, 99), (std::vector<int>{0, 2, 3, 1}));
  EXPECT_EQ(db.GetTopKIndex(Eigen::Vector2f(0, 1), 2), (std::vector<int>{1, 3}));
  EXPECT_TRUE(db.GetTopKIndex(x, 0).empty());
  // A query of three values does not fit rows of two, and the answer is an empty list.
  EXPECT_TRUE(db.GetTopKIndex(Eigen::Vector3f(1, 0, 0), 2).empty());

  // Entry 3 has two styles and entry 1 has none, so the list gives 2 + 0 + 2 numbers. An entry
  // named twice is counted twice.
  EXPECT_EQ(db.GetDuplicateIndex({3, 1, 3}), (std::vector<int>{3, 3, 3, 3}));
  EXPECT_EQ(db.GetStyFns({1, 3}), (std::vector<std::string>{"one.png", "two"}));
  EXPECT_EQ(db.GetOriFns({2, 0}), (std::vector<std::string>{"e2", "e0"}));
  // Entries outside the base contribute nothing.
  EXPECT_EQ(db.GetStyVectors({-1, 3, 4}).size(), 2u);

  const Eigen::Vector3f mine(1, 2, 3);
  // Entry 3, the number passed second, is in the list, so the caller's own vector comes back. In
  // the next line it is not, and entry 0 supplies the vector stored under "sunset".
  EXPECT_EQ(StyleStd(db.GetTransferedStyVectors({0, 3}, 3, mine, "sunset.jpg")), StyleStd(mine));
  EXPECT_EQ(StyleStd(db.GetTransferedStyVectors({0, 2}, 3, mine, "sunset.jpg")), (std::vector<float>{9, 8, 7}));
  EXPECT_EQ(StyleStd(db.GetTransferedStyVectors({0, 2}, 3, mine, "sunset")), (std::vector<float>{9, 8, 7}));
  testing::internal::CaptureStdout();
  // The first entry in the list decides: entry 2 has no such key, and entry 0 behind it is not
  // used. "sunset.a.jpg" finds nothing either, so a name is not cut at its first dot. Both misses
  // print a line and give an empty vector.
  EXPECT_EQ(db.GetTransferedStyVectors({2, 0}, 3, mine, "sunset.jpg").size(), 0);
  EXPECT_EQ(db.GetTransferedStyVectors({0}, 3, mine, "sunset.a.jpg").size(), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "transfered fn not found\ntransfered fn not found\n");
  EXPECT_EQ(db.GetTransferedStyVectors({}, 3, mine, "sunset.jpg").size(), 0);
}

}  // namespace
