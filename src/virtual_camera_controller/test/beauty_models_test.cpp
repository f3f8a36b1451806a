// The makeup and beauty-template lists: their files and their edge rules.

#include <QtCore/QFile>
#include <QtCore/QHash>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QRegularExpression>

#include <QtTest/QSignalSpy>

#include "camera/camera_corv.h"
#include "llog/log_capture.h"
#include "utilities/helper/path_helper.h"
#include "utilities/shell_hooks.h"
#include "utilities/test/file_size_limit.h"
#include "utilities/test/python_reader.h"
#include "vcc_test_env.h"
#include "virtual_camera_controller/camera_beauty_info.h"
#include "virtual_camera_controller/camera_beauty_template_info.h"
#include "virtualcameraclient/virtualcam_param_settings.h"

namespace {

// A file that cannot be opened, text that is not JSON and a top-level value other than an array
// all come back as an empty array. The size checks in the tests therefore also prove that the file
// exists and parses.
QJsonArray ReadBeautyFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return QJsonArray();
  return QJsonDocument::fromJson(file.readAll()).array();
}

// Feeds the model a hand-written file with odd entries, checks what it loaded, then resets it and
// reads the result from disk instead of asking the model.
TEST(BeautyModelsTest, MakeupFileRestoresTheChoiceAndResetWritesSixDefaults) {
  vcctest::EnsureVccTestApp();
  vcctest::ControlRecorder rec;
  QString path;
  {
    // This short-lived model serves to learn the storage path. It is gone before the file is
    // written, so the values checked below come from the second model, which starts with the
    // prepared file in place.
    Rureva::BeautyInfoRoleViewModel model;
    path = model.storagePath();
    QFile::remove(path);
  }
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  // An id past the last style is ignored, also with "select"; an id that is
  // not a number counts as 0.
  file.write(R"([{"id": 3, "strength": 20, "select": true}, {"id": 9, "select": true}, {"select": true},
                  {"id": 6, "strength": 7, "select": true}, {"id": "zero", "strength": 11}, {"id": 5}])");
  // Closing flushes the buffered text, so the model built on the next line reads the complete
  // array.
  file.close();
  Rureva::BeautyInfoRoleViewModel model;
  // Entry 3 stays chosen although later entries also carry "select".
  EXPECT_EQ(model.selectIndex(), 3);
  EXPECT_EQ(model.selectIdStrength(), 20);
  // Row 0 takes its 11 from the entry whose id is the text "zero".
  EXPECT_EQ(model.data(model.index(0, 0), Rureva::BeautyStrengthRole).toInt(), 11);
  // Being listed without a strength differs from not being listed: row 5 has an entry without the
  // key and loads 0, while row 1 has no entry and keeps the default 50.
  EXPECT_EQ(model.data(model.index(5, 0), Rureva::BeautyStrengthRole).toInt(), 0);
  EXPECT_EQ(model.data(model.index(1, 0), Rureva::BeautyStrengthRole).toInt(), 50);
  EXPECT_EQ(rec.size(), 0u);  // no camera bound: nothing sent
  // Moves row 3 away from both its loaded 20 and the default, so that the 50 found after the reset
  // can come from the reset alone.
  model.setSelectIdStrength(33);
  model.resetCameraSettings();
  const QJsonArray saved = ReadBeautyFile(path);
  ASSERT_EQ(saved.size(), 6);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(saved[i].toObject().value("strength").toInt(), 50) << i;
    EXPECT_FALSE(saved[i].toObject().value("select").toBool()) << i;
  }
  // With no row chosen, both the index and the strength read -1, which keeps "nothing chosen"
  // apart from a real strength of 0.
  EXPECT_EQ(model.selectIndex(), -1);
  EXPECT_EQ(model.selectIdStrength(), -1);
}

// Saves the defaults once without a limit, repeats the save while file sizes are limited, and
// compares the file's content before and after.
TEST(BeautyModelsTest, AMakeupFileTheDiskRefusesIsLeftWhole) {
  vcctest::EnsureVccTestApp();
  Rureva::BeautyInfoRoleViewModel model;
  const QString path = model.storagePath();
  QFile::remove(path);
  model.resetCameraSettings();
  const std::string before = veyra_test::PythonJson(path);
  // Without this check two failed reads could compare equal further down and the test would pass
  // with no file at all.
  ASSERT_NE(before.find("\"strength\": 50"), std::string::npos) << before;
  {
    // The limit lasts as long as this object, so the inner block confines it to the one save; the
    // reads after it run without the limit.
    veyra_test::FileSizeLimit refuse(64, false);
    model.resetCameraSettings();
  }
  EXPECT_EQ(veyra_test::PythonJson(path), before);
  // The last dot in the pattern is not escaped and stands for one more character. The makeup file
  // itself does not match, while a longer name that starts with it, such as one with a suffix,
  // does.
  EXPECT_TRUE(veyra_test::NamesBeside(path).filter(QRegularExpression("^custom_beaty\\.json.")).isEmpty())
      << "no temporary file is left";
  // The path is shared by the models of the whole application, and this test has no fixture to
  // remove the file for it.
  QFile::remove(path);
}

// Works without a camera: looks up defaults, then moves one level by a single step to see that a
// change is noticed and that a reset undoes it.
TEST(BeautyModelsTest, TemplateDefaultsChangesAndReset) {
  vcctest::EnsureVccTestApp();
  Rureva::BeautyTemplateInfoRoleViewModel model;
  // 80 equals the smoothing default that template 2 shows in the per-camera file test. Row 3 is
  // past the last template and yields 0; so does 260, even with the valid row 0.
  EXPECT_EQ(model.getDefaultValue(258, 2), 80);
  EXPECT_EQ(model.getDefaultValue(257, 3), 0);
  EXPECT_EQ(model.getDefaultValue(260, 0), 0);
  model.setSelectId(0);
  EXPECT_FALSE(model.hasChanges());
  // One above the default of 15 for template 0, the smallest step that must count as a change.
  model.setSelectIdWhitening(16);
  EXPECT_TRUE(model.hasChanges());
  model.resetCurrentTemplate();
  EXPECT_FALSE(model.hasChanges());
  EXPECT_EQ(model.selectIdWhitening(), 15);
  model.setSelectId(3);  // no such template
  EXPECT_EQ(model.selectIdWhitening(), -1);
  EXPECT_FALSE(model.hasChanges());
  // Resetting with no template chosen only warns.
  for (int id : {3, -1}) {
    model.setSelectId(id);
    // Spy and log capture are created after the selection, so signals and messages caused by
    // selecting the id are not counted against the reset.
    QSignalSpy changes(&model, &Rureva::BeautyTemplateInfoRoleViewModel::hasChangesChanged);
    const crv::testing::LogCapture log;
    model.resetCurrentTemplate();
    EXPECT_TRUE(log.Contains("Invalid template index: " + std::to_string(id))) << log.Text();
    EXPECT_FALSE(log.Contains("Template reset completed")) << log.Text();
    EXPECT_EQ(changes.count(), 0) << id;
  }
}

// The record of `serial` in the saved effect settings file, read from disk.
QJsonObject BeautySavedRecord(const QString& serial) {
  QFile file(Rureva::VirtualCamParams::Singleton().file_path());
  if (!file.open(QIODevice::ReadOnly)) return QJsonObject();
  for (const QJsonValue& v : QJsonDocument::fromJson(file.readAll()).array()) {
    // The first record with a matching serial wins. If none matches, the caller gets an empty
    // object, whose missing numbers read as 0 through toInt().
    if (v.toObject().value("sn").toString() == serial) return v.toObject();
  }
  return QJsonObject();
}

// The usage events of the operations asked for, each as its arguments
// joined by blanks; Take() gives those of the first operation.
class BeautyEventLog {
 public:
  // Without a second operation, other_ is built from a null pointer and is empty, so the filter
  // lets through the first operation alone.
  explicit BeautyEventLog(const char* operation, const char* other = nullptr)
      : operation_(QString::fromLatin1(operation)), other_(QString::fromLatin1(other)) {
    // The callback keeps a bare pointer to this object, so the log has to stay alive while events
    // may arrive.
    Rureva::ShellHooks::SetEventReporter([this](const QString& op, const QVariantList& args) {
      if (op != operation_ && (other_.isEmpty() || op != other_)) return;
      QStringList texts;
      for (const QVariant& arg : args) texts << arg.toString();
      // The first event of an operation creates its list, and later ones are appended in order of
      // arrival. Arguments of a style name and 64 become the name, a blank and "64".
      events_[op] << texts.join(' ');
    });
  }
  // The destructor body runs before the members are destroyed, so the hook is cleared while
  // events_ still exists.
  ~BeautyEventLog() { Rureva::ShellHooks::SetEventReporter(nullptr); }
  QStringList Take() { return Take(operation_); }
  // Taking removes the list: a second call returns just what arrived in between, or an empty list.
  // The other operation's events stay until they are taken by name.
  QStringList Take(const QString& op) { return events_.take(op); }

 private:
  QString operation_;
  QString other_;
  QHash<QString, QStringList> events_;
};

// The makeup file is one for the whole application: what a test chose
// there must not reach the tests that come after it.
class BeautyModelsCameraTest : public vcctest::SimCameraFixture {
 protected:
  void TearDown() override {
    // Done here and not at the end of a test body, because a failed ASSERT leaves the body early
    // while TearDown still runs. The test's local models are already destroyed by then.
    QFile::remove(Rureva::PathHelper::GetAppLocationDataLocation() + "/custom_beaty.json");
    SimCameraFixture::TearDown();
  }
};

// Follows one model through binding, choosing, adjusting, clearing, choosing by name and failed
// delivery. After the steps it compares the messages sent, the camera's record, the file and the
// usage events.
TEST_F(BeautyModelsCameraTest, MakeupChoicesAndStrengthsReachTheExtensionTheRecordAndTheFile) {
  vcctest::EnsureVccTestApp();
  auto camera = OpenCamera(0x4C04, "VY4C04MKUP");
  // Must come before the model is built: a leftover file would replace the default strength 50
  // that the first message of the binding is expected to carry.
  QFile::remove(Rureva::PathHelper::GetAppLocationDataLocation() + "/custom_beaty.json");
  // The test and the model work on the same record: values set here steer the binding, and later
  // changes by the model are read back through this pointer.
  auto params = Rureva::VirtualCamParams::Singleton().GetParam(camera->deviceName(), camera->serialNum());
  // Needed for the binding to restore the stored style; with false it chooses nothing, as the test
  // of a camera outside the virtual camera shows.
  params->use_virtual = true;
  params->beaty_name = "style_makeup/touxianggan";
  params->beaty_strength = 64;
  vcctest::ControlRecorder rec;
  Rureva::BeautyInfoRoleViewModel model;
  const QString path = model.storagePath();
  QSignalSpy cancelled(camera.get(), &Rureva::CameraCorv::presetSceneCancelSelected);
  QSignalSpy selection(&model, &Rureva::BeautyInfoRoleViewModel::selectIdChanged);
  BeautyEventLog choices("ReportBeautyChoice", "ReportBeautyAdjust");

  // Binding restores the record's style: first with the item's strength,
  // then with the record's, which the item and the file take up.
  model.SetCamera(camera);
  EXPECT_EQ(rec.Decoded(), QStringList({"USE_BYTEDANCE_EFFECT None style_makeup/touxianggan 50",
                                        "USE_BYTEDANCE_EFFECT None style_makeup/touxianggan 64"}));
  EXPECT_EQ(model.selectIndex(), 3);
  EXPECT_EQ(model.selectIdStrength(), 64);
  EXPECT_EQ(model.data(model.index(3, 0), Rureva::BeautyStrengthRole).toInt(), 64);
  EXPECT_TRUE(model.data(model.index(3, 0), Rureva::BeautySelectRole).toBool());
  EXPECT_FALSE(model.data(model.index(2, 0), Rureva::BeautySelectRole).toBool());
  QJsonArray saved = ReadBeautyFile(path);
  ASSERT_EQ(saved.size(), 6);
  EXPECT_EQ(saved[3].toObject(), QJsonObject({{"id", 3}, {"strength", 64}, {"select", true}}));
  EXPECT_EQ(cancelled.count(), 0);  // the binding keeps a preset scene
  // Restoring counts as an adjustment but not as a choice, so the two operations have to be looked
  // at separately.
  EXPECT_TRUE(choices.Take().isEmpty());
  EXPECT_EQ(choices.Take("ReportBeautyAdjust"), QStringList{"style_makeup/touxianggan 64"});

  // The sent strength of two styles is toned down; the record and the file
  // keep the user's value.
  struct Step {
    int id, strength;
    QStringList sent;
  };
  // The first message of a step carries the row's default 50, the second the new strength. The
  // numbers fit a factor of 0.7 for oumei (50 gives 35, 55 gives 38.5, sent as 38) and 0.8 for
  // ailingzhuang (50 gives 40, 1 gives 0.8, sent as 0). The other two styles go out unchanged.
  const Step steps[] = {
      {0, 77, {"USE_BYTEDANCE_EFFECT None style_makeup/qise 50", "USE_BYTEDANCE_EFFECT None style_makeup/qise 77"}},
      {4, 55, {"USE_BYTEDANCE_EFFECT None style_makeup/oumei 35", "USE_BYTEDANCE_EFFECT None style_makeup/oumei 38"}},
      {2, 1,
       {"USE_BYTEDANCE_EFFECT None style_makeup/ailingzhuang 40",
        "USE_BYTEDANCE_EFFECT None style_makeup/ailingzhuang 0"}},
      {5, 99,
       {"USE_BYTEDANCE_EFFECT None style_makeup/zhiyafangzhuang 50",
        "USE_BYTEDANCE_EFFECT None style_makeup/zhiyafangzhuang 99"}},
  };
  for (const Step& step : steps) {
    rec.Clear();
    // The spy keeps counting over all steps, so the check below works with the difference: one
    // signal for the choice and one for the strength.
    const int cancelled_before = cancelled.count();
    model.setSelectId(step.id);
    // Choosing alone does not rewrite the file.
    EXPECT_EQ(ReadBeautyFile(path), saved) << step.id;
    model.setSelectIdStrength(step.strength);
    EXPECT_EQ(rec.Decoded(), step.sent) << step.id;
    EXPECT_EQ(choices.Take(), QStringList{Rureva::BeautyInfoRoleViewModel::ResourceNames()[step.id]}) << step.id;
    EXPECT_EQ(choices.Take("ReportBeautyAdjust"),
              QStringList{Rureva::BeautyInfoRoleViewModel::ResourceNames()[step.id] + " " +
                          QString::number(step.strength)})
        << step.id;
    EXPECT_EQ(cancelled.count(), cancelled_before + 2) << step.id;
    EXPECT_EQ(params->beaty_name, Rureva::BeautyInfoRoleViewModel::ResourceNames()[step.id]);
    EXPECT_EQ(params->beaty_strength, step.strength);
    // Becomes the reference for the next step, whose choice must leave the file as this step's
    // strength change wrote it.
    saved = ReadBeautyFile(path);
    ASSERT_EQ(saved.size(), 6);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(saved[i].toObject().value("select").toBool(), i == step.id) << i;
    EXPECT_EQ(saved[step.id].toObject(),
              QJsonObject({{"id", step.id}, {"strength", step.strength}, {"select", true}}));
  }

  // Clearing the choice: the switch-off message, "None" to analytics, no
  // "select" left in the file.
  rec.Clear();
  // The choices in the loop also changed the selected id; dropping those signals leaves exactly
  // the one from clearing to count.
  selection.clear();
  model.setSelectId(-1);
  EXPECT_EQ(selection.count(), 1);
  // The style name is empty here, which is why two blanks stand between "None" and the 0.
  EXPECT_EQ(rec.Decoded(), QStringList({"USE_BYTEDANCE_EFFECT None  0"}));
  EXPECT_EQ(choices.Take(), QStringList{"None"});
  EXPECT_EQ(params->beaty_name, "");
  // Unlike choosing a style, clearing rewrites the file at once: the last step had left row 5
  // marked in it.
  for (const QJsonValue& v : ReadBeautyFile(path)) EXPECT_FALSE(v.toObject().value("select").toBool());
  // With nothing chosen a strength changes nothing and sends nothing; an
  // id that no row holds sends nothing either.
  const QJsonArray cleared = ReadBeautyFile(path);
  model.setSelectIdStrength(20);
  // 6 is one past the last row. It ends in the same state as -1, and the "None" event checked next
  // comes from this call, since the strength change before it makes no choice event.
  model.setSelectId(6);
  EXPECT_EQ(choices.Take(), QStringList{"None"});
  EXPECT_EQ(model.selectIdStrength(), -1);
  model.setSelectIdStrength(21);
  // The recorder has not been emptied since the clearing, so the single message here is still the
  // one from then.
  EXPECT_EQ(rec.Decoded(), QStringList({"USE_BYTEDANCE_EFFECT None  0"}));
  EXPECT_EQ(ReadBeautyFile(path), cleared);

  // A name chooses its style; an unknown name changes nothing.
  rec.Clear();
  // naicha was not among the steps, so its strength is still the default 50. The unknown name
  // after it adds no second message and leaves row 1 chosen.
  model.updateInfo("style_makeup/naicha", false);
  model.updateInfo("style_makeup/none", false);
  EXPECT_EQ(model.selectIndex(), 1);
  EXPECT_EQ(rec.Decoded(), QStringList({"USE_BYTEDANCE_EFFECT None style_makeup/naicha 50"}));
  model.updateInfo("style_makeup/qise", false);
  EXPECT_EQ(model.selectIndex(), 0);
  // Returns to naicha so that a row is chosen for the strength change below. None of the choices
  // by name shows up as a choice event.
  model.updateInfo("style_makeup/naicha", false);
  EXPECT_TRUE(choices.Take().isEmpty());

  // Delivery failing: logged, the record is updated all the same.
  rec.SetFailing(true);
  model.setSelectIdStrength(12);
  EXPECT_EQ(params->beaty_strength, 12);
  rec.SetFailing(false);

  QSignalSpy enabled(&model, &Rureva::BeautyInfoRoleViewModel::enableChanged);
  model.setEnable(true);
  // Repeating the current value emits no signal, so two calls count as one change.
  model.setEnable(true);
  EXPECT_EQ(enabled.count(), 1);
}

// A camera not used through the virtual camera keeps its stored makeup in
// its record: the binding chooses nothing, and later choices are sent but
// not stored there.
TEST_F(BeautyModelsCameraTest, MakeupOfACameraOutsideTheVirtualCameraStaysInItsRecord) {
  vcctest::EnsureVccTestApp();
  auto camera = OpenCamera(0x4C04, "VY4C04MKNV");
  QFile::remove(Rureva::PathHelper::GetAppLocationDataLocation() + "/custom_beaty.json");
  auto params = Rureva::VirtualCamParams::Singleton().GetParam(camera->deviceName(), camera->serialNum());
  params->use_virtual = false;
  params->beaty_name = "style_makeup/qise";
  params->beaty_strength = 64;
  vcctest::ControlRecorder rec;
  Rureva::BeautyInfoRoleViewModel model;
  model.SetCamera(camera);
  EXPECT_EQ(model.selectIndex(), -1);
  EXPECT_EQ(model.selectIdStrength(), -1);
  // Binding still sends the switch-off message, although the record holds a style.
  EXPECT_EQ(rec.Decoded(), QStringList({"USE_BYTEDANCE_EFFECT None  0"}));
  for (int row = 0; row < 6; ++row) {
    EXPECT_FALSE(model.data(model.index(row, 0), Rureva::BeautySelectRole).toBool()) << row;
    // The record's 64 must not leak into a row either: with the file removed, all six show the
    // default.
    EXPECT_EQ(model.data(model.index(row, 0), Rureva::BeautyStrengthRole).toInt(), 50) << row;
  }
  rec.Clear();
  model.setSelectId(4);
  model.setSelectIdStrength(55);
  // Strengths are toned down here as for a camera in virtual use: 50 goes out as 35 and 55 as 38.
  EXPECT_EQ(rec.Decoded(), QStringList({"USE_BYTEDANCE_EFFECT None style_makeup/oumei 35",
                                        "USE_BYTEDANCE_EFFECT None style_makeup/oumei 38"}));
  EXPECT_EQ(params->beaty_name, "style_makeup/qise");
  EXPECT_EQ(params->beaty_strength, 64);
}

// Covers the three levels of a template from binding to reset, then binds a second camera to the
// same model to load a file with irregular entries.
TEST_F(BeautyModelsCameraTest, TemplateLevelsAreSentOneByOneAndKeptPerCamera) {
  vcctest::EnsureVccTestApp();
  auto camera = OpenCamera(0x4C04, "VY4C04TMPL");
  const QString path =
      Rureva::PathHelper::GetAppLocationDataLocation() + "/VY4C04TMPL_custom_beaty_template.json";
  // The file name contains the camera's serial number. A file left by an earlier run would replace
  // the template defaults expected in the first three messages.
  QFile::remove(path);
  auto params = Rureva::VirtualCamParams::Singleton().GetParam(camera->deviceName(), camera->serialNum());
  params->use_virtual = true;
  params->beaty_template = "elegant_mode";
  params->beaty_whiten = 11;
  params->beaty_smooth = 23;
  params->beaty_clear = 33;
  vcctest::ControlRecorder rec;
  Rureva::BeautyTemplateInfoRoleViewModel model;
  QSignalSpy cancelled(camera.get(), &Rureva::CameraCorv::presetSceneCancelSelected);
  BeautyEventLog selects("ReportBeautyTemplateSelectEvent");

  // The defaults of the template (no file yet), then the record's levels;
  // smoothing travels halved.
  model.SetCamera(camera);
  // Template 2 has the defaults 50, 80 and 25, so smoothing goes out as 40. The record's 23 halves
  // to 11.5 and is sent as 11, while the file below keeps the full 23.
  EXPECT_EQ(rec.Decoded(), QStringList({"USE_BYTEDANCE_TEMEPLATE BEAUTY_WHITENING elegant_mode 50",
                                        "USE_BYTEDANCE_TEMEPLATE BEAUTY_SMOOTH elegant_mode 40",
                                        "USE_BYTEDANCE_TEMEPLATE BEAUTY_CLEAR elegant_mode 25",
                                        "USE_BYTEDANCE_TEMEPLATE BEAUTY_WHITENING elegant_mode 11",
                                        "USE_BYTEDANCE_TEMEPLATE BEAUTY_SMOOTH elegant_mode 11",
                                        "USE_BYTEDANCE_TEMEPLATE BEAUTY_CLEAR elegant_mode 33"}));
  EXPECT_EQ(cancelled.count(), 0);
  QJsonArray saved = ReadBeautyFile(path);
  ASSERT_EQ(saved.size(), 3);
  EXPECT_EQ(saved[0].toObject(),
            QJsonObject({{"id", 0}, {"whitening", 15}, {"smooth", 20}, {"clear", 30}, {"select", false}}));
  EXPECT_EQ(saved[1].toObject(),
            QJsonObject({{"id", 1}, {"whitening", 30}, {"smooth", 40}, {"clear", 20}, {"select", false}}));
  EXPECT_EQ(saved[2].toObject(),
            QJsonObject({{"id", 2}, {"whitening", 11}, {"smooth", 23}, {"clear", 33}, {"select", true}}));

  rec.Clear();
  model.setSelectIdSmooth(77);
  // 77 halves to 38.5 and the fraction is dropped. The record, both files and the model keep 77.
  EXPECT_EQ(rec.Decoded(), QStringList({"USE_BYTEDANCE_TEMEPLATE BEAUTY_SMOOTH elegant_mode 38"}));
  EXPECT_EQ(params->beaty_smooth, 77);
  // Read from the settings file on disk, which shows that the change was saved there without a
  // separate save call.
  EXPECT_EQ(BeautySavedRecord("VY4C04TMPL").value("beaty_smooth").toInt(), 77);
  EXPECT_EQ(ReadBeautyFile(path)[2].toObject().value("smooth").toInt(), 77);
  EXPECT_EQ(model.selectIdSmooth(), 77);
  EXPECT_EQ(cancelled.count(), 1);

  // A level the disk refuses to store leaves the camera's file whole.
  {
    const std::string whole = veyra_test::PythonJson(path);
    ASSERT_NE(whole.find("\"smooth\": 77"), std::string::npos) << whole;
    {
      // Ends with the inner block, so the setter that restores 77 can write again.
      veyra_test::FileSizeLimit refuse(64, false);
      model.setSelectIdSmooth(78);
    }
    EXPECT_EQ(veyra_test::PythonJson(path), whole);
    // As with the makeup file, the open dot at the end requires a further character and so leaves
    // the camera's own file out of the list.
    EXPECT_TRUE(veyra_test::NamesBeside(path).filter(QRegularExpression("^VY4C04TMPL_custom_beaty_template\\.json.")).isEmpty())
        << "no temporary file is left";
    // Brings the model back to the value that the file has kept.
    model.setSelectIdSmooth(77);
  }

  // Choosing template 1 reports its defaults and sends its three levels.
  rec.Clear();
  model.setSelectId(1);
  // A single entry means that neither the binding nor the level changes before it were reported as
  // a selection. The event carries the full smoothing 40, the message below the halved 20.
  EXPECT_EQ(selects.Take(), QStringList{"1 30 40 20"});
  EXPECT_EQ(rec.Decoded(), QStringList({"USE_BYTEDANCE_TEMEPLATE BEAUTY_WHITENING nature_mode 30",
                                        "USE_BYTEDANCE_TEMEPLATE BEAUTY_SMOOTH nature_mode 20",
                                        "USE_BYTEDANCE_TEMEPLATE BEAUTY_CLEAR nature_mode 20"}));
  EXPECT_EQ(params->beaty_template, "nature_mode");
  EXPECT_FALSE(model.hasChanges());
  struct Level {
    // A pointer to the setter lets one loop body serve all three levels; each row pairs it with
    // the value to set and the message expected.
    void (Rureva::BeautyTemplateInfoRoleViewModel::*set)(int);
    int value;
    const char* sent;
  };
  // The smoothing row shows why changes cannot be judged by what is sent: 41 and the default 40
  // both go out as 20, yet 41 has to count as a change.
  for (const Level& level : {Level{&Rureva::BeautyTemplateInfoRoleViewModel::setSelectIdWhitening, 31,
                                   "USE_BYTEDANCE_TEMEPLATE BEAUTY_WHITENING nature_mode 31"},
                             Level{&Rureva::BeautyTemplateInfoRoleViewModel::setSelectIdSmooth, 41,
                                   "USE_BYTEDANCE_TEMEPLATE BEAUTY_SMOOTH nature_mode 20"},
                             Level{&Rureva::BeautyTemplateInfoRoleViewModel::setSelectIdClear, 21,
                                   "USE_BYTEDANCE_TEMEPLATE BEAUTY_CLEAR nature_mode 21"}}) {
    // Each level alone away from its default counts as a change.
    rec.Clear();
    (model.*level.set)(level.value);
    EXPECT_EQ(rec.Decoded(), QStringList{level.sent});
    EXPECT_TRUE(model.hasChanges()) << level.sent;
    // Also puts the level back for the next round, so that there again a single level differs from
    // its default.
    model.resetCurrentTemplate();
    EXPECT_FALSE(model.hasChanges()) << level.sent;
  }
  // The last reset reached the camera's record too: it holds the defaults of template 1, with
  // smoothing not halved.
  EXPECT_EQ(params->beaty_whiten, 30);
  EXPECT_EQ(params->beaty_smooth, 40);
  EXPECT_EQ(params->beaty_clear, 20);

  // Clearing: the switch-off message, the report of no template, every
  // "select" false in the file.
  rec.Clear();
  model.setSelectId(-1);
  EXPECT_EQ(rec.Decoded(), QStringList({"USE_BYTEDANCE_TEMEPLATE None  0"}));
  // The event takes the id -1 and three zeros in place of the levels.
  EXPECT_EQ(selects.Take(), QStringList{"-1 0 0 0"});
  for (const QJsonValue& v : ReadBeautyFile(path)) EXPECT_FALSE(v.toObject().value("select").toBool());
  rec.Clear();
  model.resetCurrentTemplate();  // nothing chosen: nothing happens
  model.setSelectIdWhitening(5);
  EXPECT_EQ(rec.size(), 0u);

  // A second camera's file: an id outside the table is ignored, a short
  // element loads zeros, extra positions are written back with levels -1.
  auto second = OpenCamera(0x4C04, "VY4C04TMP2");
  const QString second_path =
      Rureva::PathHelper::GetAppLocationDataLocation() + "/VY4C04TMP2_custom_beaty_template.json";
  // Written before the second camera is bound, because binding is what loads the file that belongs
  // to its serial number.
  QFile file(second_path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  // Ids do not follow positions here: template 1 is in the second element, template 0 in the
  // third, and template 2 is missing. The last element has no id and must not disturb row 0.
  file.write(R"([{"id": 5, "whitening": 10}, {"id": 1, "whitening": 10},
                  {"id": 0, "smooth": 8, "clear": 9}, {"note": "kept"}])");
  file.close();
  auto second_params = Rureva::VirtualCamParams::Singleton().GetParam(second->deviceName(), second->serialNum());
  second_params->use_virtual = true;
  second_params->beaty_template = "nature_mode";
  second_params->beaty_whiten = 1;
  second_params->beaty_smooth = 2;
  second_params->beaty_clear = 3;
  rec.Clear();
  // Starts before the binding, since the warning is logged while the file is being loaded.
  const crv::testing::LogCapture log;
  model.SetCamera(second);
  EXPECT_TRUE(log.Contains(" W ")) << log.Text();
  EXPECT_TRUE(log.Contains("invalid beauty template id in json: 5")) << log.Text();
  const QStringList sent = rec.Decoded();
  ASSERT_EQ(sent.size(), 6);
  // The first three messages show the file's levels for template 1: whitening 10, and 0 for the
  // two missing keys. The three from the record follow, and their values are checked through the
  // saved file.
  EXPECT_EQ(sent.mid(0, 3), QStringList({"USE_BYTEDANCE_TEMEPLATE BEAUTY_WHITENING nature_mode 10",
                                         "USE_BYTEDANCE_TEMEPLATE BEAUTY_SMOOTH nature_mode 0",
                                         "USE_BYTEDANCE_TEMEPLATE BEAUTY_CLEAR nature_mode 0"}));
  const QJsonArray second_saved = ReadBeautyFile(second_path);
  // Saving goes by position: element 0 came in with id 5 and leaves as template 0, with the 8 and
  // 9 read from the third element.
  ASSERT_EQ(second_saved.size(), 4);
  EXPECT_EQ(second_saved[0].toObject(),
            QJsonObject({{"id", 0}, {"whitening", 0}, {"smooth", 8}, {"clear", 9}, {"select", false}}));
  // Template 2 was not in the file and is written with its defaults.
  EXPECT_EQ(second_saved[2].toObject(),
            QJsonObject({{"id", 2}, {"whitening", 50}, {"smooth", 80}, {"clear", 25}, {"select", false}}));
  // The record's 1, 2 and 3 win over the 10, 0 and 0 that the file gave for this template.
  EXPECT_EQ(second_saved[1].toObject(),
            QJsonObject({{"id", 1}, {"whitening", 1}, {"smooth", 2}, {"clear", 3}, {"select", true}}));
  // The fourth element has no template behind it. It keeps its own key, gets its position as id,
  // and is written with the level -1 that stands for no template.
  EXPECT_EQ(second_saved[3].toObject(), QJsonObject({{"note", "kept"},
                                                     {"id", 3},
                                                     {"whitening", -1},
                                                     {"smooth", -1},
                                                     {"clear", -1},
                                                     {"select", false}}));
}

}  // namespace
