#include "effects/smart_board_strategy.h"

#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <opencv2/imgproc.hpp>

#include "application/aimeeting/whiteboard/boardalignment.h"
#include "llog/llog_message.h"

namespace {

// A corners file is a few hundred bytes; anything far larger is not one.
constexpr std::streamoff kSbMaxCornersFileBytes = 1 << 20;

}  // namespace

SmartBoardStrategy::SmartBoardStrategy() : aligner_(std::make_shared<vxa::aimeeting::BoardAlignment>()) {}

SmartBoardStrategy::~SmartBoardStrategy() = default;

bool SmartBoardStrategy::Init(EffectContext&) { return true; }

void SmartBoardStrategy::ClearKeypoints() { corners_.clear(); }

bool SmartBoardStrategy::LoadCorners(const std::string& path, size_t width, size_t height) {
  try {
    if (!strategy_util::IsRegularFile(path)) throw std::runtime_error("not a regular file");
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) throw std::runtime_error("cannot open");
    if (in.tellg() > kSbMaxCornersFileBytes) throw std::runtime_error("too large");
    in.seekg(0);
    const nlohmann::json doc = nlohmann::json::parse(in);
    if (!doc.is_object() || !doc.contains("rectangles") || !doc.contains("select")) {
      corners_.clear();
      return false;
    }
    const int64_t select = doc.at("select").get<int64_t>();
    std::vector<std::vector<cv::Point2f>> boards;
    for (const nlohmann::json& rect : doc.at("rectangles")) {
      std::vector<cv::Point2f> points;
      for (const nlohmann::json& p : rect.at("points")) {
        const double x = p.at("x").get<double>();
        const double y = p.at("y").get<double>();
        points.emplace_back(static_cast<float>(x * static_cast<double>(width)),
                            static_cast<float>(y * static_cast<double>(height)));
      }
      boards.push_back(std::move(points));
    }
    if (select < 0 || boards.empty() || select >= static_cast<int64_t>(boards.size())) {
      corners_.clear();
      return false;
    }
    // The warp reads four corners; a shorter list would be read past its end.
    if (boards[static_cast<size_t>(select)].size() < 4) {
      LLOGW << "SmartBoardStrategy::LoadCorners: the selected board has fewer than four corners";
      corners_.clear();
      return false;
    }
    corners_ = boards[static_cast<size_t>(select)];
    return true;
  } catch (...) {
    LLOGE << "SmartBoardStrategy::LoadCorners exception";
    return false;
  }
}

bool SmartBoardStrategy::Apply(EffectContext& context, const UserConfig&, CVPixelBufferRef, CVPixelBufferRef dst,
                               long long) {
  if (corners_.empty() || !aligner_) return false;
  if (!context.whiteboard_frame || dst == nullptr) return false;
  const cv::Mat image = strategy_util::WrapBgrFrame(context.whiteboard_frame);
  cv::Mat result;
  const int ret = aligner_->WarpToSpecifySize(image, corners_, image.size(), result);
  if (ret != 0) {
    LLOGE << "failed to process white board, error: " << ret;
    return false;
  }
  cv::cvtColor(result, result, cv::COLOR_BGR2BGRA);
  if (dst->LockBaseAddress(0) != corevideo::kReturnSuccess) return false;
  const size_t width = dst->Width();
  const size_t height = dst->Height();
  const size_t bytes_per_row = dst->PlaneCount() > 0 ? dst->BytesPerRowOfPlane(0) : dst->BytesPerRow();
  auto* base = static_cast<uint8_t*>(dst->PlaneCount() > 0 ? dst->BaseAddressOfPlane(0) : dst->BaseAddress());
  // The destination has the working frame's size; a different one is
  // copied only where both overlap.
  const size_t rows = std::min(height, static_cast<size_t>(result.rows));
  const size_t row_bytes = std::min({bytes_per_row, 4 * width, static_cast<size_t>(result.cols) * 4});
  if (bytes_per_row == 4 * width && rows == height && result.isContinuous() &&
      static_cast<size_t>(result.cols) == width) {
    std::memcpy(base, result.data, height * bytes_per_row);
  } else {
    for (size_t i = 0; i < rows; ++i) std::memcpy(base + i * bytes_per_row, result.ptr(static_cast<int>(i)), row_bytes);
  }
  dst->UnlockBaseAddress(0);
  return true;
}
