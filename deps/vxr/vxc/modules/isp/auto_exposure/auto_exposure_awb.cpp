/*
 * Works out white balance factors for a frame from a small picture and the gains in its ISP
 * record. AwbOfflineWbProcess turns the picture into a 32 by 24 grid of statistics and runs the
 * engine; GetAwbGain reads the engine's gains, lets GetStatus choose between them and the
 * camera's, and returns the result relative to the camera gains. GetStatus compares each call with
 * the one before, so frames must arrive in sequence. ProcessAwbBe feeds the engine only, after
 * undoing the colour matrix.
 */
#include "auto_exposure_awb.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "auto_exposure_param.h"
#include "awb_offline_bp/corv_awb/src/corv_awb.h"
#include "llog/llog.h"

namespace vxc {

namespace {

// Fields of the dynamic ISP record, by byte position.
struct Dyn {
  uint32_t ts = 0;
  float ev = 0;
  // With the derived coefficients that ProcessAwbBeCcmInvert fills in, these defaults give the
  // identity matrix. A gain of 4096 stands for 1.0, so a null record is neutral.
  int16_t ccm[6] = {1024, 0, 0, 1024, 0, 1024};
  uint32_t in_rg = 4096, in_bg = 4096;
  uint8_t under_water = 0;
  uint32_t grw_rg = 0, grw_bg = 0;
};

// Copies with memcpy because offsets such as 3 and 11 are not aligned for their types. The last
// read ends at byte 219, so the record must hold at least 220 bytes.
Dyn ReadDyn(const CrvImg_BeISP_DynamicData_t* data) {
  Dyn d;
  if (data == nullptr) return d;
  const auto* b = reinterpret_cast<const uint8_t*>(data);
  float factor;
  uint32_t count;
  uint16_t wr, wb;
  std::memcpy(&d.ts, b + 3, 4);
  std::memcpy(&factor, b + 11, 4);
  std::memcpy(&count, b + 15, 4);
  // A count of 200 with a factor of 1.5 gives an EV of 3.
  d.ev = static_cast<float>(count) * factor / 100.0f;
  std::memcpy(d.ccm, b + 180, 12);
  std::memcpy(&wr, b + 192, 2);
  std::memcpy(&wb, b + 194, 2);
  // The record holds half the gain used here: a stored 2048 becomes 4096, which is 1.0.
  d.in_rg = uint32_t(wr) * 2;
  d.in_bg = uint32_t(wb) * 2;
  d.under_water = b[200] & 1;
  std::memcpy(&d.grw_rg, b + 212, 4);
  std::memcpy(&d.grw_bg, b + 216, 4);
  return d;
}

}  // namespace

// The parameter block is a private copy of the compiled-in table, so the JSON text changes this
// object only. The engine is given the block's address, not ownership, so param_ has to outlive
// engine_.
AutoExposureAwb::AutoExposureAwb(std::string json)
    : param_(std::make_unique<crvawb_param_s>(g_crvawb_param_imx06cm_hdr)) {
  error_ = aError(kOk, "", "vxc");
  if (!json.empty()) {
    // The reader works on a copy and leaves the block as it was when the
    // text fails, so a refused text keeps the compiled-in values.
    error_ = ParseAwb(json, param_.get());
    if (error_.code_ != kOk) LLOGE << "vxc: AutoExposureAwb: " << error_;
  }
  engine_ = new CorvAWBClass();
  engine_->CrvAwb_SetAlgParamAddr(param_.get());
  engine_->CrvAAA_Awb_AlgInit(0, 0);
}

// The body runs before the members are destroyed, so the parameter block still exists while the
// engine is deleted.
AutoExposureAwb::~AutoExposureAwb() { delete engine_; }

crvawb_param_s* AutoExposureAwb::GetAwbParam() { return param_.get(); }

// Takes an 8-bit picture of 3 or 4 channels, at least 32 by 24, and camera gains where 4096 is
// 1.0. Input that fails a check is only logged or printed: the engine gets no new statistics, and
// the caller is not told.
void AutoExposureAwb::AwbOfflineWbProcess(const cv::Mat& stat, int rg, int bg, float ev) {
  if (stat.channels() < 3) {
    if (param_->ae_params.algo_log_enable) LLOGI << "invlid img channel: " << stat.channels();
    return;
  }
  // Both gains are divisors below, so this also keeps out zero and negative values.
  if (rg < 100 || bg < 100) {
    std::printf("error: invalid input rg bg: %d %d\n", rg, bg);
    return;
  }
  _CrvUti_Fov_Attr_t fov{};
  for (uint32_t& w : fov.attr) w = 0x80000C;
  engine_->CrvAwb_SetFovGroup(&fov);
  uint16_t tw = static_cast<uint16_t>(stat.cols / 32), th = static_cast<uint16_t>(stat.rows / 24);
  // Larger pictures get even tile sizes: 160 columns give 5, rounded down to 4. The size condition
  // means each side is at least 3 here, so clearing the low bit cannot produce 0.
  if (stat.rows >= 72 && stat.cols >= 96) {
    tw = static_cast<uint16_t>(tw & ~1u);
    th = static_cast<uint16_t>(th & ~1u);
  }
  auto block = std::make_unique<crvawb_cfa_stat_s>();
  std::memset(block.get(), 0, sizeof(*block));
  if (stat.depth() != CV_8U || (stat.channels() != 3 && stat.channels() != 4)) {
    LLOGE << "unsupport type: " << stat.type();
    return;
  }
  // The first 24 rows and 32 pixels; a smaller picture has no statistics.
  if (stat.rows < 24 || stat.cols < 32) {
    LLOGE << "vxc: AwbOfflineWbProcess: statistics picture smaller than 32 x 24";
    return;
  }
  const int ch = stat.channels();
  for (int y = 0; y < 24; ++y) {
    const uint8_t* row = stat.ptr<uint8_t>(y);
    for (int x = 0; x < 32; ++x) {
      const uint8_t* px = row + x * ch;
      // Tiles are 20-byte records in row order, each filled from a single pixel. Bytes not written
      // here stay zero from the memset.
      uint8_t* t = block->tiles + (y * 32 + x) * 20;
      // Divides the camera gain back out of the red and blue samples: a value of 100 under a gain
      // of 8192, twice unity, becomes 50. Green is the reference and stays as it is. The indexes
      // imply blue-first pixels.
      const uint32_t r = static_cast<uint32_t>(float(px[2]) * 4096.0f / float(rg));
      const uint32_t g = px[1];
      const uint32_t b = static_cast<uint32_t>(float(px[0]) * 4096.0f / float(bg));
      const uint16_t one = 1;
      std::memcpy(t, &r, 4);
      std::memcpy(t + 4, &g, 4);
      std::memcpy(t + 8, &b, 4);
      std::memcpy(t + 16, &one, 2);
    }
  }
  const uint16_t shift = 4;
  block->header[16] = 1;
  block->header[17] = 32;
  block->header[18] = 24;
  std::memcpy(block->header + 24, &tw, 2);
  std::memcpy(block->header + 26, &th, 2);
  std::memcpy(block->header + 28, &tw, 2);
  std::memcpy(block->header + 30, &th, 2);
  std::memcpy(block->header + 224, &shift, 2);
  block->header[238] = 0;
  crvawb_args_s args{};
  // The engine receives a raw pointer to the block, which is freed when this function returns, so
  // CrvAwb_CfaStat_Clean must stay last. The same args object is handed from the prepare step
  // through to CrvAAA_Awb_SetInfo.
  engine_->CrvAwb_CfaStat_Give(block.get());
  engine_->CrvAAA_Awb_AlgDataPrepare(0, 0, &args);
  engine_->CrvAwb_SetEvCurr(ev);
  engine_->CrvAwb_Process(0, &args);
  engine_->CrvAAA_Awb_SetArgsResults(0, &args);
  engine_->CrvAAA_Awb_SetInfo(0, 0, &args, nullptr, nullptr);
  // The block lives only for this step.
  engine_->CrvAwb_CfaStat_Clean();
}

// State machine over four states: 0 uses the camera gains, 1 the calculated gains, 2 moves toward
// the calculated gains and 3 back toward the camera's. The chosen target goes to out_rg and
// out_bg, and the progress of a move, from 0 to 1, to converrate.
void AutoExposureAwb::GetStatus(unsigned short& grw_rg, unsigned short& grw_bg, unsigned int& in_grw_rg,
                                unsigned int& in_grw_bg, unsigned int& in_rg, unsigned int& in_bg,
                                unsigned int& calc_rg, unsigned int& calc_bg, unsigned int& out_rg,
                                unsigned int& out_bg, unsigned char& under_water, int& status,
                                float& converrate) {
  const crvawb_p3_params_s& p3 = param_->p3_params;
  const uint32_t down = p3.grw_thr[0], up = p3.grw_thr[1], back = p3.grw_thr[2], in = p3.grw_thr[3];
  const bool log = param_->ae_params.algo_log_enable != 0;
  const uint8_t entry = status_prev_;
  const float frac_entry = converrate_prev_;
  if (log)
    LLOGI << "[WBALGO]" << " cal_wb[rg=" << calc_rg << "|bg=" << calc_bg << "]" << " in_wb[rg=" << in_rg
          << "|bg=" << in_bg << "]" << " grw_thr[" << "down=" << down << "|" << "up=" << up << "|"
          << "back=" << back << "|" << "in=" << in << "]" << " status_prev=" << int(entry);
  const float rate = p3.covrerate_mix;
  // Subtracting as doubles avoids unsigned wrap-around when the camera value is the larger. The
  // bigger difference counts: 500 against 620 and 400 against 410 give 120.
  const double dr = std::fabs(double(grw_rg) - double(in_grw_rg));
  const double db = std::fabs(double(grw_bg) - double(in_grw_bg));
  const uint32_t d = static_cast<uint32_t>(dr > db ? dr : db);
  const uint32_t dp = grw_thr_prev_;
  uint8_t st = status_prev_;
  float frac = converrate_prev_;
  // While calls_ is below 3 the state is picked afresh from the distance alone, so no move is
  // carried from one of these calls to the next.
  if (calls_ < 3) {
    st = d > up ? 1 : 0;
    std::printf("fist frame: status_prev %d", int(st));
  }
  // These test for a crossing between two calls, not a level. With a threshold of 200, going from
  // 180 to 220 rises, but 220 to 240 does not; a value equal to the threshold is on neither side.
  auto rises = [&](uint32_t T) { return d > T && dp < T; };
  auto falls = [&](uint32_t T) { return dp > T && d < T; };
  const bool water_on = under_water == 1 && under_water_prev_ == 0;
  const bool water_off = under_water == 0 && under_water_prev_ == 1;
  switch (st) {
    case 0:
      out_rg = in_rg, out_bg = in_bg;
      if (rises(up) || water_off) st = 2, out_rg = calc_rg, out_bg = calc_bg, frac = 0;
      break;
    case 1:
      out_rg = calc_rg, out_bg = calc_bg;
      if (falls(back)) st = 3, out_rg = in_rg, out_bg = in_bg, frac = 0;
      else if (d < down) st = 3, frac = 0;
      else if (water_on) st = 3, out_rg = in_rg, out_bg = in_bg, frac = 0;
      break;
    case 2:
      out_rg = calc_rg, out_bg = calc_bg;
      frac += rate;
      // Turning round in mid-move keeps the progress made: with a rate of 0.25, frac goes from 0.5
      // to 0.75, and the way back starts at 0.25.
      if (falls(down) || water_on) st = 3, out_rg = in_rg, out_bg = in_bg, frac = 1.0f - frac;
      else if (frac >= 1.0f) st = 1, frac = 1.0f;
      break;
    default:
      out_rg = in_rg, out_bg = in_bg;
      frac += rate;
      if (falls(in) || water_off) st = 2, out_rg = calc_rg, out_bg = calc_bg, frac = 1.0f - frac;
      else if (frac >= 1.0f) st = 0, frac = 1.0f;
      break;
  }
  if (log)
    LLOGI << "[WBALGO]" << " out_tg[" << out_rg << " rg|" << out_bg << " bg]" << " grw_thr[" << dp << " prev|"
          << d << " curr]" << " under_water[" << int(under_water_prev_) << " prev|" << int(under_water)
          << " curr]" << " converrate[" << cv::format("%.2f", frac_entry) << " prev|"
          << cv::format("%.2f", frac) << " curr]" << " status[" << int(entry) << " prev|" << int(st) << " curr]";
  status = st;
  converrate = frac;
  status_prev_ = st;
  converrate_prev_ = frac;
  under_water_prev_ = under_water;
  grw_thr_prev_ = d;
  ++calls_;
}

// Returns factors to apply on top of the camera gains, so 1.0 means no change. A null record works
// with the defaults of Dyn.
void AutoExposureAwb::GetAwbGain(const cv::Mat& stat, CrvImg_BeISP_DynamicData_t* data, float& rg_gain,
                                 float& bg_gain, unsigned short& grw_rg, unsigned short& grw_bg,
                                 unsigned short& target_rg, unsigned short& target_bg, unsigned int& status) {
  const bool log = param_->ae_params.algo_log_enable != 0;
  const Dyn dyn = ReadDyn(data);
  unsigned int in_rg = dyn.in_rg, in_bg = dyn.in_bg;
  unsigned int in_grw_rg = dyn.grw_rg, in_grw_bg = dyn.grw_bg;
  unsigned char under_water = dyn.under_water;
  // The first move has no earlier output to start from, so it starts from the camera gains.
  if (first_gain_) {
    rg_prev_ = in_rg;
    bg_prev_ = in_bg;
    first_gain_ = false;
  }
  cv::Mat img = stat;
  // A picture that is already 32 by 24 is passed on unconverted and so must be 8-bit. Others are
  // taken as 16-bit and divided by 256. The size differs in that case, so convertTo allocates new
  // pixels and stat is not overwritten.
  if (stat.cols != 32 || stat.rows != 24) {
    cv::Mat small;
    cv::resize(stat, small, cv::Size(32, 24), 0, 0, cv::INTER_AREA);
    small.convertTo(img, CV_8U, 1.0 / 256);
  }
  AwbOfflineWbProcess(img, int(in_rg), int(in_bg), dyn.ev);
  uint32_t c_rg = 4096, c_bg = 4096;
  engine_->CrvAwb_GetCurrWbGain(&c_rg, &c_bg);
  unsigned int calc_rg = c_rg, calc_bg = c_bg;
  engine_->CrvAwb_GetGRWGain(&grw_rg, &grw_bg);
  uint32_t r = engine_->CrvAwb_GetTargetGain(&target_rg, &target_bg);
  status = 0;
  float res_rg = 1.0f, res_bg = 1.0f;
  auto finish = [&](float fr, float fb) {
    rg_gain = fr;
    bg_gain = fb;
    if (log) LLOGI << "[WBALGO]" << "final awb" << fr << " " << fb;
  };
  // With the sky check on, its return value replaces the one from CrvAwb_GetTargetGain and decides
  // alone whether the gains are used.
  if (param_->sky_status_enable) {
    uint32_t cols = 0, rows = 0, count = 0;
    r = engine_->CrvAwb_SkySceneGetFlag(&cols, &rows, &count);
    status = count;
  }
  // Both early exits skip GetStatus and leave rg_prev_ and bg_prev_ alone, so the state machine
  // stands still for such frames.
  if (r != 0) return finish(1.0f, 1.0f);
  if (param_->p3_params.enable != 1) {
    if (log) LLOGI << "awb no mix!";
    return finish(1.0f, 1.0f);
  }
  if (log)
    LLOGI << "[WBALGO]" << " grw[" << grw_rg << " rg|" << grw_bg << " bg]" << " in_grw[" << in_grw_rg << " rg|"
          << in_grw_bg << " bg]";
  unsigned int out_rg = in_rg, out_bg = in_bg;
  int s = 0;
  float c = 0;
  GetStatus(grw_rg, grw_bg, in_grw_rg, in_grw_bg, in_rg, in_bg, calc_rg, calc_bg, out_rg, out_bg,
            under_water, s, c);
  const crvawb_p3_params_s& p3 = param_->p3_params;
  float mix_r = 0, mix_b = 0;
  if (s == 2 || s == 3) {
    // Mixes with the last output, which itself moves each frame, so the approach is not linear. In
    // state 3, from 4000 toward 5000, progress of 0.25 gives 4250 and then 0.5 gives 4625.
    mix_r = c * float(out_rg) + (1 - c) * float(rg_prev_);
    mix_b = c * float(out_bg) + (1 - c) * float(bg_prev_);
    calc_rg = static_cast<unsigned int>(mix_r);
    calc_bg = static_cast<unsigned int>(mix_b);
    if (log)
      LLOGI << "[WBALGO]" << " status" << s << " converrate_curr " << c << " mix wb[" << mix_r << " rg|" << mix_b
            << " bg]";
  }
  if (s == 1 || s == 2) {
    float ratio_r = in_rg ? float(calc_rg) / float(in_rg) : 1.0f;
    float ratio_b = in_bg ? float(calc_bg) / float(in_bg) : 1.0f;
    // One ratio out of range is enough to recompute both gains. With a camera gain of 2000, a
    // calculated 3000 and a maximum of 1.25, the ratio 1.5 is cut and the gain becomes 2500.
    if (ratio_r < p3.adj_thresh_min || ratio_r > p3.adj_thresh_max || ratio_b < p3.adj_thresh_min ||
        ratio_b > p3.adj_thresh_max) {
      ratio_r = std::min(std::max(ratio_r, p3.adj_thresh_min), p3.adj_thresh_max);
      ratio_b = std::min(std::max(ratio_b, p3.adj_thresh_min), p3.adj_thresh_max);
      calc_rg = static_cast<unsigned int>(ratio_r * float(in_rg));
      calc_bg = static_cast<unsigned int>(ratio_b * float(in_bg));
    }
    const int off_r = std::abs(int(calc_rg) - int(in_rg)), off_b = std::abs(int(calc_bg) - int(in_bg));
    const uint32_t dist = static_cast<uint32_t>(std::sqrt(double(off_r) * off_r + double(off_b) * off_b));
    uint32_t weight = p3.wgt_default;
    bool found = false;
    // The first range holding the distance wins, both ends included. A distance beyond the last
    // range takes that range's weight; one in a gap keeps wgt_default.
    for (const crvawb_p3_range_s& w : p3.wg_range_arr) {
      if (w.range_low <= dist && dist <= w.range_high) {
        weight = w.weight;
        found = true;
        break;
      }
    }
    if (!found && dist > p3.wg_range_arr[4].range_high) weight = p3.wg_range_arr[4].weight;
    int idx = 5;
    for (int i = 0; i < 5; ++i) {
      const crvawb_p3_ev_range_s& e = p3.ev_range_arr[i];
      if (e.range_low <= dyn.ev && dyn.ev <= e.range_high) {
        // The EV weight is a percentage of the distance weight, in whole numbers: 50 and 70 give
        // 35. An idx left at 5 shows in the log that no EV range matched.
        weight = e.weight * weight / 100;
        idx = i;
        break;
      }
    }
    // A weight of 35 between a calculated 3000 and a camera 2000 gives 2350. The cast to int keeps
    // 100 - weight signed for weights above 100.
    res_rg = (float(weight) * float(calc_rg) + float(100 - int(weight)) * float(in_rg)) / 100.0f;
    res_bg = (float(weight) * float(calc_bg) + float(100 - int(weight)) * float(in_bg)) / 100.0f;
    std::printf(
        "awb be gain: ts %d status %d in %d %d  calc %d %d offset %d %d thresh %f %f ratio %f %f,params ratio %d idx "
        "%d weight %d result %f %f\n",
        int(dyn.ts), s, int(in_rg), int(in_bg), int(calc_rg), int(calc_bg), off_r, off_b, p3.adj_thresh_min,
        p3.adj_thresh_max, ratio_r, ratio_b, int(dist), idx, int(weight), res_rg, res_bg);
    if (log)
      LLOGI << "[WBALGO]" << " awb be gain:" << " ts=" << dyn.ts << " in[rg=" << in_rg << "|bg=" << in_bg << "]"
            << " calc[rg=" << calc_rg << "|bg=" << calc_bg << "]" << " offset[rg=" << off_r << "|bg=" << off_b
            << "]" << " thresh[min=" << cv::format("%.2f", p3.adj_thresh_min)
            << "|max=" << cv::format("%.2f", p3.adj_thresh_max) << "]" << " ratio[rg=" << cv::format("%.2f", ratio_r)
            << "|bg=" << cv::format("%.2f", ratio_b) << "]" << " params[ratio=" << dist << "|idx=" << idx
            << "|weight=" << weight << "]" << " result[rg=" << cv::format("%.2f", res_rg)
            << "|bg=" << cv::format("%.2f", res_bg) << "]";
  } else if (s == 0) {
    res_rg = float(out_rg);
    res_bg = float(out_bg);
    std::printf("no mix wb %f %f status %d\n", res_rg, res_bg, 0);
  } else {
    res_rg = mix_r;
    res_bg = mix_b;
  }
  // The gains actually returned, not the calculated ones, become the starting point of the next
  // mix.
  rg_prev_ = static_cast<uint32_t>(res_rg);
  bg_prev_ = static_cast<uint32_t>(res_bg);
  // Zero camera gains have no factor; keep the camera's balance.
  finish(in_rg ? res_rg / float(in_rg) : 1.0f, in_bg ? res_bg / float(in_bg) : 1.0f);
}

// Works in place: img shares its pixels with src, so the source is overwritten and dst refers to
// the same data. Pass a picture that may be changed.
void AutoExposureAwb::ProcessAwbBeCcmInvert(const cv::Mat& src, CrvImg_BeISP_DynamicData_t* data, cv::Mat& dst) {
  if (src.type() != CV_16UC3) {
    LLOGE << "vxc: ProcessAwbBeCcmInvert: 16-bit three-channel pictures only";
    dst = src;
    return;
  }
  const Dyn d = ReadDyn(data);
  const float c[6] = {float(d.ccm[0]), float(d.ccm[1]), float(d.ccm[2]),
                      float(d.ccm[3]), float(d.ccm[4]), float(d.ccm[5])};
  // Only six coefficients are stored; the third of each row is whatever brings its sum to 1024.
  // With 1500 and -300 it is -176. Rows that sum to 1.0 leave grey pixels grey, and the inverse
  // keeps that property.
  cv::Matx33f M(c[0], c[1], 1024 - c[0] - c[1], c[2], c[3], 1024 - c[2] - c[3], c[4], 1024 - c[4] - c[5], c[5]);
  M *= 1.0f / 1024.0f;
  cv::Matx33f inv;
  if (cv::invert(M, inv, cv::DECOMP_LU) == 0) inv = cv::Matx33f::eye();  // a singular matrix is left alone
  cv::Mat img = src;
  for (int y = 0; y < img.rows; ++y) {
    auto* row = img.ptr<cv::Vec3w>(y);
    for (int x = 0; x < img.cols; ++x) {
      // The copy is needed because the loop below overwrites the pixel channel by channel while
      // still reading all three inputs.
      const cv::Vec3f in(row[x][0], row[x][1], row[x][2]);
      for (int k = 0; k < 3; ++k) {
        const float v = inv(k, 0) * in[0] + inv(k, 1) * in[1] + inv(k, 2) * in[2];
        row[x][k] = static_cast<uint16_t>(static_cast<int32_t>(v));
      }
    }
  }
  dst = img;
}

// Hands back the camera gains from the record, not calculated ones, and sets them even when the
// picture is refused. What the engine works out stays inside it.
void AutoExposureAwb::ProcessAwbBe(const cv::Mat& src, CrvImg_BeISP_DynamicData_t* data, unsigned int& rg,
                                   unsigned int& bg) {
  const Dyn d = ReadDyn(data);
  rg = d.in_rg;
  bg = d.in_bg;
  if (src.type() != CV_16UC3) {
    LLOGE << "vxc: ProcessAwbBe: 16-bit three-channel pictures only";
    return;
  }
  cv::Mat small;
  // Shrinking first leaves just 768 pixels for the matrix step and gives it a separate buffer, so
  // its in-place work does not touch src.
  cv::resize(src, small, cv::Size(32, 24), 0, 0, cv::INTER_AREA);
  cv::Mat inv;
  ProcessAwbBeCcmInvert(small, data, inv);
  cv::Mat img8;
  inv.convertTo(img8, CV_8U, 1.0 / 256);
  AwbOfflineWbProcess(img8, int(rg), int(bg), d.ev);
}

}  // namespace vxc
