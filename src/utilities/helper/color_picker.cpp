/*
 * Runs colour picks on a worker thread, one at a time, guarded by picking_. processColorPicking
 * copies the callbacks and starts Work, which waits for a paused effect to settle, takes a frame,
 * builds the matting model, picker, keyer and tuner where they are lacking, and queues colour and
 * parameters to the host on the owner's thread. The components survive between picks under
 * destroy_mutex_, which the worker holds for a whole pick, so destroyAll only leaves a request
 * meanwhile. munalPickColor samples one pixel on the calling thread and starts no pick.
 */
#include "utilities/helper/color_picker.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFileInfo>
#include <QtCore/QMetaObject>
#include <QtCore/QPointer>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "bokeh_wrapper/auto_color_picker.h"
#include "bokeh_wrapper/auto_tune.h"
#include "bokeh_wrapper/chroma_key_filter_wrapper.h"
#include "camera/camera_corv.h"
#include "corevideo/corevideo.h"
#include "llog/llog.h"
#include "previewer/camera_previewer.h"
#include "segmentor/rvm/config/config.h"
#include "segmentor/rvm/rvm_context.h"
#include "settings/app_settings.h"
#include "utilities/shell_hooks.h"
#include "util/model_dencrypt.h"
#include "util/vxa_log.h"

namespace Rureva {

namespace {

// Version names of the matting models. CreateSegmentor chooses one by the orientation of the frame
// and uses it both in the file path and in the model configuration.
constexpr char kPortraitMattingModel[] = "0ab28862";
constexpr char kLandscapeMattingModel[] = "db991139";
// The settle wait is cut in slices so that closing the picker ends it soon.
constexpr int kPickerSettleSliceMs = 10;

// Milliseconds since `start`, counted in whole microseconds.
double PickerElapsedMs(const std::chrono::steady_clock::time_point& start) {
  // The steady clock keeps a change of the system time out of the measurement. 1234 microseconds
  // come out as 1.234.
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  return static_cast<double>(us.count()) / 1000.0;
}

// A colour component as the keyer reports it, truncated; outside 0-255 the
// colour is invalid.
QColor PickerColorFromScalar(const cv::Scalar& rgb) {
  const int r = static_cast<int>(rgb[0]);
  const int g = static_cast<int>(rgb[1]);
  const int b = static_cast<int>(rgb[2]);
  return QColor(r, g, b);
}

// Caps at 100 and drops the fraction: 104.2 becomes 100 and 35.8 becomes 35.
int PickerLimit100(float value) { return static_cast<int>(value > 100.f ? 100.f : value); }

// The "greenscreen_color_select" usage event of a key colour the picker
// applied: pure green and pure blue by name, any other colour as custom.
void ReportGreenScreenColorSelect(const QColor& color, const char* method) {
  // The match is exact, so (0, 254, 0) is already reported as custom.
  const char* type = color == QColor(0, 255, 0) ? "green" : color == QColor(0, 0, 255) ? "blue" : "custom";
  const QString rgb = QStringLiteral("%1,%2,%3").arg(color.red()).arg(color.green()).arg(color.blue());
  ShellHooks::ReportEvent(QStringLiteral("ReportGreenScreenColorSelectEvent"),
                          {QString::fromLatin1(type), rgb, QString::fromLatin1(method)});
}

}  // namespace

ColorPicker::ColorPicker(ColorPickerHost* host, QObject* parent) : QObject(parent), host_(host) {
  // The switch belongs to a shared singleton and is set here, before a pick can open a model.
  vxa::ModelDencrypt::GetInstance()->EnableToUseEncryptModel(true);
}

// The order matters. closing_ cuts the settle wait short, the join ensures that no worker still
// uses the members, and only then are the components freed. Results still queued for this object
// are not delivered once it is gone.
ColorPicker::~ColorPicker() {
  closing_ = true;
  JoinWorker();
  destroyAll();
  // Released after the tuner, which was handed this raw pointer in FeedAutoTuneInput.
  if (tune_pixel_buffer_ != nullptr) {
    tune_pixel_buffer_->Release();
    tune_pixel_buffer_ = nullptr;
  }
}

void ColorPicker::JoinWorker() {
  // The thread is not joinable before the first pick or after an earlier join, and joining it then
  // would throw.
  if (worker_.joinable()) worker_.join();
}

// A pick works on copies of these callbacks taken when it starts, so a new one takes effect with
// the next pick. They have no lock and must be set on the thread that starts the picks.
void ColorPicker::SetFrameSource(FrameSource source) { frame_source_ = std::move(source); }
void ColorPicker::SetPersonQuery(PersonQuery query) { person_query_ = std::move(query); }
void ColorPicker::SetModelLocator(ModelLocator locator) { model_locator_ = std::move(locator); }
void ColorPicker::SetSleeper(Sleeper sleeper) { sleeper_ = std::move(sleeper); }

// The worker holds this mutex for its whole pick, settle wait included, so the call blocks until a
// running pick ends. picking() answers without waiting.
bool ColorPicker::HasComponents() const {
  std::lock_guard<std::mutex> lock(destroy_mutex_);
  return segmentor_ && auto_color_picker_ && auto_tune_ && chroma_key_filter_;
}

// Blocks like HasComponents during a pick. The name is not cleared when the components are
// released, so it tells which model was opened last, not that one is loaded now.
std::string ColorPicker::LoadedModelVersion() const {
  std::lock_guard<std::mutex> lock(destroy_mutex_);
  return model_version_;
}

std::string ColorPicker::DefaultModelPath(const std::string& version) {
  const QString app = QCoreApplication::applicationDirPath();
  // The copy inside the camera extension is preferred. The fallback path is returned without a
  // check, and CreateSegmentor tests whether it exists.
  const QString bundled = app +
                          "/../Library/SystemExtensions/com.corvana.veyracontroller.camera-extension.systemextension/"
                          "Contents/Resources/models/" +
                          QString::fromStdString(version) + ".mlmodelc";
  if (QFileInfo::exists(bundled)) return bundled.toStdString();
  // Installed beside the application (and in the build tree) the models lie
  // in the shared resources folder.
  return (app + "/../Resources/models/" + QString::fromStdString(version) + ".mlmodelc").toStdString();
}

// The colour is left invalid because the automatic branch of Work does not read it.
void ColorPicker::autoPickColor() { processColorPicking(QColor(), true, true); }

void ColorPicker::choosePickColor(QColor color, bool need_pause) { processColorPicking(color, false, need_pause); }

// Only a weak reference is stored, so the picker does not keep the camera alive between picks. A
// pick holds a strong one for as long as it runs.
void ColorPicker::setCamera(std::shared_ptr<CameraCorv> camera) { camera_ = camera; }

void ColorPicker::processColorPicking(const QColor& color, bool automatic, bool need_pause) {
  std::shared_ptr<CameraCorv> camera = camera_.lock();
  // Checked before the host is touched, so a call refused here neither pauses the effect nor
  // changes the manual picking state.
  if (!camera || picking_.load()) return;
  // For an overlay the chosen colour is only announced by signal: no pause, no worker and no
  // tuning follow.
  if (!automatic && host_ != nullptr && host_->colorPickPurpose() == 1) {
    emit overlayColorPicked(color);
    return;
  }
  // The pause is requested before the worker starts, because the worker's settle wait counts on it
  // having been asked for already.
  if (need_pause && host_ != nullptr) host_->PauseApplyEffect();
  if (automatic && host_ != nullptr) host_->setEnableManualColorPicking(false);
  // The exchange is what claims the pick. From here on Work is responsible for clearing the flag.
  if (picking_.exchange(true)) return;
  // The previous worker has ended its pick; collect its thread.
  JoinWorker();
  FrameSource frames = frame_source_;
  PersonQuery person = person_query_;
  ModelLocator locator = model_locator_;
  Sleeper sleeper = sleeper_ ? sleeper_ : [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
  Request request{color, automatic, need_pause};
  // Assigning to a thread that is still joinable would terminate the process, which is why the
  // previous worker is joined first. It may still be in its last steps, since Work clears picking_
  // before it returns. Capturing this is sound because the destructor joins the worker.
  worker_ = std::thread([this, request, camera, frames, person, locator, sleeper] {
    Work(request, camera, frames, person, locator, sleeper);
  });
}

// Queued calls run in the order they were posted, so the host sees the key colour before the tuned
// parameters, and pickFinished comes last. Without a host the call does nothing.
void ColorPicker::PostToHost(std::function<void(ColorPickerHost*)> fn) {
  QPointer<ColorPicker> self(this);
  QMetaObject::invokeMethod(
      this,
      [self, fn] {
        if (self && self->host_ != nullptr) fn(self->host_);
      },
      Qt::QueuedConnection);
}

void ColorPicker::Work(Request request, std::shared_ptr<CameraCorv> camera, FrameSource frames,
                       PersonQuery person_query, ModelLocator locator, Sleeper sleeper) {
  // Taken before the settle wait and kept until the deferred destroy request has been read, so the
  // components cannot vanish in the middle of a pick.
  std::unique_lock<std::mutex> components(destroy_mutex_);
  // The body is a lambda so that its early returns still reach the steps below that clear
  // picking_, honour a deferred destroy and announce the end.
  [&] {
    if (request.pause) {
      // With the default of 500 ms this makes up to 50 slices of 10 ms, and closing_ is looked at
      // before each one.
      for (int waited = 0; waited < pause_settle_ms_ && !closing_; waited += kPickerSettleSliceMs) {
        sleeper(kPickerSettleSliceMs);
      }
    }
    if (closing_ || !camera) return;
    auto grab_start = std::chrono::steady_clock::now();
    cv::Mat frame;
    if (frames) {
      frames(frame);
    } else {
      CameraPreviewer::Singleton()->GetRecordWhiteFrame(frame);
    }
    if (frame.empty()) {
      LLOGE << "cur_image is empty!";
      return;
    }
    // The frame arrives as BGR, but FeedAutoTuneInput accepts only four-channel 8-bit pictures.
    cv::cvtColor(frame, frame, cv::COLOR_BGR2BGRA);
    // The camera query is handed a callback that reports closing_, which lets it learn that the
    // picker is shutting down.
    const bool person = person_query ? person_query() : camera->HasTrackObj([this] { return closing_.load(); });
    LLOGI << "has_person_head: " << person;
    LLOGI << "GetRecordWhiteFrame cost time: " << PickerElapsedMs(grab_start) << " ms";
    const auto tune_start = std::chrono::steady_clock::now();
    // A frame higher than wide takes the portrait model: 1080x1920 is vertical, while 1920x1080
    // and a square frame are not.
    if (!EnsureColorPickComponents(frame.rows > frame.cols, locator)) return;

    float similarity = 0.f;
    float smoothness = 0.f;
    cv::Mat mask;
    if (request.automatic) {
      // With a person in view the backdrop is judged with the help of a mask, otherwise from the
      // full image. The same choice decides below which Optimize call is used, as the mask stays
      // empty without a person.
      const vxb::bokeh_blur::ColorPickResult picked = person
                                                          ? auto_color_picker_->AutoPickBackgroundColorWithMask(frame)
                                                          : auto_color_picker_->AutoPickBackgroundColorFullImage(frame);
      if (person) auto_color_picker_->GetPersonMask(frame, mask);
      if (picked.code != 0) {
        LLOGE << "auto color pick failed!";
        return;
      }
      // The tuner must have the current frame before it optimizes, or it would work without this
      // picture.
      if (!FeedAutoTuneInput(frame)) return;
      cv::Scalar tuned;
      const int code = person ? auto_tune_->OptimizeWithMask(picked.picked_color, mask, similarity, smoothness, tuned, false)
                              : auto_tune_->OptimizeWithoutMask(picked.picked_color, similarity, smoothness, tuned, false);
      if (code != 0) {
        LLOGI << "OptimizeWithMask failed, error code: " << code;
        return;
      }
      const QColor key = PickerColorFromScalar(tuned);
      // Whether the keyer is in use is asked when the call runs on the host's thread, not when it
      // is posted, since the user may switch it off in between. The reported colour is read back
      // from the host after it was set.
      PostToHost([key, tuned](ColorPickerHost* host) {
        if (!host->ChromaKeyInUse()) return;
        LLOGI << "result: " << tuned[0] << " " << tuned[1] << " " << tuned[2];
        host->setKeyColor(key);
        host->applyCurrentColorParams();
        ReportGreenScreenColorSelect(host->keyColor(), "auto");
      });
      SaveDebugPickImage(frame, "auto", static_cast<int>(tuned[0]), static_cast<int>(tuned[1]),
                         static_cast<int>(tuned[2]), similarity, smoothness);
    } else {
      const QColor key = request.color;
      // The chosen colour is posted before any tuning, so it takes effect even if the tuning below
      // fails. The colour the tuner returns is not applied in this branch.
      PostToHost([key](ColorPickerHost* host) {
        if (!host->ChromaKeyInUse()) return;
        host->setKeyColor(key);
        host->applyCurrentColorParams();
        ReportGreenScreenColorSelect(key, "pipette");
      });
      if (person) auto_color_picker_->GetPersonMask(frame, mask);
      if (!FeedAutoTuneInput(frame)) return;
      const cv::Scalar rgb(request.color.red(), request.color.green(), request.color.blue(), 0);
      cv::Scalar tuned;
      const int code = person ? auto_tune_->OptimizeWithMask(rgb, mask, similarity, smoothness, tuned, true)
                              : auto_tune_->OptimizeWithoutMask(rgb, similarity, smoothness, tuned, true);
      if (code != 0) {
        LLOGI << "OptimizeWithMask failed, error code: " << code;
        return;
      }
      SaveDebugPickImage(frame, "manual", request.color.red(), request.color.green(), request.color.blue(),
                         similarity, smoothness);
    }
    float spill = 0.f;
    float edge = 0.f;
    // Runs after either Optimize call. On failure similarity and smoothness are not sent either,
    // so the four parameters reach the host together or not at all, though the key colour may
    // already be set.
    const int code = auto_tune_->GetspillAndEdgeEnhance(spill, edge);
    if (code != 0) {
      std::cout << "Get spill and edge enhance failed, error code: " << code << std::endl;
      return;
    }
    LLOGI << "OptimizeWithMask cost time: " << PickerElapsedMs(tune_start) << " ms";
    LLOGI << "Auto tune completed - Similarity: " << similarity << ", Smoothness: " << smoothness;
    LLOGI << "spill: " << spill << ", edge_enhance: " << edge;
    const int s = PickerLimit100(similarity);
    const int m = PickerLimit100(smoothness);
    const int p = PickerLimit100(spill);
    const int e = PickerLimit100(edge);
    // One closure carries all four values, so a single ChromaKeyInUse answer governs them.
    PostToHost([s, m, p, e](ColorPickerHost* host) {
      if (!host->ChromaKeyInUse()) return;
      host->setSimilarity(s, false);
      host->setSmoothness(m, false);
      host->setSpill(p, false);
      host->setEdgeEnhancement(e, false);
    });
  }();
  // The pick ends before the deferred request is read: a destroyAll that
  // comes later either sees the pick ended or leaves its request where it
  // is read here (see destroyAll).
  picking_ = false;
  // The exchange lets only one side carry out a request, either this thread or destroyAll. The
  // mutex is still held here, as ReleaseComponentsLocked requires.
  if (destroy_pending_.exchange(false)) {
    LLOGI << "honor deferred destroyAll after color picking finished";
    ReleaseComponentsLocked();
  }
  // Unlocked before the signal is queued, so that a handler of pickFinished can call HasComponents
  // without waiting for this thread.
  components.unlock();
  QPointer<ColorPicker> self(this);
  // Posted for failed picks too, so a listener can rely on it to leave its busy state.
  QMetaObject::invokeMethod(
      this,
      [self] {
        if (self) emit self->pickFinished();
      },
      Qt::QueuedConnection);
}

std::shared_ptr<vxa::Segmentor> ColorPicker::CreateSegmentor(bool vertical, const ModelLocator& locator) {
  const std::string version = vertical ? kPortraitMattingModel : kLandscapeMattingModel;
  const std::string path = locator ? locator(version) : DefaultModelPath(version);
  if (!QFileInfo::exists(QString::fromStdString(path))) {
    LLOGE << "model file is not exist";
    return nullptr;
  }
  vxa::rvm::RvmConfig config(1, 0, version);
  config.mnn_params.forward_type = 4;
  config.mnn_params.precision = 0;
  auto context = std::make_shared<vxa::rvm::RvmContext>(path, config, vxa::kAIEngineCoreML);
  // Despite its name IsOpen returns a status here: zero means that the model is open.
  if (context->IsOpen() != 0) {
    if (vxa::g_log_level > 0) LLOGE << "create rvm model failed, please check your code.\n";
    return nullptr;
  }
  // Set only on success, so a failed attempt leaves the name of the model opened before.
  model_version_ = version;
  return context;
}

// Builds what is missing in order of dependency: matting model, picker, keyer, tuner. A change of
// orientation replaces only the first two. The keyer and the tuner are stored once their setup has
// succeeded, so after a failure the next pick tries them again. The caller holds destroy_mutex_.
bool ColorPicker::EnsureColorPickComponents(bool vertical, const ModelLocator& locator) {
  if (!auto_color_picker_ || segmentor_vertical_ != vertical) {
    if (!segmentor_ || segmentor_vertical_ != vertical) segmentor_ = CreateSegmentor(vertical, locator);
    if (!segmentor_) {
      LLOGE << "failed to create segmentor!";
      return false;
    }
    auto picker = std::make_shared<vxb::bokeh_blur::AutoColorPicker>(30.f, 0.05f);
    if (picker->Open(segmentor_) != 0) {
      // Dropped, so the next pick builds it again.
      auto_color_picker_.reset();
      LLOGE << "open color picker failed!";
      return false;
    }
    auto_color_picker_ = picker;
    segmentor_vertical_ = vertical;
  }
  if (!chroma_key_filter_) {
    auto filter = std::make_shared<vxb::bokeh_blur::ChromaKeyFilterWrapper>();
    const vxc::aError error = filter->InitV3();
    if (static_cast<int>(error.code_) != 0) {
      LLOGE << "failed to init chroma key filter, err code: " << static_cast<int>(error.code_)
            << "; err desc: " << error.toString();
      return false;
    }
    filter->SetSimilarity_Max(100, 100);
    chroma_key_filter_ = filter;
  }
  // The tuner works on the keyer built above, so this step has to come after it.
  if (!auto_tune_) {
    auto tune = std::make_shared<vxb::bokeh_blur::AutoTune>();
    if (tune->OpenChromaKeyFilter(chroma_key_filter_) != 0) {
      LLOGE << "failed to open chroma key filter for auto tune!";
      return false;
    }
    auto_tune_ = tune;
  }
  return true;
}

bool ColorPicker::FeedAutoTuneInput(const cv::Mat& bgra) {
  if (tune_pixel_buffer_ != nullptr) {
    tune_pixel_buffer_->Release();
    tune_pixel_buffer_ = nullptr;
  }
  if (bgra.empty() || bgra.type() != CV_8UC4) {
    LLOGE << "Invalid input mat: empty or not BGRA format";
    LLOGE << "failed to create pixel buffer!";
    return false;
  }
  corevideo::PixelBufferAttributes attributes;
  attributes.metal_compatible = true;
  corevideo::PixelBuffer* buffer = nullptr;
  const corevideo::Return status = corevideo::PixelBuffer::Create(
      static_cast<size_t>(bgra.cols), static_cast<size_t>(bgra.rows), corevideo::fmt::k32BGRA, &attributes, &buffer);
  if (status != corevideo::kReturnSuccess || buffer == nullptr) {
    LLOGE << "Failed to create CVPixelBuffer, status: " << static_cast<int>(status);
    LLOGE << "failed to create pixel buffer!";
    return false;
  }
  // The pixels may be accessed by the CPU only between this lock and the unlock below.
  buffer->LockBaseAddress(0);
  auto* base = static_cast<uint8_t*>(buffer->BaseAddress());
  const size_t row_bytes = static_cast<size_t>(bgra.cols) * 4;
  // Rows of the buffer may be padded. A picture 1918 wide has rows of 7672 bytes; if the buffer
  // uses 7680, one block copy would shift each following row, so the rows are copied singly.
  if (buffer->BytesPerRow() == bgra.step) {
    std::memcpy(base, bgra.data, bgra.step * static_cast<size_t>(bgra.rows));
  } else {
    for (int r = 0; r < bgra.rows; ++r) std::memcpy(base + r * buffer->BytesPerRow(), bgra.ptr(r), row_bytes);
  }
  buffer->UnlockBaseAddress(0);
  // The reference obtained from Create is kept in the member because the tuner is given a bare
  // pointer. It is released at the next feed or in the destructor.
  tune_pixel_buffer_ = buffer;
  auto_tune_->SetPixelBuffer(tune_pixel_buffer_);
  return true;
}

void ColorPicker::SaveDebugPickImage(const cv::Mat& image, const QString& tag, int r, int g, int b,
                                     float similarity, float smoothness) {
  // Writes only in develop mode. The values form the file name, as in
  // color_pick_auto_0_255_0_40_10.jpg, so a pick with equal values and tag replaces the earlier
  // picture.
  if (!AppSettings::Singleton()->enableDevelop()) return;
  const QString folder = AppSettings::Singleton()->capturePath();
  QDir().mkpath(folder);
  const QString name = QStringLiteral("color_pick_%1_%2_%3_%4_%5_%6.jpg")
                           .arg(tag)
                           .arg(r)
                           .arg(g)
                           .arg(b)
                           .arg(static_cast<int>(similarity))
                           .arg(static_cast<int>(smoothness));
  cv::Mat copy = image.clone();
  // JPEG stores no alpha, so the fourth channel is dropped first.
  if (copy.channels() == 4) cv::cvtColor(copy, copy, cv::COLOR_BGRA2BGR);
  const QString path = folder + "/" + name;
  cv::imwrite(path.toLocal8Bit().toStdString(), copy);
  LLOGI << "Saved color pick image: " << path.toStdString();
}

// Turns a point of the displayed video into a pixel of the newest frame and emits its colour. The
// position is relative to the video area, whose size may differ from that of the frame.
void ColorPicker::munalPickColor(int relativeX, int relativeY, int videoWidth, int videoHeight) {
  cv::Mat frame;
  if (frame_source_) {
    frame_source_(frame);
  } else {
    CameraPreviewer::Singleton()->GetRecordWhiteFrame(frame);
  }
  if (frame.empty()) {
    LLOGI << "cur image is empty";
    return;
  }
  const bool develop = AppSettings::Singleton()->enableDevelop();
  if (develop) {
    LLOGI << "Relative position: (" << relativeX << ", " << relativeY << ")";
    LLOGI << "Video size: " << videoWidth << "x" << videoHeight;
    LLOGI << "Image size: " << frame.cols << "x" << frame.rows;
  }
  // This also rules out a division by zero below: a position that is at least 0 and below the
  // width proves the width positive.
  if (relativeX < 0 || relativeY < 0 || relativeX >= videoWidth || relativeY >= videoHeight) {
    LLOGI << "Relative position outside video region, using screen capture";
    return;
  }
  // Multiplied in 64 bits before dividing, to avoid both overflow and early rounding. Position 960
  // of 1920 in a frame 1280 wide gives column 640, and position 1919 gives 1279.
  const int column = static_cast<int>(static_cast<int64_t>(relativeX) * frame.cols / videoWidth);
  const int row = static_cast<int>(static_cast<int64_t>(relativeY) * frame.rows / videoHeight);
  if (develop) LLOGI << "Image coordinates: (" << column << ", " << row << ")";
  if (column < 0 || row < 0 || column >= frame.cols || row >= frame.rows) {
    LLOGI << "Image coordinates out of range, using screen capture";
    return;
  }
  // The row comes first in at(), and the channels are stored blue, green, red, hence the reversed
  // indices below. The frame must be 8-bit with three channels.
  const cv::Vec3b pixel = frame.at<cv::Vec3b>(row, column);
  const QColor color(pixel[2], pixel[1], pixel[0]);
  if (develop) {
    LLOGI << "RGB color: (" << int(pixel[2]) << ", " << int(pixel[1]) << ", " << int(pixel[0]) << ") <<"
          << color.name().toStdString();
  }
  emit mouseColorPicked(color);
}

void ColorPicker::destroyAll() {
  if (picking_.load()) {
    // The request is left before picking_ is read again. In the other order a pick that ended in
    // between could miss it.
    destroy_pending_ = true;
    LLOGI << "color picking in progress, defer destroyAll to worker thread";
    // The worker clears picking_ before it reads the request: if the pick
    // ended meanwhile and the request is still there, it is carried out
    // here rather than at the end of the next pick.
    if (picking_.load() || !destroy_pending_.exchange(false)) return;
  }
  // Waits for a worker that has cleared picking_ but not yet let go of the mutex.
  std::lock_guard<std::mutex> lock(destroy_mutex_);
  ReleaseComponentsLocked();
}

// The caller must hold destroy_mutex_. Components go in the reverse order of their construction,
// users before what they use. The pixel buffer is not part of this and stays until the next feed
// or the destructor.
void ColorPicker::ReleaseComponentsLocked() {
  if (auto_tune_) {
    auto_tune_.reset();
    LLOGI << "Auto tune destroyed";
  }
  if (chroma_key_filter_) {
    chroma_key_filter_.reset();
    LLOGI << "Chroma key filter destroyed";
  }
  if (auto_color_picker_) {
    auto_color_picker_.reset();
    LLOGI << "Color picker destroyed";
  }
  if (segmentor_) {
    segmentor_.reset();
    LLOGI << "Segmentor destroyed";
  }
}

}  // namespace Rureva
