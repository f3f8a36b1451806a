// The tuning parameter dump: every value of the exposure parameter block in
// force, as text for the tuning engineers, in their log folder under the
// home folder.

#include <array>
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <type_traits>

#include "auto_exposure_base.h"
#include "llog/llog.h"

namespace vxc {

namespace {

// The tuners' log folder under the home folder; it is theirs to create.
constexpr char kDumpLogFolder[] = "/Library/Application Support/Corvana/Corvana Atelier/log/";

// Collects the whole dump in memory as one growing string, so nothing reaches the disk until the
// text is complete. Line adds one formatted piece, Values one array and Rows a table; the last two
// turn their numbers into text through Fmt first. Calls append in order, so the sequence of calls
// is the layout of the output.
class DumpText {
 public:
  // Line adds no newline of its own; the format has to carry it. The attribute counts the hidden
  // this as argument 1, which makes 2 the format and 3 the first value, and lets the compiler
  // check literal formats against their arguments.
  void Line(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    char buf[1024];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buf, sizeof(buf), format, args);
    va_end(args);
    // vsnprintf returns the length the full text would have had, not what it stored, so the count
    // is capped at the 1023 characters that fit: a text of 1500 is appended as its first 1023.
    // Without the cap, append would read past buf. A negative result, a formatting error, adds
    // nothing.
    if (n > 0) text_.append(buf, std::min<size_t>(static_cast<size_t>(n), sizeof(buf) - 1));
  }
  // name: v, v, v (one conversion per value).
  template <typename T>
  void Values(const char* indent, const char* name, const char* conv, const T* v, size_t n) {
    // An empty name drops the "name: " part, for rows printed beneath a heading that already names
    // them.
    std::string line = std::string(indent) + (name[0] != '\0' ? std::string(name) + ": " : std::string());
    for (size_t i = 0; i < n; ++i) {
      char buf[64];
      Fmt(buf, sizeof(buf), conv, v[i]);
      line += buf;
      // The separator stands between values and not after the last: {1, 2, 3} with "%d" gives "1,
      // 2, 3".
      if (i + 1 < n) line += ", ";
    }
    // The line goes straight into text_ and not through Line, so its length is not bound by Line's
    // buffer.
    text_ += line + "\n";
  }
  // Rows of a table, each value with its conversion (carrying its own
  // separator), written with the row pattern.
  template <typename T>
  void Rows(const char* conv, const T* v, size_t rows, size_t per_row, const char* pattern, bool numbered) {
    // v is walked as one flat array in row order, so the table must be contiguous and hold rows *
    // per_row values. With 32 values per row, row 3 column 5 is v[101].
    for (size_t r = 0; r < rows; ++r) {
      std::string row;
      for (size_t i = 0; i < per_row; ++i) {
        char buf[64];
        Fmt(buf, sizeof(buf), conv, v[r * per_row + i]);
        row += buf;
      }
      if (numbered) {
        // A numbered pattern must take an int and then a string, the other kind a string alone;
        // the pattern is no literal here, so the compiler cannot check that. The finished row
        // passes through Line's buffer: 64 values of "%3d," with up to three digits take 256
        // characters, which fits.
        Line(pattern, static_cast<int>(r), row.c_str());
      } else {
        Line(pattern, row.c_str());
      }
    }
  }
  // Hands out a reference to the object's own string: it follows later appends and ends with the
  // object.
  const std::string& text() const { return text_; }

 private:
  template <typename T>
  static void Fmt(char* buf, size_t size, const char* conv, T v) {
    // snprintf is variadic, so the type passed must match conv. Floating values go as double and
    // all others as int, which means conv must be a floating conversion for floating arrays and an
    // int one for the rest. The cast also makes a uint8_t print as a number.
    if constexpr (std::is_floating_point_v<T>) {
      std::snprintf(buf, size, conv, static_cast<double>(v));
    } else {
      std::snprintf(buf, size, conv, static_cast<int>(v));
    }
  }
  std::string text_;
};

}  // namespace

// Builds the text of the block behind param_ in memory, then writes the file in one go. A failure
// is logged and ends the dump; the caller gets no result. param_ is dereferenced without a test,
// so it must be set before the call.
void AutoExposureBase::DumpParam() {
  // Without a home folder or a time stamp there is no name to write to, and
  // a name of our own would only hide the dump from its readers.
  const char* home = std::getenv("HOME");
  if (home == nullptr) {
    LLOGE << "无法获取用户目录";
    return;
  }
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  // localtime_r fills the caller's own struct, so it shares no static buffer with other threads as
  // localtime would.
  if (localtime_r(&now, &local) == nullptr) {
    LLOGE << "localtime";
    return;
  }
  char stamp[64];
  // A return of 0 means the stamp did not fit, and the buffer's contents are then unspecified, so
  // it must not be used. The stamp is eight digits, an underscore and six digits. Its resolution
  // is one second: two dumps within the same second get the same path, and the later one replaces
  // the earlier.
  if (std::strftime(stamp, sizeof(stamp), "%Y%m%d_%H%M%S", &local) == 0) {
    LLOGE << "format time failed";
    return;
  }
  char path_buf[256] = {};
  const int path_len = std::snprintf(path_buf, sizeof(path_buf), "%s%s%s_%s.log", home, kDumpLogFolder, "ae_dump", stamp);
  // A longer path is cut to what the buffer holds, and that name is used.
  if (path_len >= static_cast<int>(sizeof(path_buf))) LLOGE << "路径拼接长度超限";
  const std::string path = path_buf;
  // The path is logged before anything is written, so this line is no sign that the dump
  // succeeded; the error lines further down tell that.
  LLOGI << "------------------>" << path;

  // p refers to the live block and is not a copy. The block must stay unchanged until the text is
  // built for the dump to show one consistent state.
  const origin_v3::crvimg_param_t& p = *param_;
  DumpText d;
  d.Line("============================== dump ae param... ==============================\n");
  d.Line("algo_log_enable: %d\n", p.algo_log_enable);
  d.Line("dump_param_enable: %d\n", p.dump_param_enable);
  d.Line("lv_calib:\n");
  d.Line("\tlv_calib.luma_stat: %.2f\n", p.lv_calib.luma_stat);
  d.Line("\tlv_calib.ev_value: %.2f\n", p.lv_calib.ev_value);
  d.Line("\tlv_calib.lv_lux: %.2f\n", p.lv_calib.lv_lux);

  d.Line("\nluma:\n");
  d.Line("\ty_idx_weight\n");
  // The 256 entries are laid out as 8 rows of 32, so the printed row number times 32 plus the
  // column gives the index of an entry.
  d.Rows("%3d,", p.luma.y_idx_weight, 8, 32, "\t\t%2d: %s\n", true);
  d.Line("\tweight\n");
  d.Rows("%3d,", &p.luma.weight[0][0], 64, 64, "\t\t%2d: %s\n", true);
  d.Line("\tlumatg_lut\n");
  for (const auto& e : p.luma.lumatg_lut) d.Line("\t\t%d,%d,%d\n", e.lv, e.luma, e.throshold);
  d.Line("\tluma_curve_lut\n");
  for (const auto& e : p.luma.luma_curve_lut) d.Line("\t\t%5d,%.2f,%.2f\n", e.lv, e.min, e.max);

  d.Line("\nlumarange\n");
  d.Line("\tlumarange.enable: %d\n", p.lumarange.enable);
  d.Line("\tlumarange.bias_enable: %d\n", p.lumarange.bias_enable);
  d.Line("\tlumarange.ext_range_enable: %d\n", p.lumarange.ext_range_enable);
  d.Line("\tlumarange.luma_range_conver_rate: %.2f\n", p.lumarange.luma_range_conver_rate);
  d.Line("\ttable:\n");
  // One output line per entry. The arguments must keep the order of the conversions, so a new
  // field has to be added at the same place in both lists.
  for (const auto& t : p.lumarange.table) {
    d.Line("\t\t%5d, %4d, %4d, %4d, %4d, %.3f, %.3f, %.3f, %.3f, %.3f, %.3f, %.3f, %.3f, %.3f, %.3f, %.3f, %.3f, "
           "%.3f, %.3f\n",
           t.lv_idx, t.start, t.end, t.start_max, t.end_min, t.low_target, t.low_weight_down, t.low_weight_up,
           t.hig_target, t.hig_weight_down, t.hig_weight_up, t.ratio_max_low, t.ratio_min_low, t.ratio_max_hig,
           t.ratio_min_hig, t.low_ratio_thr_down, t.low_ratio_thr_up, t.hig_ratio_thr_down, t.hig_ratio_thr_up);
  }
  d.Line("\text_table:\n");
  // These lines carry no lv_idx, so their columns sit one place to the left of the matching
  // columns in the table above.
  for (const auto& t : p.lumarange.ext_table) {
    d.Line("\t\t%4d, %4d, %4d, %4d, %.3f, %.3f, %.3f, %.3f, %.3f, %.3f, %.3f, %.3f, %.3f, %.3f, %.3f, %.3f, %.3f, "
           "%.3f\n",
           t.pos_2, t.pos_3, t.pos_2_max, t.pos_3_min, t.pos2_target, t.pos2_weight_down, t.pos2_weight_up,
           t.pos3_target, t.pos3_weight_down, t.pos3_weight_up, t.ratio_max_pos2, t.ratio_min_pos2,
           t.ratio_max_pos3, t.ratio_min_pos3, t.pos2_ratio_thr_down, t.pos2_ratio_thr_up, t.pos3_ratio_thr_down,
           t.pos3_ratio_thr_up);
  }
  const auto& wa = p.lumarange.weight_adjust_table;
  d.Line("\tweight_adjust_table:\n");
  d.Line("\t\tenable: %d\n", wa.enable);
  d.Values("\t\t", "lv_index", "%5d", wa.lv_index, 8);
  d.Values("\t\t", "ae_gain_index", "%.2f", wa.ae_gain_index, 8);
  d.Line("\t\tadjust_ratio:\n");
  // The conversion brings its own ", ", so a row ends with a separator, unlike the output of
  // Values.
  d.Rows("%.3f, ", &wa.adjust_ratio[0][0], 8, 8, "\t\t\t%s\n", false);

  d.Line("\nconver_rate_info\n");
  // Printed with the six decimals of "%f": a step of 0.0004 would read 0.000 under the "%.3f" used
  // for its neighbours.
  d.Line("\tconver_rate_info.gain_conver_step: %f\n", p.conver_rate_info.gain_conver_step);
  d.Line("\tconver_rate_info.conver_step: %.3f\n", p.conver_rate_info.conver_step);
  d.Line("\tconver_rate_info.curve_blend_ratio: %.3f\n", p.conver_rate_info.curve_blend_ratio);
  d.Line("\tconver_rate_info.curve_smooth: %d\n", p.conver_rate_info.curve_smooth);

  d.Line("\nlumaratio_thr\n");
  d.Values("\t", "lumaratio_thr.lv", "%5d", p.lumaratio_thr.lv, 8);
  d.Values("\t", "lumaratio_thr.luma_ratio_max", "%.3f", p.lumaratio_thr.luma_ratio_max, 8);
  d.Values("\t", "lumaratio_thr.luma_ratio_min", "%.3f", p.lumaratio_thr.luma_ratio_min, 8);
  d.Line("\tlumaratio_thr.ev_stable_thr: %.3f\n", p.lumaratio_thr.ev_stable_thr);

  const auto& f = p.faceluma;
  d.Line("\nfaceluma\n");
  d.Line("\tfaceluma.enable: %d\n", f.enable);
  d.Line("\tfaceluma.curve_blend_enable: %d\n", f.curve_blend_enable);
  d.Line("\tfaceluma.gain_conver_step: %.3f\n", f.gain_conver_step);
  d.Line("\tfaceluma.mask_weight_ratio: %d\n", f.mask_weight_ratio);
  d.Line("\tfaceluma.mask_height: %d\n", f.mask_height);
  d.Values("\t", "faceluma.lv_thr", "%5d", f.lv_thr, 9);
  d.Values("\t", "faceluma.luma_target", "%4d", f.luma_target, 9);
  d.Values("\t", "faceluma.lv_weight", "%.3f", f.lv_weight, 9);
  d.Values("\t", "faceluma.face_luma_ratio_max", "%.3f", f.face_luma_ratio_max, 9);
  d.Values("\t", "faceluma.face_luma_ratio_min", "%.3f", f.face_luma_ratio_min, 9);
  d.Values("\t", "faceluma.face_luma_val", "%.3f", f.face_luma_val, 9);
  d.Line("\tfaceluma.face_curve_blend_ratio:\n");
  // The heading above names the table, so the name is left empty and a line holds just the nine
  // values of one row.
  for (const auto& row : f.face_curve_blend_ratio) d.Values("\t\t", "", "%.3f", row, 9);
  d.Line("\tfaceluma.face_curve_blend_curve_enable: %d\n", f.face_curve_blend_curve_enable);
  d.Line("\tfaceluma.face_curve_blend_curve_ratio:\n");
  for (const auto& row : f.face_curve_blend_curve_ratio) d.Values("\t\t", "", "%.3f", row, 9);
  d.Line("\tfaceluma.face_ignore_size: %4f\n", f.face_ignore_size);
  d.Values("\t", "faceluma.area_thr", "%.3f", f.area_thr, 4);
  d.Values("\t", "faceluma.area_weight", "%.3f", f.area_weight, 4);
  d.Values("\t", "faceluma.dis_thr", "%.3f", f.dis_thr, 4);
  d.Values("\t", "faceluma.dis_weight", "%.3f", f.dis_weight, 4);
  d.Line("\tfaceluma.scene_ratio_thr:\n");
  d.Values("\t\t", "", "%.2f", f.scene_ratio_thr, 8);
  d.Line("\tfaceluma.scene_weight:\n");
  d.Values("\t\t", "", "%.2f", f.scene_weight, 8);
  d.Line("\tfaceluma.blend_weight_scale:\n");
  d.Values("\t\t", "", "%.2f", f.blend_weight_scale, 8);
  d.Line("\tfaceluma.curve_blend_weight_min: %.2f\n", f.curve_blend_weight_min);
  d.Line("\tfaceluma.curve_blend_weight_max: %.2f\n", f.curve_blend_weight_max);
  d.Line("\tfaceluma.in_state_rate: %.2f\n", f.in_state_rate);
  d.Line("\tfaceluma.in_state_thr: %d\n", f.in_state_thr);
  d.Line("\tfaceluma.out_state_rate: %.2f\n", f.out_state_rate);
  d.Line("\tfaceluma.out_state_thr: %d\n", f.out_state_thr);

  const auto& t = p.tonecurve;
  d.Line("\ntonecurve\n");
  d.Line("\ttonecurve.enable: %d\n", t.enable);
  d.Values("\t", "tonecurve.histsum_lut", "%3d", t.histsum_lut, 6);
  d.Line("\ttonecurve.hist_sum_range: %d\n", t.hist_sum_range);
  d.Line("\ttonecurve.peak_anchor_enable: %d\n", t.peak_anchor_enable);
  d.Line("\ttonecurve.peak_num: %d\n", t.peak_num);
  d.Line("\ttonecurve.peak_hist_thr: %d\n", t.peak_hist_thr);
  d.Values("\t", "tonecurve.hist_range_diff", "%3d", t.hist_range_diff, 4);
  d.Values("\t", "tonecurve.peak_limit", "%2f", t.peak_limit, 4);
  d.Values("\t", "tonecurve.input_midgray_lut", "%3d", t.input_midgray_lut, 6);
  d.Values("\t", "tonecurve.lv_thr_target", "%3d", t.lv_thr_target, 4);
  d.Values("\t", "tonecurve.hist_cdf_lut", "%3d", t.hist_cdf_lut, 12);
  d.Line("\ttonecurve.wide_hist_target_lut:\n");
  for (int b = 0; b < 4; ++b) {
    d.Line("\t\ttonecurve.wide_hist_target_lut_%d:\n", b);
    // Passing the address of the bank's first value lets Rows walk all 6 * 12 = 72 values of bank
    // b as one flat array; the banks are printed one after the other under their own numbers.
    d.Rows("%3d, ", &t.wide_hist_target_lut[b][0][0], 6, 12, "\t\t%s\n", false);
  }
  d.Values("\t", "tonecurve.hist_midgray_thr", "%4d", t.hist_midgray_thr, 6);
  d.Values("\t", "tonecurve.midgray_shift", "%4d", t.midgray_shift, 6);
  d.Values("\t", "tonecurve.lv_thr_strength", "%3d", t.lv_thr_strength, 8);
  d.Values("\t", "tonecurve.point_diff_lut", "%4d", t.point_diff_lut, 6);
  d.Line("\ttonecurve.point_strength_lut:\n");
  for (int b = 0; b < 8; ++b) {
    d.Line("\t\ttonecurve.point_strength_lut_%d:\n", b);
    d.Rows("%3d, ", &t.point_strength_lut[b][0][0], 6, 6, "\t\t%s\n", false);
  }
  d.Line("\ttonecurve.skip_range: %d\n", t.skip_range);
  d.Line("\ttonecurve.midgray_fix: %d\n", t.midgray_fix);
  d.Line("\ttonecurve.conver_step: %.2f\n", t.conver_step);
  d.Line("\ttonecurve.use_crv_histo: %d\n", t.use_crv_histo);
  d.Line("\ttonecurve.crv_hist_weight:\n");
  d.Rows("%3d,", &t.crv_hist_weight[0][0], 64, 64, "\t\t%s\n", false);
  d.Line("\ttonecurve.y_idx_weight:\n");
  d.Rows("%3d,", t.y_idx_weight, 2, 32, "\t\t%d: %s\n", true);
  d.Line("\ttonecurve.BP_enable: %d\n", t.BP_enable);
  d.Values("\t", "tonecurve.BP_thr", "%4d", t.BP_thr, 2);
  d.Values("\t", "tonecurve.BP_black_list", "%2d", t.BP_black_list, 6);
  d.Values("\t", "tonecurve.BP_black_step", "%.2f", t.BP_black_step, 6);
  d.Values("\t", "tonecurve.BP_white_list", "%2d", t.BP_white_list, 6);
  d.Values("\t", "tonecurve.BP_white_step", "%.2f", t.BP_white_step, 6);
  d.Line("\ttonecurve.face_enable: %d\n", t.face_enable);
  d.Values("\t", "tonecurve.ae_index_lut", "%4d", t.ae_index_lut, 2);
  d.Line("\tface_adjust_value\n");
  for (int b = 0; b < 3; ++b) {
    d.Line("\t\tface_adjust_value_%d:\n", b);
    d.Rows("%3d, ", &t.face_adjust_value[b][0][0], 7, 7, "\t\t%s\n", false);
  }

  const auto& tf = p.tonecurve_face;
  d.Line("\ntonecurve_face\n");
  d.Line("\ttonecurve_face.enable: %d\n", tf.enable);
  d.Values("\t", "tonecurve_face.histsum_lut", "%4d", tf.histsum_lut, 2);
  d.Values("\t", "tonecurve_face.histsum_limit", "%4d", tf.histsum_limit, 2);
  d.Line("\ttonecurve_face.hist_sum_range: %d\n", tf.hist_sum_range);
  d.Values("\t", "tonecurve_face.input_midgray_lut", "%4d", tf.input_midgray_lut, 6);
  d.Values("\t", "tonecurve_face.lv_thr_target", "%3d", tf.lv_thr_target, 4);
  d.Values("\t", "tonecurve_face.hist_cdf_lut", "%4d", tf.hist_cdf_lut, 12);
  d.Line("\ttonecurve_face.wide_hist_target_lut:\n");
  for (int b = 0; b < 4; ++b) {
    d.Line("\t\ttonecurve.wide_hist_target_lut_%d:\n", b);
    d.Rows("%3d, ", &tf.wide_hist_target_lut[b][0][0], 6, 12, "\t\t%s\n", false);
  }
  d.Line("\ttonecurve_face.point_shift_range: %d\n", tf.point_shift_range);
  d.Values("\t", "tonecurve_face.lv_thr_strength", "%3d", tf.lv_thr_strength, 8);
  d.Values("\t", "tonecurve_face.point_diff_lut", "%4d", tf.point_diff_lut, 4);
  d.Line("\ttonecurve_face.point_strength_lut:\n");
  for (int b = 0; b < 8; ++b) {
    d.Line("\t\ttonecurve.point_strength_lut_%d:\n", b);
    // The banks here are 4 by 4, where those of tonecurve are 6 by 6, in step with the four and
    // six entries of the two point_diff_lut arrays. The sizes are written out by hand, so a change
    // of the array must be repeated here.
    d.Rows("%3d, ", &tf.point_strength_lut[b][0][0], 4, 4, "\t\t%s\n", false);
  }
  d.Line("\ttonecurve_face.midgray_fix: %d\n", tf.midgray_fix);
  d.Line("\ttonecurve_face.conver_step: %.2f\n", tf.conver_step);
  d.Line("\ttonecurve_face.use_crv_histo: %d\n", tf.use_crv_histo);
  d.Line("\ttonecurve_face.crv_histo_weight:\n");
  d.Rows("%3d,", &tf.crv_histo_weight[0][0], 16, 16, "\t\t%s\n", false);
  d.Line("\ttonecurve_face.y_idx_weight:\n");
  d.Rows("%3d,", tf.y_idx_weight, 2, 32, "\t\t%d: %s\n", true);
  d.Line("\ttonecurve_face.blend_ratio: %.2f\n", tf.blend_ratio);

  d.Line("\n");
  d.Values("", "xfov_table", "%4d", p.xfov_table, 6);
  d.Values("", "mix_strength", "%.2f", p.mix_strength, 6);
  d.Line("ae_curve_blend_enalbe: %d\n", p.ae_curve_blend_enalbe);
  d.Line("blend_conver_rt: %.3f\n", p.blend_conver_rt);
  // The precision in "%.4d" pads with zeros, where the "%4d" used elsewhere pads with blanks: 50
  // comes out as 0050.
  d.Values("", "ae_curve_lv_thr", "%.4d", p.ae_curve_lv_thr, 9);
  d.Values("", "ae_curve_blend_rt", "%.3f", p.ae_curve_blend_rt, 9);

  const auto& g = p.green_evc_info;
  d.Line("\ngreen_evc_info\n");
  d.Line("\tgreen_evc_info.green_evc_en:%d\n", g.green_evc_en);
  d.Values("\t", "green_evc_info.lv", "%4d", g.lv, 5);
  // Of each lv knot's row the tuners read its first value: one line of five.
  const auto first_column = [](const auto& table) {
    std::array<int, 5> column{};
    for (size_t k = 0; k < column.size(); ++k) column[k] = table[k][0];
    return column;
  };
  d.Line("\tgreen_evc_info.green_wb_thr:\n");
  // The temporary array lives until the end of this full statement, so the pointer from data() is
  // valid during the call; it must not be kept for later.
  d.Rows("%3d,", first_column(g.green_wb_thr).data(), 1, 5, "\t%s\n", false);
  d.Line("\tgreen_evc_info.green_evc_lut:\n");
  d.Rows("%3d,", first_column(g.green_evc_lut).data(), 1, 5, "\t%s\n", false);

  d.Line("\nsky\n");
  d.Line("\tsky.sky_enable: %d\n", p.sky.sky_enable);
  d.Line("\tsky.in_state_thr: %d\n", p.sky.in_state_thr);
  d.Line("\tsky.out_state_thr: %d\n", p.sky.out_state_thr);
  d.Line("\tsky.luma_ratio_max: %.2f\n", p.sky.luma_ratio_max);
  d.Line("\tsky.luma_ratio_min: %.2f\n", p.sky.luma_ratio_min);
  d.Line("\ngamma_adjust_enable: %d\n", p.gamma_adjust_enable);
  d.Line("reverse_src_evmap_enable: %d\n", p.reverse_src_evmap_enable);

  const std::string& text = d.text();
  // Written whole to a private name, then renamed over the final one.
  const std::string tmp = path + ".tmp";
  // A missing log folder also ends up here, since nothing in this method creates it. No file has
  // been made at this point, so there is nothing to remove.
  FILE* file = std::fopen(tmp.c_str(), "wb");
  if (file == nullptr) {
    LLOGE << "dump param err: open logfile failed";
    return;
  }
  // A short count means that part of the text was not accepted. The file is still closed on the
  // next line whatever the outcome, so the handle does not leak.
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  // fwrite may leave data in the stream's buffer, and a full disk can then show up only when
  // fclose flushes it. That is why the result of closing counts as part of the write.
  const bool closed = std::fclose(file) == 0;
  // The tests run from left to right, so the rename happens only after a complete write and a
  // clean close. The temporary name lies in the same folder, which keeps the rename within one
  // file system; readers see either no new file or a whole one.
  if (!written || !closed || std::rename(tmp.c_str(), path.c_str()) != 0) {
    // Reached after a failed write, close or rename alike, so that no partial .tmp file stays in
    // the folder.
    std::remove(tmp.c_str());
    LLOGE << "dump param err: write logfile failed";
  }
}

}  // namespace vxc
