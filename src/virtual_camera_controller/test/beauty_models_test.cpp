// The makeup and beauty-template lists: their files and their edge rules.

#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

#include "vcc_test_env.h"
#include "virtual_camera_controller/camera_beauty_info.h"
#include "virtual_camera_controller/camera_beauty_template_info.h"

namespace {

QJsonArray ReadBeautyFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return QJsonArray();
  return QJsonDocument::fromJson(file.readAll()).array();
}

TEST(BeautyModelsTest, MakeupFileRestoresTheChoiceAndResetWritesSixDefaults) {
  vcctest::EnsureVccTestApp();
  vcctest::ControlRecorder rec;
  QString path;
  {
    Rureva::BeautyInfoRoleViewModel model;
    path = model.storagePath();
    QFile::remove(path);
  }
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(R"([{"id": 3, "strength": 20, "select": true}, {"id": 9, "select": true}, {"select": true}])");
  file.close();
  Rureva::BeautyInfoRoleViewModel model;
  EXPECT_EQ(model.selectIndex(), 3);
  EXPECT_EQ(model.selectIdStrength(), 20);
  EXPECT_EQ(rec.size(), 0u);  // no camera bound: nothing sent
  model.setSelectIdStrength(33);
  model.resetCameraSettings();
  const QJsonArray saved = ReadBeautyFile(path);
  ASSERT_EQ(saved.size(), 6);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(saved[i].toObject().value("strength").toInt(), 50) << i;
    EXPECT_FALSE(saved[i].toObject().value("select").toBool()) << i;
  }
  EXPECT_EQ(model.selectIndex(), -1);
  EXPECT_EQ(model.selectIdStrength(), -1);
}

TEST(BeautyModelsTest, TemplateDefaultsChangesAndReset) {
  vcctest::EnsureVccTestApp();
  Rureva::BeautyTemplateInfoRoleViewModel model;
  EXPECT_EQ(model.getDefaultValue(258, 2), 80);
  EXPECT_EQ(model.getDefaultValue(257, 3), 0);
  EXPECT_EQ(model.getDefaultValue(260, 0), 0);
  model.setSelectId(0);
  EXPECT_FALSE(model.hasChanges());
  model.setSelectIdWhitening(16);
  EXPECT_TRUE(model.hasChanges());
  model.resetCurrentTemplate();
  EXPECT_FALSE(model.hasChanges());
  EXPECT_EQ(model.selectIdWhitening(), 15);
  model.setSelectId(3);  // no such template
  EXPECT_EQ(model.selectIdWhitening(), -1);
  EXPECT_FALSE(model.hasChanges());
}

}  // namespace
