/*
 * Turns a sequence of flow fields into packed shake scores, each judged with later flows as
 * look-ahead. Every flow is cut into grid cells and compared with the one before, and the outcome
 * joins a capped history. Once that history exceeds half_window_, each new flow also scores the
 * record half_window_ places back, by direction reversals and by angle swings. The tail call
 * scores the records still waiting at the end. The analyses update histories of their own, so
 * records must be scored once each and in order.
 */
#include "application/autoeditor_v3.5/cvflow/frontend/modules/shake.h"

#include <algorithm>
#include <cmath>

#include "util/vxa_log.h"

namespace vxa {
namespace dynamic_ae {
namespace cvflow {

namespace {

// Dropping from the front shifts every index by one once the cap is reached, so positions are not
// stable across calls.
template <typename T>
void PushCapped(std::deque<T>& queue, T value, size_t cap) {
  queue.push_back(std::move(value));
  while (queue.size() > cap) queue.pop_front();
}

// Root-mean-square difference of two flow views of one geometry.
float FlowChange(const cv::Mat& pre, const cv::Mat& cur) {
  const int rows = pre.rows;
  const int cols = pre.cols;
  // Empty views, such as cells of a tiny flow, count as no change.
  if (rows <= 0 || cols <= 0 || cur.rows < rows || cur.cols < cols) return 0.f;
  const float w = 1.0f / static_cast<float>(rows * cols);
  float sum = 0.f;
  for (int y = 0; y < rows; ++y) {
    const cv::Vec2f* p = pre.ptr<cv::Vec2f>(y);
    const cv::Vec2f* q = cur.ptr<cv::Vec2f>(y);
    for (int x = 0; x < cols; ++x) {
      const float du = q[x][0] - p[x][0];
      const float dv = q[x][1] - p[x][1];
      // Weighting each term keeps the sum a running mean. If every vector changes by (3, 4), the
      // mean is 25 and the result 5.
      sum += (du * du + dv * dv) * w;
    }
  }
  return std::sqrt(sum);
}

// Takes the angle of the mean vector in degrees, from -180 to 180, which avoids averaging angles
// across the wrap. A mean of (0, 1) gives 90.
float MeanAngle(const cv::Mat& flow) {
  if (flow.empty()) return 0.f;
  const cv::Scalar mean = cv::mean(flow);
  return static_cast<float>(std::atan2(static_cast<float>(mean[1]), static_cast<float>(mean[0])) * 180.0f /
                            M_PI);
}

// The output has the full grid size even when the record's grid is empty, as for the first flow;
// its cells are then zero and callers can index it freely.
GridArray<FlowDirectAndMag> ExtractFrameData(const FlowInfo& info, const cv::Size& size) {
  GridArray<FlowDirectAndMag> out;
  out.resize(size);
  for (size_t r = 0; r < info.grid.data.size() && r < out.data.size(); ++r) {
    for (size_t c = 0; c < info.grid.data[r].size() && c < out.data[r].size(); ++c) {
      out.data[r][c].direct = info.grid.data[r][c].angle;
      out.data[r][c].mag = info.grid.data[r][c].mag;
    }
  }
  return out;
}

GridArray<float> CalcSignedAngleDiff(const GridArray<FlowDirectAndMag>& a, const GridArray<FlowDirectAndMag>& b,
                                     const cv::Size& size) {
  GridArray<float> out;
  out.resize(size);
  for (int r = 0; r < size.height; ++r) {
    for (int c = 0; c < size.width; ++c) {
      // Wraps a difference into -180 up to but not including 180. The added 360 keeps the fmod
      // operand positive. For 170 and -170: 340 + 540 = 880, modulo 360 is 160, minus 180 is -20.
      const float d = a.data[r][c].direct - b.data[r][c].direct + 180.f + 360.f;
      out.data[r][c] = std::fmod(d, 360.f) - 180.f;
    }
  }
  return out;
}

// Expects entries of -1, 0 or 1. A sign flip between neighbours counts, and so does a single pause
// between two moves the same way; a pause between opposite moves does not. The series 1, -1, 0,
// -1, 1 gives 3.
int CountReversals(const std::vector<double>& d) {
  const size_t n = d.size();
  int changes = 0;
  for (size_t k = 1; k < n; ++k) {
    const double p = d[k - 1];
    const double q = d[k];
    if (p * q < 0) {
      ++changes;
    } else if (k < n - 1 && q == 0 && ((p == 1.0 && d[k + 1] == 1.0) || (p == -1.0 && d[k + 1] == -1.0))) {
      ++changes;
    }
  }
  return changes;
}

}  // namespace

// Each measure has 14 fraction bits, so 1.0 becomes 0x4000, and direction 1.0 with angle 1.1 packs
// to 0x40004666. A value of 4 or more would overflow its 16-bit half.
uint32_t PackShakeWord(double direction, double angle) {
  const auto hi = static_cast<uint32_t>(static_cast<int32_t>(std::round(direction * 16384.0)));
  const auto lo = static_cast<uint32_t>(static_cast<int32_t>(std::round(angle * 16384.0)));
  return (hi << 16) | (lo & 0xFFFFu);
}

// Works in two passes, separately for x and y: the first derives an upper magnitude bound from the
// field itself, the second counts signs among pixels within the bounds.
cv::Scalar CalcFlowDirect(const cv::Mat& flow, double scale) {
  cv::Scalar out(0, 0, 0, 0);
  const int rows = flow.rows;
  const int cols = flow.cols;
  if (rows <= 0 || cols <= 0) return out;
  const int n = rows * cols;
  const auto g = static_cast<float>(1.0 / n);
  float e2[2] = {0.f, 0.f};
  float ea[2] = {0.f, 0.f};
  for (int y = 0; y < rows; ++y) {
    const cv::Vec2f* p = flow.ptr<cv::Vec2f>(y);
    for (int x = 0; x < cols; ++x) {
      for (int c = 0; c < 2; ++c) {
        const float v = p[x][c];
        e2[c] += v * v * g;
        ea[c] += std::fabs(v) * g;
      }
    }
  }
  float upper[2];
  // Mean plus standard deviation of the absolute component, leaving out outliers. Equal shares of
  // 1 and 3 have mean 2 and mean square 5, so the bound is 1 + 2 = 3.
  for (int c = 0; c < 2; ++c) upper[c] = std::sqrt(e2[c] - ea[c] * ea[c]) + ea[c];
  // Two source pixels expressed in flow pixels: a scale of 0.25 gives 0.5.
  const auto lower = static_cast<float>(2 * scale);
  int pos[2] = {0, 0};
  int neg[2] = {0, 0};
  for (int y = 0; y < rows; ++y) {
    const cv::Vec2f* p = flow.ptr<cv::Vec2f>(y);
    for (int x = 0; x < cols; ++x) {
      for (int c = 0; c < 2; ++c) {
        const float v = p[x][c];
        const float a = std::fabs(v);
        if (lower < a && a < upper[c]) {
          if (v > 0) ++pos[c];
          else if (v < 0) ++neg[c];
        }
      }
    }
  }
  // The majority is taken over all pixels, not just the counted ones: of 15 pixels, half is 7 and
  // 8 must agree.
  const int half = static_cast<int>(n * 0.5);
  for (int c = 0; c < 2; ++c) {
    if (pos[c] > neg[c] && pos[c] > half) out[c] = 1.0;
    else if (neg[c] > pos[c] && neg[c] > half) out[c] = -1.0;
  }
  return out;
}

// Runs on every GetModuleResult call, so values assigned to these four fields from outside do not
// last. The tail call keeps the thresholds set last.
void Shake::UpdateConfig(bool is_pano) {
  min_direction_changes_ = is_pano ? 3 : 4;
  shake_ratio_thresh_ = is_pano ? 0.3f : 0.6f;
  mag_change_thresh_ = is_pano ? 10.0f : 12.0f;
  angle_change_thresh_ = is_pano ? 60 : 75;
}

// Leaves `result` untouched until more than half_window_ records exist, which is the fifth flow
// with the default of 4. The count rises after RunModule, which needs the number of earlier flows,
// and the id is stored after GetResult, which therefore sees earlier ids only.
int Shake::GetModuleResult(const cv::Mat& flow, int frame_id, AutoEditorScoreResult& result, bool is_pano) {
  UpdateConfig(is_pano);
  RunModule(flow, frame_id);
  ++frame_count_;
  if (flow_info_history_.size() > static_cast<size_t>(half_window_)) GetResult(result, 0, is_pano);
  PushCapped(frame_id_history_, frame_id, FlowHistoryCap());
  return 0;
}

// Cells are views sharing the flow's pixels. With a remainder, cell i starts i pixels later and
// the last cell ends one pixel later: 224 columns in 5 cells have step 44 and remainder 4, giving
// 0-44, 45-88, 90-132, 135-176 and 180-221, ends exclusive.
GridArray<GridInfo> Shake::SplitFlowToGrid(const cv::Mat& flow) const {
  GridArray<GridInfo> grid;
  grid.resize(grid_size_);
  const int rows = flow.rows;
  const int cols = flow.cols;
  const int w = grid_size_.width;
  const int h = grid_size_.height;
  if (w <= 0 || h <= 0) return grid;
  const int step_r = rows / h;
  const int rem_r = rows % h;
  const int step_c = cols / w;
  const int rem_c = cols % w;
  for (int m = 0; m < h; ++m) {
    for (int i = 0; i < w; ++i) {
      GridInfo& cell = grid.data[m][i];
      cell.row = m;
      cell.col = i;
      cell.y_start = step_r * m + (rem_r > 0 ? m : 0);
      cell.y_end = step_r * (m + 1) + ((m == h - 1 && rem_r > 0) ? 1 : 0);
      cell.x_start = step_c * i + (rem_c > 0 ? i : 0);
      cell.x_end = step_c * (i + 1) + ((i == w - 1 && rem_c > 0) ? 1 : 0);
      cell.width = cell.x_end - cell.x_start;
      cell.height = cell.y_end - cell.y_start;
      // Too small a flow for the cell rule leaves inverted cells; they stay
      // empty views instead of reaching outside the field.
      const int y0 = std::min(cell.y_start, rows);
      const int y1 = std::min(std::max(cell.y_end, y0), rows);
      const int x0 = std::min(cell.x_start, cols);
      const int x1 = std::min(std::max(cell.x_end, x0), cols);
      if (y1 > y0 && x1 > x0) cell.flow = flow(cv::Range(y0, y1), cv::Range(x0, x1));
    }
  }
  return grid;
}

// Shifts current to previous and then records the change. The shift must come first, because
// CalcFlowInfo reads the flows and grids from the members.
int Shake::RunModule(const cv::Mat& flow, int /*frame_id*/) {
  // Flows of different size cannot be compared cell by cell, so the sequence starts over with this
  // flow as the first.
  if (!pre_flow_.empty() && pre_flow_.size() != flow.size()) {
    pre_flow_.release();
    cur_flow_.release();
    angle_flag_history_.clear();
    flow_info_history_.clear();
    frame_count_ = 0;
  }
  // Keeps a reference to the pixels, so the caller must supply a new buffer for every flow.
  if (pre_flow_.empty()) pre_flow_ = flow;
  GridArray<GridInfo> grid = SplitFlowToGrid(flow);
  if (frame_count_ == 0) {
    pre_grid_ = std::move(grid);
    // The first flow has no predecessor; an empty record takes its place so that the history still
    // holds one entry per flow.
    PushCapped(flow_info_history_, FlowInfo{}, FlowHistoryCap());
    return 0;
  }
  // On the second flow pre_flow_ already holds the first one, so shifting begins with the third.
  // The grids follow the same pattern through frame_count_.
  if (!cur_flow_.empty()) {
    pre_flow_ = std::move(cur_flow_);
    cur_flow_ = flow;
  } else {
    cur_flow_ = flow;
  }
  if (frame_count_ != 1) pre_grid_ = std::move(cur_grid_);
  cur_grid_ = std::move(grid);
  PushCapped(flow_info_history_, CalcFlowInfo(), FlowHistoryCap());
  return 0;
}

// `mag` measures the change between the two flows, while direction and angle describe the current
// flow alone. Cells absent from either grid keep zeros.
FlowInfo Shake::CalcFlowInfo() const {
  FlowInfo info;
  info.grid.resize(grid_size_);
  for (int m = 0; m < grid_size_.height; ++m) {
    for (int i = 0; i < grid_size_.width; ++i) {
      FlowInfoItem& item = info.grid.data[m][i];
      if (static_cast<size_t>(m) >= pre_grid_.data.size() || static_cast<size_t>(m) >= cur_grid_.data.size() ||
          static_cast<size_t>(i) >= pre_grid_.data[m].size() || static_cast<size_t>(i) >= cur_grid_.data[m].size())
        continue;
      const cv::Mat& p = pre_grid_.data[m][i].flow;
      const cv::Mat& q = cur_grid_.data[m][i].flow;
      item.mag = FlowChange(p, q);
      item.direct = CalcFlowDirect(q, flow_scale_);
      item.angle = MeanAngle(q);
    }
  }
  info.mag = FlowChange(pre_flow_, cur_flow_);
  if (!cur_flow_.empty()) {
    info.direct = CalcFlowDirect(cur_flow_(cv::Rect(0, 0, cur_flow_.cols / 2, cur_flow_.rows)), flow_scale_);
    info.angle = MeanAngle(cur_flow_);
  }
  return info;
}

// Flags cells where a large angle swing is next to a nearly steady step, in either order. With
// limits 20 and 160, swings of 5 and then 170 give 1. Every call replaces the stored differences,
// so call it once per record.
GridArray<char> Shake::DetectDirectionShake(const GridArray<FlowDirectAndMag>& cur,
                                            const GridArray<FlowDirectAndMag>& pre, float low, float high) {
  GridArray<float> d = CalcSignedAngleDiff(cur, pre, grid_size_);
  // The first call compares the differences with themselves, and since low is below high no cell
  // is flagged.
  if (pre_angle_diff_.data.empty()) pre_angle_diff_ = d;
  GridArray<char> out;
  out.resize(cur.size);
  for (int r = 0; r < std::min(cur.size.height, grid_size_.height); ++r) {
    for (int c = 0; c < std::min(cur.size.width, grid_size_.width); ++c) {
      const float dc = std::fabs(d.data[r][c]);
      const float dp = std::fabs(pre_angle_diff_.data[r][c]);
      out.data[r][c] = ((dc >= high && dp < low) || (dp >= high && dc < low)) ? 1 : 0;
    }
  }
  pre_angle_diff_ = std::move(d);
  return out;
}

// The result's meaning depends on the mode: with is_pano it is the share of shaky cells, otherwise
// 0 means shaky and 1 steady. `index` must lie inside the history unless the history is empty.
float Shake::AnalyzeDirectionChange(int index, bool is_pano) {
  const int n = static_cast<int>(flow_info_history_.size());
  const int cells = grid_size_.width * grid_size_.height;
  if (n == 0) return 1.0f;
  const FlowInfo& record = flow_info_history_[index];
  // The placeholder of a first flow returns before the pushes, so it does not dilute the magnitude
  // averages.
  if (record.grid.data.empty()) return is_pano ? 0.0f : 1.0f;

  float total = 0.f;
  int count = 0;
  for (const auto& row : record.grid.data) {
    for (const FlowInfoItem& item : row) {
      total += item.mag;
      if (item.mag > 0) ++count;
    }
  }
  PushCapped(mag_sum_history_, total, static_cast<size_t>(mag_history_len_));
  PushCapped(moving_cell_count_history_, count, static_cast<size_t>(mag_history_len_));

  double mag_sum = 0.0;
  for (float v : mag_sum_history_) mag_sum += v;
  long long count_sum = 0;
  for (int v : moving_cell_count_history_) count_sum += v;
  // Average change per moving cell over the last 20 analysed records: a sum of 30 over 12 cells
  // gives 2.5. Without movement the minimum stands in and avoids dividing by zero.
  const double mean = count_sum == 0 ? static_cast<double>(min_mag_thresh_) : mag_sum / static_cast<double>(count_sum);
  float thr = std::max(static_cast<float>(mean), min_mag_thresh_);
  float ratio_thr = shake_ratio_thresh_;
  // Outside pano mode, stronger overall change raises the bar: a mean of 6 gives 7.2 and a mean of
  // 15 gives 21, both with a required share of 0.65.
  if (!is_pano) {
    if (mean >= 5.0 && mean < 12.0) {
      thr = std::max(static_cast<float>(mean * 1.2), min_mag_thresh_);
      ratio_thr = 0.65f;
    } else if (mean >= 12.0) {
      thr = std::max(static_cast<float>(mean * 1.4), min_mag_thresh_);
      ratio_thr = 0.65f;
    }
  }

  // The window is centred on the record and clipped to the history: index 10 covers 6 to 14, while
  // tail records see fewer followers.
  const int start = std::max(0, index - half_window_);
  const int end = std::min(start + 2 * half_window_ + 1, n);
  int shaky = 0;
  std::vector<double> dx;
  std::vector<double> dy;
  for (int r = 0; r < grid_size_.height; ++r) {
    for (int c = 0; c < grid_size_.width; ++c) {
      dx.clear();
      dy.clear();
      for (int k = start; k < end; ++k) {
        const FlowInfo& used = flow_info_history_[k];
        if (used.grid.data.empty()) continue;
        dx.push_back(used.grid.data[r][c].direct[0]);
        dy.push_back(used.grid.data[r][c].direct[1]);
      }
      const int ch_x = CountReversals(dx);
      const int ch_y = CountReversals(dy);
      // Reversals along one axis are enough, but the cell must also change by more than the
      // threshold, so weak jitter is ignored.
      if (record.grid.data[r][c].mag > thr && (ch_x >= min_direction_changes_ || ch_y >= min_direction_changes_))
        ++shaky;
    }
  }
  const float ratio = cells > 0 ? static_cast<float>(shaky) / static_cast<float>(cells) : 0.f;
  if (is_pano) return ratio;
  // The tolerance makes a share equal to the threshold count as shaky, as with 9 of 15 cells
  // against 0.6.
  return (ratio > ratio_thr || std::fabs(ratio - ratio_thr) < 1e-6) ? 0.0f : 1.0f;
}

// Returns the share of cells in or beside a hot spot, or 1.1 for repeated big shakes. It feeds
// three pieces of state, the flags, the big shakes and the stored differences, so repeating an
// index would count it twice.
float Shake::AnalyzeAngleChange(int index) {
  const int n = static_cast<int>(flow_info_history_.size());
  // Both the record and its predecessor are needed, and scoring starts only with half_window_ + 2
  // records.
  if (n < half_window_ + 2 || index < 1 || index >= n) return 0.0f;
  const int h = grid_size_.height;
  const int w = grid_size_.width;
  const int cells = w * h;
  GridArray<FlowDirectAndMag> cur = ExtractFrameData(flow_info_history_[index], grid_size_);
  GridArray<FlowDirectAndMag> pre = ExtractFrameData(flow_info_history_[index - 1], grid_size_);
  GridArray<float> d = CalcSignedAngleDiff(cur, pre, grid_size_);

  GridArray<char> flags;
  flags.resize(grid_size_);
  for (int r = 0; r < h; ++r) {
    for (int c = 0; c < w; ++c) {
      flags.data[r][c] = (std::fabs(cur.data[r][c].mag - pre.data[r][c].mag) > mag_change_thresh_ &&
                          std::fabs(d.data[r][c]) > static_cast<float>(angle_change_thresh_))
                             ? 1
                             : 0;
    }
  }
  PushCapped(angle_flag_history_, std::move(flags), static_cast<size_t>(angle_history_len_));

  GridArray<int> hot;
  hot.resize(grid_size_);
  for (int r = 0; r < h; ++r) {
    for (int c = 0; c < w; ++c) {
      int k = 0;
      for (const auto& grid : angle_flag_history_) {
        if (static_cast<size_t>(r) < grid.data.size() && static_cast<size_t>(c) < grid.data[r].size())
          k += grid.data[r][c];
      }
      // A cell is hot when it was flagged in at least 3 of the last 10 analysed records.
      hot.data[r][c] = k >= angle_hot_count_ ? 1 : 0;
    }
  }
  // Counts cells with a hot one in their 3x3 neighbourhood, clipped at the border: in a 3x5 grid a
  // single hot corner gives 4 and a hot centre 9.
  int grown = 0;
  for (int r = 0; r < h; ++r) {
    for (int c = 0; c < w; ++c) {
      bool any = false;
      for (int rr = std::max(0, r - 1); rr <= std::min(h - 1, r + 1) && !any; ++rr)
        for (int cc = std::max(0, c - 1); cc <= std::min(w - 1, c + 1) && !any; ++cc) any = hot.data[rr][cc] != 0;
      if (any) ++grown;
    }
  }

  GridArray<char> reversals = DetectDirectionShake(cur, pre, 20.0f, 160.0f);
  int flipped = 0;
  for (const auto& row : reversals.data)
    for (char v : row) flipped += v;
  int big = 0;
  // More than half of the cells must flip: for 15 cells the limit is 8, so 9 are needed. Only then
  // is the mean magnitude change tested.
  if (static_cast<float>(flipped) > std::ceil(static_cast<float>(h * w) * 0.5f)) {
    float m = 0.f;
    for (int r = 0; r < h; ++r)
      for (int c = 0; c < w; ++c) m += std::fabs(cur.data[r][c].mag - pre.data[r][c].mag) / static_cast<float>(cells);
    big = m > mean_mag_change_thresh_ ? 1 : 0;
  }
  PushCapped(big_shake_history_, big, static_cast<size_t>(angle_history_len_));
  int big_sum = 0;
  for (int v : big_shake_history_) big_sum += v;
  // Three big shakes among the last ten override the share; 1.1 stands out because a share cannot
  // exceed 1.
  if (big_sum >= 3) return 1.1f;
  return cells > 0 ? static_cast<float>(grown) / static_cast<float>(cells) : 0.f;
}

int Shake::GetResult(AutoEditorScoreResult& result, int /*unused*/, bool is_pano) {
  const int n = static_cast<int>(flow_info_history_.size());
  // Leaves half_window_ later records as look-ahead: 26 records give index 21.
  const int index = std::max(0, n - half_window_ - 1);
  const float a = AnalyzeDirectionChange(index, is_pano);
  const float b = AnalyzeAngleChange(index);
  const int offset = n - half_window_ - 2;
  int frame_id = 0;
  // With just five records no id qualifies yet, and frame_id stays 0.
  if (n - half_window_ >= 2 && offset < static_cast<int>(frame_id_history_.size())) frame_id = frame_id_history_[offset];
  VXA_LOGI("offset_idx: %d, shake_score.frame_id: %d", offset, frame_id);
  result.frame_id = frame_id;
  result.score = ShakeWordToScore(PackShakeWord(a, b));
  result.valid = true;
  return 0;
}

// Call after the last flow. It scores the records that lacked look-ahead, oldest first, and
// appends to `results`: with 26 records these are positions 22 to 25. Short histories skip
// negative positions.
int Shake::GetTailModuleResult(std::vector<AutoEditorScoreResult>& results, bool is_pano) {
  VXA_LOGI("GetTailModuleResult");
  for (int j = 1; j <= half_window_; ++j) {
    const int n = static_cast<int>(flow_info_history_.size());
    const int pos = n - half_window_ - 1 + j;
    if (pos < 0 || pos >= n) continue;
    const float a = AnalyzeDirectionChange(pos, is_pano);
    const float b = AnalyzeAngleChange(pos);
    AutoEditorScoreResult record;
    if (pos > 0 && pos - 1 < static_cast<int>(frame_id_history_.size())) record.frame_id = frame_id_history_[pos - 1];
    record.score = ShakeWordToScore(PackShakeWord(a, b));
    record.valid = true;
    results.push_back(record);
  }
  return 0;
}

}  // namespace cvflow
}  // namespace dynamic_ae
}  // namespace vxa
