// Image templates: named sets of image settings kept in numbered slots on
// the camera. The template lock guards the local copy only, never a request.

#include <QtCore/QPointer>

#include <memory>
#include <utility>
#include <vector>

#include "camera/camera_corv.h"
#include "llog/llog.h"

namespace Rureva {

void CameraCorv::InitTemplate() {
  if (!uvc_extend_) return;
  ImageTemplateInfo info;
  if (!uvc_extend_->GetImageTemplateInfo(info)) {
    LLOGE << "get image template info error!";
    return;
  }
  std::map<int, QString> names;
  for (int slot = 1; slot < template_slot_count_; ++slot) {
    if (!((info.slot_mask >> slot) & 1)) continue;
    std::string name;
    uvc_extend_->GetImageTemplateName(static_cast<signed char>(slot), name);
    names[slot] = QString::fromUtf8(name.c_str());
  }
  std::lock_guard<std::mutex> lock(template_mutex_);
  template_info_ = info;
  template_names_.swap(names);
}

CameraCorv::TemplateRemoved CameraCorv::RemoveTemplateFrom(uvc::UVCCameraExtendController& ext, int id) {
  TemplateRemoved removed;
  removed.first_read = ext.GetImageTemplateInfo(removed.first);
  if (!removed.first_read) {
    LLOGE << "get image template info error!";
    return removed;
  }
  removed.deleted = ext.DeleteTemplate(static_cast<signed char>(id));
  if (!removed.deleted) {
    LLOGE << "Del image template info error!";
    return removed;
  }
  removed.reread = ext.GetImageTemplateInfo(removed.after);
  return removed;
}

bool CameraCorv::AdoptTemplateRemoved(int id, const TemplateRemoved& removed) {
  std::lock_guard<std::mutex> lock(template_mutex_);
  if (!removed.first_read) return false;
  template_info_ = removed.first;
  if (!removed.deleted) return false;
  if (removed.reread) template_info_ = removed.after;
  template_names_.erase(id);
  return true;
}

bool CameraCorv::removeImageTemplate(int id) {
  if (!uvc_extend_) {
    LLOGW << "assert failed!";
    return false;
  }
  if (SendSettingsFromWorker()) {
    RequestRemoveImageTemplate(id, this, nullptr);
    return true;
  }
  return AdoptTemplateRemoved(id, RemoveTemplateFrom(*uvc_extend_, id));
}

void CameraCorv::RequestRemoveImageTemplate(int id, QObject* context, std::function<void(bool)> then) {
  auto finish = [then](bool removed) {
    if (then) then(removed);
  };
  if (!uvc_extend_) {
    LLOGW << "assert failed!";
    return finish(false);
  }
  if (!SendSettingsFromWorker()) return finish(AdoptTemplateRemoved(id, RemoveTemplateFrom(*uvc_extend_, id)));
  QPointer<CameraCorv> self(this);
  QPointer<QObject> target(context);
  RequestFromDevice<TemplateRemoved>(
      this, [id](uvc::UVCCameraExtendController& ext) { return RemoveTemplateFrom(ext, id); },
      [self, target, id, finish](TemplateRemoved removed) {
        const bool done = self->AdoptTemplateRemoved(id, removed);
        if (target) finish(done);
      },
      [target, finish] {
        if (target) finish(false);
      });
}

void CameraCorv::ClearTemplate() {
  if (!uvc_extend_) return;
  if (SendSettingsFromWorker()) {
    RequestClearTemplates();
    return;
  }
  ImageTemplateInfo info;
  if (!uvc_extend_->GetImageTemplateInfo(info)) {
    LLOGE << "get image template info error!";
    return;
  }
  {
    std::lock_guard<std::mutex> lock(template_mutex_);
    template_info_ = info;
  }
  for (int slot = 1; slot < template_slot_count_; ++slot) {
    if (!((info.slot_mask >> slot) & 1)) continue;
    removeImageTemplate(slot);
    LLOGV << "remove image template, id: " << slot;
  }
  std::lock_guard<std::mutex> lock(template_mutex_);
  template_names_.clear();
}

// ClearTemplate with the record read and every used slot deleted on the
// device worker, behind the requests made before it; the record and the
// names here follow once the camera has answered.
void CameraCorv::RequestClearTemplates() {
  struct Cleared {
    bool read = false;
    ImageTemplateInfo info;
    std::vector<std::pair<int, TemplateRemoved>> removed_slots;
  };
  const int slot_count = template_slot_count_;
  RequestFromDevice<Cleared>(
      this,
      [slot_count](uvc::UVCCameraExtendController& ext) {
        Cleared c;
        c.read = ext.GetImageTemplateInfo(c.info);
        if (!c.read) {
          LLOGE << "get image template info error!";
          return c;
        }
        for (int slot = 1; slot < slot_count; ++slot) {
          if (!((c.info.slot_mask >> slot) & 1)) continue;
          c.removed_slots.emplace_back(slot, RemoveTemplateFrom(ext, slot));
        }
        return c;
      },
      [this](Cleared c) {
        if (!c.read) return;
        {
          std::lock_guard<std::mutex> lock(template_mutex_);
          template_info_ = c.info;
        }
        for (const auto& [slot, removed] : c.removed_slots) {
          AdoptTemplateRemoved(slot, removed);
          LLOGV << "remove image template, id: " << slot;
        }
        std::lock_guard<std::mutex> lock(template_mutex_);
        template_names_.clear();
      });
}

bool CameraCorv::useImageTemplate(int id) {
  if (static_cast<signed char>(id & 0xFF) < 0) return false;
  if (!uvc_extend_) {
    LLOGW << "assert failed!";
    return false;
  }
  if (SendSettingsFromWorker()) {
    RequestImageTemplate(id, this, nullptr);
    return true;
  }
  if (!uvc_extend_->SetImageTemplate(static_cast<signed char>(id), kImageOperationApply)) {
    LLOGE << "set image template info error!";
    return false;
  }
  ImageTemplateInfo info;
  if (uvc_extend_->GetImageTemplateInfo(info)) {
    std::lock_guard<std::mutex> lock(template_mutex_);
    template_info_ = info;
  }
  // The camera needs a moment to apply the slot before its values read back.
  CameraTimer::SingleShot(1000, this, [this] { GetImagingProperties(); });
  return true;
}

void CameraCorv::RequestImageTemplate(int id, QObject* context, std::function<void(bool)> then) {
  auto finish = [then](bool applied) {
    if (then) then(applied);
  };
  if (static_cast<signed char>(id & 0xFF) < 0) return finish(false);
  if (!uvc_extend_) {
    LLOGW << "assert failed!";
    return finish(false);
  }
  if (!SendSettingsFromWorker()) return finish(useImageTemplate(id));
  struct Applied {
    bool applied = false;
    bool info_read = false;
    ImageTemplateInfo info;
  };
  QPointer<CameraCorv> self(this);
  QPointer<QObject> target(context);
  // 1: applied, -1: refused or dropped, 0: not answered yet.
  auto outcome = std::make_shared<int>(0);
  RequestFromDevice<Applied>(
      this,
      [id](uvc::UVCCameraExtendController& ext) {
        Applied a;
        if (!ext.SetImageTemplate(static_cast<signed char>(id), kImageOperationApply)) {
          LLOGE << "set image template info error!";
          return a;
        }
        a.applied = true;
        a.info_read = ext.GetImageTemplateInfo(a.info);
        return a;
      },
      [self, target, finish, outcome](Applied a) {
        *outcome = a.applied ? 1 : -1;
        if (a.applied && a.info_read) {
          std::lock_guard<std::mutex> lock(self->template_mutex_);
          self->template_info_ = a.info;
        }
        if (target) finish(a.applied);
      },
      [target, finish, outcome] {
        *outcome = -1;
        if (target) finish(false);
      });
  // The camera needs a moment to apply the slot before its values read back.
  // The read is asked a second from now, as when the camera answers at once,
  // so that it reaches the camera behind the slot and whatever a scene sends
  // after the slot, and before what a scene sends later still. A slot the
  // camera refused changed nothing and is not read back.
  CameraTimer::SingleShot(1000, this, [this, outcome] {
    if (*outcome >= 0) GetImagingProperties();
  });
}

std::map<int, QString> CameraCorv::GetTemplateInfos() {
  std::lock_guard<std::mutex> lock(template_mutex_);
  return template_names_;
}

void CameraCorv::SetTemplateInfo(int id, const QString& name) {
  std::lock_guard<std::mutex> lock(template_mutex_);
  template_names_[id] = name;
}

int CameraCorv::GetCurTemplateId() const {
  std::lock_guard<std::mutex> lock(template_mutex_);
  return static_cast<signed char>(template_info_.index);
}

}  // namespace Rureva
