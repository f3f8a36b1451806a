// Whether the enhanced background blur is offered, at 4K and for the
// preview in use, and which tooltip key goes with it, over the machine's
// answers and the recorded bokeh test; and that a change of the preview's
// 4K state makes the interface read the two live properties again.

#include <QtTest/QSignalSpy>

#include "previewer/camera_previewer.h"
#include "vcc_test_env.h"
#include "virtual_camera_controller/background_blur_view_model.h"
#include "virtual_camera_controller/virtual_camera_controller.h"

namespace {

using Rureva::BackgroundBlurViewModel;

TEST(BackgroundBlurViewModelTest, MachineAnswersAndPreviewFormatDecideOfferAndTooltip) {
  vcctest::EnsureVccTestApp();
  const QStringList gpus = {"gpu-a", "gpu-b"};
  struct Case {
    const char* name;
    BackgroundBlurViewModel::Facts facts;
    bool support, support4k;
    bool enabled_1080, enabled_4k;
    const char* tip_1080;
    const char* tip_4k;
  };
  auto facts = [](bool gpu, bool gpu4k, QStringList now, QStringList tested, bool bokeh, bool bokeh4k) {
    BackgroundBlurViewModel::Facts f;
    f.blur_gpu_mode = gpu;
    f.blur_4k_gpu_mode = gpu4k;
    f.gpu_names = std::move(now);
    f.tested_gpu_names = std::move(tested);
    f.tested_bokeh = bokeh;
    f.tested_4k_bokeh = bokeh4k;
    return f;
  };
  const QStringList reversed = {"gpu-b", "gpu-a"};
  const Case cases[] = {
      {"nothing supported, no matching test", facts(false, false, gpus, {}, true, true), false, false, false, false,
       "amd_not_support_bokeh_desc", "amd_not_support_bokeh_desc"},
      // With GPU mode the test file is not consulted, even when it matches.
      {"gpu mode without 4k", facts(true, false, gpus, gpus, true, true), true, false, true, false, "bokeh_tooltip",
       "deadline_use_4K"},
      {"test matches: bokeh but not 4k", facts(false, false, gpus, gpus, true, false), true, false, true, false,
       "bokeh_tooltip", "amd_not_support_4k_bokeh_desc"},
      {"test matches: bokeh and 4k", facts(false, false, gpus, gpus, true, true), true, true, true, true,
       "bokeh_tooltip", "bokeh_tooltip"},
      {"test recorded in another order", facts(false, false, gpus, reversed, true, true), false, false, false, false,
       "amd_not_support_bokeh_desc", "amd_not_support_bokeh_desc"},
      {"two empty lists match", facts(false, false, {}, {}, true, false), true, false, true, false, "bokeh_tooltip",
       "amd_not_support_4k_bokeh_desc"},
      {"4k gpu mode alone", facts(false, true, gpus, {}, false, false), false, true, false, false,
       "amd_not_support_bokeh_desc", "amd_not_support_bokeh_desc"},
      {"4k gpu mode with tested bokeh", facts(false, true, gpus, gpus, true, false), true, true, true, true,
       "bokeh_tooltip", "bokeh_tooltip"},
      {"both gpu modes", facts(true, true, gpus, {}, false, false), true, true, true, true, "bokeh_tooltip",
       "bokeh_tooltip"},
  };
  for (const Case& c : cases) {
    bool is4k = false;
    const BackgroundBlurViewModel::Facts f = c.facts;
    BackgroundBlurViewModel model(nullptr, [f] { return f; }, [&is4k] { return is4k; });
    EXPECT_FALSE(model.needBokehTest()) << c.name;
    EXPECT_EQ(model.supportBokeh(), c.support) << c.name;
    EXPECT_EQ(model.support4KBokeh(), c.support4k) << c.name;
    EXPECT_EQ(model.bokehEnabled(), c.enabled_1080) << c.name;
    EXPECT_EQ(model.bokehToolTip(), QString::fromLatin1(c.tip_1080)) << c.name;
    // The preview's format is read live at every property read.
    is4k = true;
    EXPECT_EQ(model.bokehEnabled(), c.enabled_4k) << c.name;
    EXPECT_EQ(model.bokehToolTip(), QString::fromLatin1(c.tip_4k)) << c.name;
    EXPECT_EQ(model.supportBokeh(), c.support) << c.name;
    EXPECT_EQ(model.support4KBokeh(), c.support4k) << c.name;
    // The QML names read the same values.
    EXPECT_EQ(model.property("bokehEnabled").toBool(), c.enabled_4k) << c.name;
    EXPECT_EQ(model.property("bokehToolTip").toString(), QString::fromLatin1(c.tip_4k)) << c.name;
    model.amdBokehTest();
    EXPECT_EQ(model.bokehEnabled(), c.enabled_4k) << c.name;
  }
}

TEST(BackgroundBlurViewModelTest, APreviewFormatChangeAsksForTheLivePropertiesAgain) {
  vcctest::EnsureVccTestApp();
  Rureva::VirtualCameraController controller(nullptr, Rureva::CameraPreviewer::Singleton());
  BackgroundBlurViewModel* blur = controller.backgroundBlur();
  ASSERT_NE(blur, nullptr);
  QSignalSpy enabled(blur, &BackgroundBlurViewModel::bokehEnabledChanged);
  QSignalSpy tip(blur, &BackgroundBlurViewModel::bokehToolTipChanged);
  QSignalSpy support(blur, &BackgroundBlurViewModel::supportBokehChanged);
  QSignalSpy support4k(blur, &BackgroundBlurViewModel::support4KBokehChanged);
  emit Rureva::CameraPreviewer::Singleton()->is4kChanged();
  EXPECT_EQ(enabled.count(), 1);
  EXPECT_EQ(tip.count(), 1);
  EXPECT_EQ(support.count(), 0);
  EXPECT_EQ(support4k.count(), 0);
  // This machine has no GPU blur and no bokeh test: nothing is offered.
  EXPECT_FALSE(blur->supportBokeh());
  EXPECT_EQ(blur->bokehToolTip(), "amd_not_support_bokeh_desc");
}

}  // namespace
