#include "virtual_camera_controller/background_blur_view_model.h"

#include "previewer/camera_previewer.h"
#include "utilities/helper/helper.h"
#include "utilities/helper/path_helper.h"

namespace Rureva {

namespace {

BackgroundBlurViewModel::Facts MachineBlurFacts() {
  BackgroundBlurViewModel::Facts facts;
  facts.blur_4k_gpu_mode = Helper::SupportBlur4kGPUMode();
  facts.blur_gpu_mode = Helper::SupportBlurGPUMode();
  if (facts.blur_gpu_mode) return facts;
  const QString path = PathHelper::GetBokehTestJsonPath();
  facts.gpu_names = Helper::GetGPUNameList();
  facts.tested_gpu_names = Helper::GetGPUNameListFromBokehTestJsonFile(path);
  if (facts.gpu_names == facts.tested_gpu_names) {
    Helper::GetBokenSupportInfoFromBokehTestJsonFile(facts.tested_bokeh, facts.tested_4k_bokeh, path);
  }
  return facts;
}

}  // namespace

BackgroundBlurViewModel::BackgroundBlurViewModel(QObject* parent, const FactsSource& facts_source, Is4kQuery is4k)
    : QObject(parent), is4k_(std::move(is4k)) {
  const Facts facts = facts_source ? facts_source() : MachineBlurFacts();
  blur_4k_gpu_mode_ = facts.blur_4k_gpu_mode;
  blur_gpu_mode_ = facts.blur_gpu_mode;
  // A test file recorded on other GPUs says nothing about these; with the
  // GPU mode supported the file is not consulted at all.
  if (!blur_gpu_mode_ && facts.gpu_names == facts.tested_gpu_names) {
    tested_bokeh_ = facts.tested_bokeh;
    tested_4k_bokeh_ = facts.tested_4k_bokeh;
  }
}

bool BackgroundBlurViewModel::PreviewIs4k() const {
  if (is4k_) return is4k_();
  return CameraPreviewer::Singleton()->is4k();
}

bool BackgroundBlurViewModel::bokehEnabled() const {
  if (!supportBokeh()) return false;
  if (!support4KBokeh() && PreviewIs4k()) return false;
  return true;
}

QString BackgroundBlurViewModel::bokehToolTip() const {
  if (!supportBokeh()) return QStringLiteral("amd_not_support_bokeh_desc");
  if (!support4KBokeh() && PreviewIs4k()) {
    return blur_gpu_mode_ ? QStringLiteral("deadline_use_4K") : QStringLiteral("amd_not_support_4k_bokeh_desc");
  }
  return QStringLiteral("bokeh_tooltip");
}

}  // namespace Rureva
