/*
 * Checks how a TrackFirboiddenAreaModel keeps a yaw map and a pitch map, both in memory and as two
 * raw float files plus a YAML description that names them. UpdateBlenderInfo stores and writes a
 * pair, UpdatePanoMap loads it, and GetPanoMaps shows what memory holds. Separate models share
 * nothing here but the files, so a second model proves what really reached the disk. The file
 * paths follow the active camera and its format, so a camera has to be open before anything is
 * written. Several tests damage or block the files between a write and a load.
 */
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <signal.h>
#include <sys/resource.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/core/persistence.hpp>

#include "areas_test_env.h"
#include "controller/track_forbidden_area_model.h"
#include "llog/log_capture.h"

namespace {

using Rureva::TrackFirboiddenAreaModel;

// Each element is 0.5 above the one before it in row order, so a shifted, cut or transposed map
// does not equal its source. Ramp(2, 3, 5) holds 5, 5.5, 6 and then 6.5, 7, 7.5. Such small
// multiples of 0.5 are exact in a float, which lets SameMat compare without a tolerance.
cv::Mat Ramp(int rows, int cols, float base) {
  cv::Mat m(rows, cols, CV_32FC1);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) m.at<float>(r, c) = base + static_cast<float>(r * cols + c) * 0.5f;
  }
  return m;
}

// The size and type tests come first because cv::norm throws on matrices that do not match; &&
// stops before it is reached. The largest absolute difference must then be exactly 0.
bool SameMat(const cv::Mat& a, const cv::Mat& b) {
  return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0.0;
}

class AreasPanoMapsTest : public AreasSimTest {
 protected:
  // The prefix is read last: it is empty as long as no camera is active. The model itself is a
  // member and so already exists before this runs.
  void SetUp() override {
    AreasSimTest::SetUp();
    log_ = std::make_shared<FakeElasticBlender::Log>();
    auto log = log_;
    // The lambda keeps its own shared pointer to the log and does not capture the fixture, so the
    // factory stays usable for as long as it is installed.
    vxc::elasticflow::SetElasticBlenderFactory([log] { return std::make_shared<FakeElasticBlender>(log); });
    OpenCamera("VY3C00MAP1");
    prefix_ = model_.GetPanoImagePath();
  }
  // The names are joined to the prefix without a separator, as in
  // "VY3C00MAP1_16_9_panoyaw_pich.yml". The spelling "pich" is part of the name on disk and must
  // match what the model writes.
  QString Desc() const { return prefix_ + "yaw_pich.yml"; }
  QString YawFile() const { return prefix_ + "yaw_map.bin"; }
  QString PitchFile() const { return prefix_ + "pitch_map.bin"; }
  // One remaining file is enough for true. A false result therefore proves that all three are
  // gone, while a true result does not prove a whole set.
  bool AnyMapFile() const {
    return QFile::exists(Desc()) || QFile::exists(YawFile()) || QFile::exists(PitchFile());
  }
  // Hidden files are included, since a temporary whose name starts with a dot would otherwise go
  // unnoticed.
  QStringList Leftovers() const {
    return QDir(QFileInfo(prefix_).absolutePath()).entryList({"*.tmp"}, QDir::Files | QDir::Hidden);
  }

  std::shared_ptr<FakeElasticBlender::Log> log_;
  TrackFirboiddenAreaModel model_;
  // Taken once in SetUp and not updated. After SetFormat or SetActive, the path helpers above
  // still point at the first camera's 16_9 files, which some tests rely on.
  QString prefix_;
};

TEST_F(AreasPanoMapsTest, PrefixNamesCameraAndAspect) {
  EXPECT_EQ(prefix_, docs_->path() + "/Corvana/Rozeza-devared/VY3C00MAP1_16_9_pano");
  // No map has been written yet, so the folder does not depend on a first write.
  EXPECT_TRUE(QDir(docs_->path() + "/Corvana/Rozeza-devared").exists());
  // The match is not by exact ratio: 1088 x 1920 and 736 x 1280 are slightly wider than 9:16 and
  // still give 9_16. A size that fits no known format, such as 1280 x 1024, falls back to 16_9.
  const std::pair<QSize, const char*> keys[] = {
      {{1920, 1080}, "16_9"}, {{1080, 1920}, "9_16"}, {{1088, 1920}, "9_16"}, {{736, 1280}, "9_16"},
      {{640, 480}, "4_3"},    {{480, 640}, "3_4"},    {{1280, 1024}, "16_9"},
      // The vertical 4K format is tall but not exactly 9:16; another width
      // over 3840 rows is no such format.
      {{2176, 3840}, "9_16"}, {{2160, 3840}, "9_16"}, {{3000, 3840}, "16_9"},
      // Only the listed vertical sizes count, not their width or height alone.
      {{1440, 1920}, "3_4"},  {{1088, 816}, "4_3"},   {{960, 1280}, "3_4"},
  };
  for (const auto& k : keys) EXPECT_EQ(TrackFirboiddenAreaModel::AspectKey(k.first), k.second) << k.second;
  SetActive(nullptr);
  EXPECT_TRUE(model_.GetPanoImagePath().isEmpty());
}

TEST_F(AreasPanoMapsTest, WrittenMapsReadBackWithFileStorageAndReload) {
  // Both maps have the same size, so only their values can reveal a swap: yaw runs from -100 to
  // 139.5, pitch from 10 to 249.5.
  const cv::Mat yaw = Ramp(12, 40, -100.0f);
  const cv::Mat pitch = Ramp(12, 40, 10.0f);
  model_.UpdateBlenderInfo(1920, 1080, yaw, pitch);
  ASSERT_TRUE(QFile::exists(Desc()));
  EXPECT_TRUE(Leftovers().isEmpty()) << Leftovers().join(",").toStdString();

  // The description is read with OpenCV itself and not through the model, so a writer and a reader
  // that change together cannot hide a change of format. The key "cur_hegiht" is spelled as it is
  // stored.
  cv::FileStorage fs(Desc().toStdString(), cv::FileStorage::READ);
  ASSERT_TRUE(fs.isOpened());
  EXPECT_EQ(static_cast<std::string>(fs["yaw_map"]), YawFile().toStdString());
  EXPECT_EQ(static_cast<std::string>(fs["pitch_map"]), PitchFile().toStdString());
  EXPECT_EQ(static_cast<int>(fs["cur_width"]), 1920);
  EXPECT_EQ(static_cast<int>(fs["cur_hegiht"]), 1080);
  EXPECT_EQ(static_cast<int>(fs["pano_width"]), 40);
  EXPECT_EQ(static_cast<int>(fs["pano_height"]), 12);
  // The map files are bare floats without a header: 40 * 12 * 4 = 1920 bytes.
  EXPECT_EQ(QFileInfo(YawFile()).size(), 40 * 12 * 4);
  EXPECT_EQ(QFileInfo(PitchFile()).size(), 40 * 12 * 4);

  // This model never received any maps, so whatever it returns was loaded from disk.
  TrackFirboiddenAreaModel fresh;
  fresh.UpdatePanoMap();
  cv::Mat y;
  cv::Mat p;
  QSize preview;
  fresh.GetPanoMaps(y, p, preview);
  EXPECT_TRUE(SameMat(y, yaw));
  EXPECT_TRUE(SameMat(p, pitch));
  EXPECT_EQ(preview, QSize(1920, 1080));
  EXPECT_TRUE(fresh.HasPanoBlender());

  fresh.DeletePanoCacheFiles();
  EXPECT_FALSE(AnyMapFile());
  // y, p and preview still hold the results of the earlier call, so this also shows that
  // GetPanoMaps overwrites its outputs when there is nothing to give. Deleting the files has
  // cleared the memory too.
  fresh.GetPanoMaps(y, p, preview);
  EXPECT_TRUE(y.empty());
  EXPECT_EQ(preview, QSize(0, 0));
}

TEST_F(AreasPanoMapsTest, NoCameraTouchesNeitherMemoryNorFiles) {
  model_.UpdateBlenderInfo(1920, 1080, Ramp(4, 8, 0), Ramp(4, 8, 1));
  SetActive(nullptr);
  // If this call got through, the preview would become 640 x 480 with 2 columns. The checks below
  // expect the 1920 x 1080 preview and the 8 columns from before.
  model_.UpdateBlenderInfo(640, 480, Ramp(2, 2, 0), Ramp(2, 2, 1));
  model_.DeletePanoCacheFiles();
  model_.UpdatePanoMap();
  cv::Mat y;
  cv::Mat p;
  QSize preview;
  model_.GetPanoMaps(y, p, preview);
  EXPECT_EQ(preview, QSize(1920, 1080));
  EXPECT_EQ(y.cols, 8);
  // The check works without a camera because it uses the prefix saved in SetUp.
  EXPECT_TRUE(AnyMapFile());
}

// A failed map write leaves no description behind: the description is the
// last file written, so it never names maps that are not all in place.
TEST_F(AreasPanoMapsTest, FailedMapWriteLeavesNoDescription) {
  // A good set is written first, so the missing description later on means that the failed write
  // took the old one away.
  model_.UpdateBlenderInfo(1920, 1080, Ramp(4, 8, 0), Ramp(4, 8, 1));
  ASSERT_TRUE(QFile::exists(Desc()));
  // A folder in the pitch map's place cannot be replaced.
  ASSERT_TRUE(QFile::remove(PitchFile()));
  // The inner folder keeps the outer one from being empty, so a plain folder removal cannot clear
  // the way either.
  ASSERT_TRUE(QDir().mkpath(PitchFile() + "/blocker"));
  model_.UpdateBlenderInfo(1280, 720, Ramp(6, 10, 0), Ramp(6, 10, 1));
  EXPECT_FALSE(QFile::exists(Desc()));
  EXPECT_TRUE(Leftovers().isEmpty()) << Leftovers().join(",").toStdString();
  // The memory holds the new maps whatever happened on disk.
  cv::Mat y;
  cv::Mat p;
  QSize preview;
  model_.GetPanoMaps(y, p, preview);
  EXPECT_EQ(preview, QSize(1280, 720));
  EXPECT_EQ(y.cols, 10);
}

// A disk that takes only part of a file (the file-size limit stands in for
// a full disk): the short write is noticed, its temporary is deleted and no
// description is left that names cut maps or lacks an entry.
TEST_F(AreasPanoMapsTest, FilesCutShortByAFullDiskLeaveNoDescription) {
  // The description of 1 x 1 maps, to find where its last entry begins.
  model_.UpdateBlenderInfo(1280, 720, Ramp(1, 1, 0), Ramp(1, 1, 1));
  // The offset of the key equals the number of bytes before it. The second case below writes the
  // same sizes to the same paths, so a file limit of that many bytes cuts the description just
  // before "pano_height".
  QFile written(Desc());
  ASSERT_TRUE(written.open(QIODevice::ReadOnly));
  const qint64 last_entry = written.readAll().indexOf("pano_height");
  written.close();
  // indexOf gives -1 when the key is missing, which as an rlim_t would be a huge limit that stops
  // nothing.
  ASSERT_GT(last_entry, 0);
  // The first limit stops a map. The second lets both 4-byte maps through and stops only the
  // description.
  const struct {
    const char* name;
    cv::Size maps;
    rlim_t limit;
  } cases[] = {
      {"a map cut short", cv::Size(40, 16), 1024},  // each map is 2560 bytes
      {"the description cut before its last entry", cv::Size(1, 1), static_cast<rlim_t>(last_entry)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each round starts from a complete set, so a stale description would be found afterwards.
    model_.UpdateBlenderInfo(1920, 1080, Ramp(4, 8, 0), Ramp(4, 8, 1));
    ASSERT_TRUE(QFile::exists(Desc()));
    struct rlimit old_limit;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    // By default SIGXFSZ ends the process. Once it is ignored, a write beyond the limit simply
    // fails, so this has to come before the limit is lowered.
    const auto old_handler = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old_limit;
    // Only the soft limit is lowered. The hard limit stays as it was, so the process may raise the
    // soft one again without privileges.
    small.rlim_cur = c.limit;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    model_.UpdateBlenderInfo(1280, 720, Ramp(c.maps.height, c.maps.width, 0), Ramp(c.maps.height, c.maps.width, 1));
    // The limit covers every file the process writes, so it is lifted right after the call under
    // test, and before the signal gets its old handler back.
    setrlimit(RLIMIT_FSIZE, &old_limit);
    signal(SIGXFSZ, old_handler);
    EXPECT_FALSE(QFile::exists(Desc()));
    EXPECT_TRUE(Leftovers().isEmpty()) << Leftovers().join(",").toStdString();
    TrackFirboiddenAreaModel fresh;
    fresh.UpdatePanoMap();
    cv::Mat y;
    cv::Mat p;
    QSize preview;
    fresh.GetPanoMaps(y, p, preview);
    EXPECT_TRUE(y.empty());
  }
}

// One way to spoil a complete set of files for 8 x 4 maps. The damage function gets the real paths
// and edits the files in place; YAW or PITCH in a message is replaced by the matching path before
// the comparison.
struct BrokenCase {
  const char* name;
  const char* message;  // the error the load logs
  std::function<void(const QString& desc, const QString& yaw, const QString& pitch)> damage;
};

TEST_F(AreasPanoMapsTest, BrokenFilesAreDroppedAndMemoryKept) {
  // The file is closed when the lambda returns, so the text is on disk before the load. A failed
  // ASSERT leaves only this lambda, not the test around it.
  auto write_desc = [](const QString& desc, const std::string& body) {
    QFile f(desc);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(body.data(), static_cast<qint64>(body.size()));
  };
  const BrokenCase cases[] = {
      {"empty description", "pano map yml is empty, drop it: ", [&](const QString& d, const QString&, const QString&) { write_desc(d, ""); }},
      {"zero preview width", "invalid pano map preview size: 0x1080",
       [&](const QString& d, const QString& y, const QString& p) {
         write_desc(d, "%YAML:1.0\n---\nyaw_map: \"" + y.toStdString() + "\"\npitch_map: \"" + p.toStdString() +
                           "\"\ncur_width: 0\ncur_hegiht: 1080\npano_width: 8\npano_height: 4\n");
       }},
      {"width stored as text", "Incomplete or malformed pano map yml: ",
       [&](const QString& d, const QString& y, const QString& p) {
         // The quotes turn the 8 into a string node, so the entry is present but has the wrong
         // type.
         write_desc(d, "%YAML:1.0\n---\nyaw_map: \"" + y.toStdString() + "\"\npitch_map: \"" + p.toStdString() +
                           "\"\ncur_width: 1920\ncur_hegiht: 1080\npano_width: \"8\"\npano_height: 4\n");
       }},
      {"map one float short", "Unexpected pano map file size, path=PITCH, expected=128, actual=124",
       [&](const QString&, const QString&, const QString& p) {
         QFile f(p);
         ASSERT_TRUE(f.resize(8 * 4 * 4 - 4));
       }},
      {"map missing", "Pano map file missing or unreadable: YAW", [&](const QString&, const QString& y, const QString&) { QFile::remove(y); }},
      {"map one float long", "Unexpected pano map file size",
       [&](const QString&, const QString&, const QString& p) {
         QFile f(p);
         // 132 bytes against the expected 128: a file that is too long is refused as well, not
         // read up to the size needed.
         ASSERT_TRUE(f.resize(8 * 4 * 4 + 4));
       }},
      {"map names a device", "Unexpected pano map file size, path=/dev/zero",
       [&](const QString& d, const QString&, const QString& p) {
         // This device would satisfy a read of any length with zeros, so the size has to give it
         // away. The yaw file from the good write is still in place and is expected to be dropped
         // too, although the description no longer names it.
         write_desc(d, "%YAML:1.0\n---\nyaw_map: \"/dev/zero\"\npitch_map: \"" + p.toStdString() +
                           "\"\ncur_width: 1920\ncur_hegiht: 1080\npano_width: 8\npano_height: 4\n");
       }},
      {"yaw map path stored as a number", "Incomplete or malformed pano map yml: ",
       [&](const QString& d, const QString&, const QString& p) {
         write_desc(d, "%YAML:1.0\n---\nyaw_map: 7\npitch_map: \"" + p.toStdString() +
                           "\"\ncur_width: 1920\ncur_hegiht: 1080\npano_width: 8\npano_height: 4\n");
       }},
      {"panorama height stored as text", "Incomplete or malformed pano map yml: ",
       [&](const QString& d, const QString& y, const QString& p) {
         write_desc(d, "%YAML:1.0\n---\nyaw_map: \"" + y.toStdString() + "\"\npitch_map: \"" + p.toStdString() +
                           "\"\ncur_width: 1920\ncur_hegiht: 1080\npano_width: 8\npano_height: \"4\"\n");
       }},
      {"not yaml", "cv exception while reading pano map yml: ", [&](const QString& d, const QString&, const QString&) { write_desc(d, "\x01\x02garbage{{"); }},
      // A panorama of no rows or no columns is refused even though its empty
      // map files have the size it names.
      {"zero panorama height", "Invalid pano map metadata",
       [&](const QString& d, const QString& y, const QString& p) {
         write_desc(d, "%YAML:1.0\n---\nyaw_map: \"" + y.toStdString() + "\"\npitch_map: \"" + p.toStdString() +
                           "\"\ncur_width: 1920\ncur_hegiht: 1080\npano_width: 8\npano_height: 0\n");
         ASSERT_TRUE(QFile(y).resize(0));
         ASSERT_TRUE(QFile(p).resize(0));
       }},
      {"zero panorama width", "Invalid pano map metadata",
       [&](const QString& d, const QString& y, const QString& p) {
         write_desc(d, "%YAML:1.0\n---\nyaw_map: \"" + y.toStdString() + "\"\npitch_map: \"" + p.toStdString() +
                           "\"\ncur_width: 1920\ncur_hegiht: 1080\npano_width: 0\npano_height: 4\n");
         ASSERT_TRUE(QFile(y).resize(0));
         ASSERT_TRUE(QFile(p).resize(0));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TrackFirboiddenAreaModel writer;
    TrackFirboiddenAreaModel reader;
    // Reader and writer use the same paths, so the reader must go first. In the other order its 2
    // x 3 maps would be the ones on disk, and the 128 bytes expected above would be wrong.
    reader.UpdateBlenderInfo(640, 480, Ramp(2, 3, 5), Ramp(2, 3, 6));  // maps held before the load
    writer.UpdateBlenderInfo(1920, 1080, Ramp(4, 8, 0), Ramp(4, 8, 1));
    ASSERT_TRUE(QFile::exists(Desc()));
    c.damage(Desc(), YawFile(), PitchFile());
    std::string message = c.message;
    // The real paths are known only at run time. The search is case-sensitive, so lower-case words
    // such as "path" in a message are left alone.
    for (const auto& [name, path] : {std::pair<std::string, QString>{"YAW", YawFile()}, {"PITCH", PitchFile()}}) {
      const auto at = message.find(name);
      if (at != std::string::npos) message.replace(at, name.size(), path.toStdString());
    }
    // Created after the writes and the damage, right before the load whose error is wanted.
    const crv::testing::LogCapture log;
    reader.UpdatePanoMap();
    EXPECT_TRUE(log.ContainsError(message)) << log.Text();
    // One bad file costs the whole set, including the files that were still intact.
    EXPECT_FALSE(AnyMapFile());
    cv::Mat y;
    cv::Mat p;
    QSize preview;
    reader.GetPanoMaps(y, p, preview);
    EXPECT_EQ(preview, QSize(640, 480));
    EXPECT_TRUE(SameMat(y, Ramp(2, 3, 5)));
  }
}

TEST_F(AreasPanoMapsTest, EachCameraAndAspectHasItsOwnFiles) {
  model_.UpdateBlenderInfo(1920, 1080, Ramp(4, 8, 0), Ramp(4, 8, 1));
  // From here on the model works on the portrait files, while Desc() still names the landscape
  // ones.
  SetFormat(QSize(1080, 1920));
  const QString portrait = model_.GetPanoImagePath();
  EXPECT_TRUE(portrait.endsWith("VY3C00MAP1_9_16_pano"));
  EXPECT_FALSE(QFile::exists(portrait + "yaw_pich.yml"));
  model_.UpdateBlenderInfo(1080, 1920, Ramp(8, 4, 0), Ramp(8, 4, 1));
  EXPECT_TRUE(QFile::exists(portrait + "yaw_pich.yml"));
  // Deletion follows the current format, so only the portrait set goes.
  model_.DeletePanoCacheFiles();
  EXPECT_FALSE(QFile::exists(portrait + "yaw_pich.yml"));
  EXPECT_TRUE(QFile::exists(Desc()));
}

// Maps one row or one column wide are whole panoramas: they are written
// and read back as they are.
TEST_F(AreasPanoMapsTest, MapsOneRowOrOneColumnWideReload) {
  // A preview of one pixel is small but valid.
  const std::pair<cv::Size, QSize> sizes[] = {
      {cv::Size(8, 1), QSize(1920, 1080)}, {cv::Size(1, 6), QSize(1920, 1080)}, {cv::Size(1, 1), QSize(1, 1)}};
  for (const auto& [size, preview_size] : sizes) {
    SCOPED_TRACE(testing::Message() << size.width << "x" << size.height);
    TrackFirboiddenAreaModel writer;
    // cv::Size holds width before height, while Ramp takes rows before columns, hence the swapped
    // order. Size(8, 1) gives one row of 8 floats, a 32-byte file.
    writer.UpdateBlenderInfo(preview_size.width(), preview_size.height(), Ramp(size.height, size.width, -3),
                             Ramp(size.height, size.width, 7));
    ASSERT_TRUE(QFile::exists(Desc()));
    EXPECT_EQ(QFileInfo(YawFile()).size(), size.area() * 4);
    TrackFirboiddenAreaModel reader;
    reader.UpdatePanoMap();
    EXPECT_TRUE(AnyMapFile());
    cv::Mat y;
    cv::Mat p;
    QSize preview;
    reader.GetPanoMaps(y, p, preview);
    EXPECT_EQ(preview, preview_size);
    EXPECT_TRUE(SameMat(y, Ramp(size.height, size.width, -3)));
    EXPECT_TRUE(SameMat(p, Ramp(size.height, size.width, 7)));
  }
}

// Empty maps are kept in memory but give no files: a description of a
// panorama without pixels would only be dropped at the next load.
TEST_F(AreasPanoMapsTest, EmptyMapsWriteNoFiles) {
  model_.UpdateBlenderInfo(1920, 1080, cv::Mat(), cv::Mat());
  EXPECT_FALSE(AnyMapFile());
  EXPECT_TRUE(Leftovers().isEmpty()) << Leftovers().join(",").toStdString();
  // Half a pair counts as no panorama: a full yaw map does not bring a description into being when
  // the pitch map is empty.
  model_.UpdateBlenderInfo(1920, 1080, Ramp(4, 8, 0), cv::Mat());
  EXPECT_FALSE(QFile::exists(Desc()));
  EXPECT_FALSE(QFile::exists(PitchFile()));
}

}  // namespace
