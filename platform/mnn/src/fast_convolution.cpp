/*
 * Runs 2-D convolutions of an OpenCV network through oneDNN, spread over OpenCV's own thread pool.
 * While a graph is read, a registered factory checks a layer's parameters and builds either the
 * engine's layer or OpenCV's. The engine's layer folds a following scale, shift or activation into
 * itself, and its first forward splits the output rows into stripes with one primitive apiece.
 * Later runs reuse those primitives until the input shape, the stripe count, the fused weights or
 * the activation change. A stripe works in per-thread buffers and writes its own output rows, so
 * stripes need no lock between them.
 */
#include "fast_convolution.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <unordered_map>
#include <mutex>
#include <oneapi/dnnl/dnnl.hpp>
#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#include <opencv2/dnn/all_layers.hpp>
#include <opencv2/dnn/layer.details.hpp>
#include <vector>

#include "llog/llog.h"

namespace mnn_layer {

namespace {

// Geometry of one 2-D convolution, as the network reader describes it.
struct ConvGeometry {
  int out_channels = 0;
  // Times groups this gives the input channel count: a depthwise layer over 32 channels holds 1
  // here and 32 in groups.
  int in_channels_per_group = 0;
  int groups = 1;
  int kernel_h = 1, kernel_w = 1;
  int stride_h = 1, stride_w = 1;
  // Counted as the network does, so 1 means a dense kernel; Prepare subtracts 1 for oneDNN.
  int dilation_h = 1, dilation_w = 1;
  int pad_top = 0, pad_bottom = 0, pad_left = 0, pad_right = 0;
};

// One or two values of a parameter (height, width); false when it holds
// another count.
bool PairParam(const cv::dnn::LayerParams& params, const char* name, int fallback, int* h, int* w) {
  *h = *w = fallback;
  // An absent parameter is not an error: both axes keep the fallback.
  if (!params.has(name)) return true;
  const cv::dnn::DictValue& v = params.get(name);
  if (v.size() == 1) {
    *h = *w = v.get<int>(0);
    return true;
  }
  if (v.size() == 2) {
    *h = v.get<int>(0);
    *w = v.get<int>(1);
    return true;
  }
  // Three values, for instance, belong to a form this engine does not run, and the caller then
  // leaves the layer to OpenCV.
  return false;
}

// The geometry when the layer is one this engine runs: constant weights of
// rank 4, explicit padding, positive strides and dilations.
bool ReadGeometry(const cv::dnn::LayerParams& params, ConvGeometry* g) {
  // No blob means the weights are not constant; a second blob is the bias. On any false return g
  // may be half filled, and CreateConvolution then ignores it.
  if (params.blobs.empty() || params.blobs.size() > 2) return false;
  const cv::Mat& w = params.blobs[0];
  // tryFuse and Prepare walk the weights through one flat float pointer, so they must be 32-bit
  // floats without gaps.
  if (w.dims != 4 || w.type() != CV_32F || !w.isContinuous()) return false;
  // A named padding mode leaves the amounts to be worked out from the input size, whereas Prepare
  // needs fixed numbers.
  if (params.has("pad_mode") && !params.get<cv::String>("pad_mode").empty()) return false;
  // These per-axis spellings are not read below. Accepting a layer that carries one would silently
  // drop its value, so the layer is turned down.
  for (const char* caffe_pad : {"pad_h", "pad_w", "pad_t", "pad_b", "pad_l", "pad_r", "kernel_h", "stride_h",
                                "dilation_h"}) {
    if (params.has(caffe_pad)) return false;
  }
  // The weight blob is the source of the sizes: output channels, input channels per group, kernel
  // height, kernel width. The parameters checked below may only confirm them.
  g->out_channels = w.size[0];
  g->in_channels_per_group = w.size[1];
  g->kernel_h = w.size[2];
  g->kernel_w = w.size[3];
  g->groups = params.get<int>("group", 1);
  // Prepare divides the output channels by the groups, so the division must leave no remainder.
  if (g->groups < 1 || g->out_channels % g->groups != 0) return false;
  if (params.has("num_output") && params.get<int>("num_output") != g->out_channels) return false;
  if (params.has("kernel_size")) {
    int kh = 0, kw = 0;
    if (!PairParam(params, "kernel_size", 1, &kh, &kw) || kh != g->kernel_h || kw != g->kernel_w) return false;
  }
  if (!PairParam(params, "stride", 1, &g->stride_h, &g->stride_w) ||
      !PairParam(params, "dilation", 1, &g->dilation_h, &g->dilation_w)) {
    return false;
  }
  // The stride is a divisor in OutputExtent, and Prepare passes the dilation on less 1, so neither
  // may be below 1.
  if (g->stride_h < 1 || g->stride_w < 1 || g->dilation_h < 1 || g->dilation_w < 1) return false;
  if (params.has("pad")) {
    const cv::dnn::DictValue& p = params.get("pad");
    if (p.size() == 1) {
      g->pad_top = g->pad_bottom = g->pad_left = g->pad_right = p.get<int>(0);
    } else if (p.size() == 2) {
      g->pad_top = g->pad_bottom = p.get<int>(0);
      g->pad_left = g->pad_right = p.get<int>(1);
    } else if (p.size() == 4) {
      // The beginnings of both axes, then their ends.
      g->pad_top = p.get<int>(0);
      g->pad_left = p.get<int>(1);
      g->pad_bottom = p.get<int>(2);
      g->pad_right = p.get<int>(3);
    } else {
      return false;
    }
  }
  if (std::min({g->pad_top, g->pad_bottom, g->pad_left, g->pad_right}) < 0) return false;
  // The bias is indexed by output channel in tryFuse and copied by that count in Prepare, so a
  // single broadcast value is not accepted for several channels.
  if (params.blobs.size() == 2 && params.blobs[1].total() != static_cast<size_t>(g->out_channels)) return false;
  return true;
}

// Counts the kernel positions along one axis. For 224 rows, padding 3 and 3, kernel 7, dilation 1
// and stride 2 this is (224 + 6 - 6 - 1) / 2 + 1 = 112; the integer division drops a last partial
// step.
int OutputExtent(int in, int pad_begin, int pad_end, int kernel, int dilation, int stride) {
  return (in + pad_begin + pad_end - dilation * (kernel - 1) - 1) / stride + 1;
}

// Below this many operations a convolution runs on the calling thread: a
// stripe per thread costs more in hand-over than it saves.
constexpr double kInlineFlops = 2e7;

// Memory that grows to the largest request and is kept for the next.
class GrowingBuffer {
 public:
  // Growing replaces the block without copying, so old contents and pointers from earlier calls
  // are gone afterwards. A request that fits returns the same block, still holding its old bytes.
  void* Get(size_t bytes) {
    if (bytes > size_) {
      // aligned_alloc wants a size that is a multiple of the alignment: 100 bytes become 128.
      const size_t rounded = (bytes + 63) / 64 * 64;
      data_.reset(std::aligned_alloc(64, rounded));
      if (!data_) throw std::bad_alloc();
      size_ = rounded;
    }
    return data_.get();
  }

 private:
  struct Free {
    // Memory from aligned_alloc has to go back through free, not delete.
    void operator()(void* p) const { std::free(p); }
  };
  std::unique_ptr<void, Free> data_;
  size_t size_ = 0;
};

// The blocked copies of a stripe's input and output and the primitives'
// scratch memory, one set per thread: a thread runs one stripe at a time,
// and every layer of every network reuses them.
struct WorkMemory {
  // These are three separate blocks because a stripe's blocked input, blocked output and scratch
  // are in use during the same convolution.
  GrowingBuffer src, dst, scratch;
};

WorkMemory& ThreadWork() {
  // The buffers live as long as their thread, so pool threads keep them between runs and layers.
  thread_local WorkMemory work;
  return work;
}

// Holds the calling thread's OpenMP team to the thread itself.
class OneThread {
 public:
  // omp_set_num_threads affects the calling thread's setting alone, so a guard is needed on every
  // thread that makes or runs primitives. The destructor puts the earlier count back, also when an
  // exception passes through.
  OneThread() : outer_(omp_get_max_threads()) { omp_set_num_threads(1); }
  ~OneThread() { omp_set_num_threads(outer_); }
  OneThread(const OneThread&) = delete;
  OneThread& operator=(const OneThread&) = delete;

 private:
  int outer_;
};

// One engine is made at first use and shared by all layers; a function-local static is initialised
// once even when several threads arrive together.
dnnl::engine& CpuEngine() {
  static dnnl::engine engine(dnnl::engine::kind::cpu, 0);
  return engine;
}

// A convolution on the CPU's vector units in their blocked layouts: the
// input is reordered into the layout the primitive asks for, the output back
// into planes; the weights are reordered once per input shape.
class FastConvolutionLayer : public cv::dnn::Layer {
 public:
  FastConvolutionLayer(const cv::dnn::LayerParams& params, const ConvGeometry& g) : geometry_(g) {
    setParamsFrom(params);
    // tryFuse scales the weights in place, so the layer works on its own copy and leaves the blob
    // in the parameters as it was.
    weights_ = params.blobs[0].clone();
    // A layer without a bias gets zeros. A fused shift then has a place to go, and the primitive
    // can be built with a bias in all cases.
    bias_ = cv::Mat::zeros(1, g.out_channels, CV_32F);
    if (params.blobs.size() == 2) params.blobs[1].reshape(1, 1).convertTo(bias_, CV_32F);
  }

  bool getMemoryShapes(const std::vector<cv::dnn::MatShape>& inputs, const int,
                       std::vector<cv::dnn::MatShape>& outputs,
                       std::vector<cv::dnn::MatShape>&) const override {
    CV_Assert(inputs.size() == 1 && inputs[0].size() == 4);
    const cv::dnn::MatShape& in = inputs[0];
    CV_Assert(in[1] == geometry_.in_channels_per_group * geometry_.groups);
    const int oh = OutputExtent(in[2], geometry_.pad_top, geometry_.pad_bottom, geometry_.kernel_h,
                                geometry_.dilation_h, geometry_.stride_h);
    const int ow = OutputExtent(in[3], geometry_.pad_left, geometry_.pad_right, geometry_.kernel_w,
                                geometry_.dilation_w, geometry_.stride_w);
    // The batch size passes through from the input. The false returned next tells OpenCV that the
    // output may not share the input's memory.
    outputs.assign(1, cv::dnn::MatShape{in[0], geometry_.out_channels, oh, ow});
    return false;
  }

  bool setActivation(const cv::Ptr<cv::dnn::ActivationLayer>& layer) override {
    // One activation can be held; false leaves a further one in the network as a layer of its own.
    if (!activation_.empty() || layer.empty()) return false;
    activation_ = layer;
    // The activation may be built into the primitives, so those made earlier no longer fit.
    primitive_ready_ = false;
    return true;
  }

  // A per-channel scale and shift after the convolution (a batch
  // normalisation, a constant multiply or add) folds into the weights.
  bool tryFuse(cv::Ptr<cv::dnn::Layer>& top) override {
    // Once an activation is held, a later scale would have to act after it, and folding it into
    // the weights would apply it before.
    if (!activation_.empty()) return false;
    cv::Mat scale, shift;
    // Layers that are not a plain scale and shift leave both matrices empty, which the next check
    // turns down.
    top->getScaleShift(scale, shift);
    if (scale.empty() && shift.empty()) return false;
    const size_t oc = static_cast<size_t>(geometry_.out_channels);
    if ((!scale.empty() && scale.total() != 1 && scale.total() != oc) ||
        (!shift.empty() && shift.total() != 1 && shift.total() != oc)) {
      return false;
    }
    // The output channel is the outermost weight axis, with or without groups, so one channel's
    // weights lie together.
    const size_t per_channel = weights_.total() / oc;
    float* w = weights_.ptr<float>();
    float* b = bias_.ptr<float>();
    for (size_t c = 0; c < oc; ++c) {
      const float s = scale.empty() ? 1.f : scale.ptr<float>()[scale.total() == 1 ? 0 : c];
      const float t = shift.empty() ? 0.f : shift.ptr<float>()[shift.total() == 1 ? 0 : c];
      for (size_t i = 0; i < per_channel; ++i) w[c * per_channel + i] *= s;
      // From s * (Wx + b) + t = (sW)x + (sb + t): with b = 3, s = 2 and t = 1 the new bias is 7.
      b[c] = b[c] * s + t;
    }
    // The primitives hold reordered copies of the weights and bias, so they must be rebuilt to see
    // the new values.
    primitive_ready_ = false;
    return true;
  }

  void forward(cv::InputArrayOfArrays inputs_arr, cv::OutputArrayOfArrays outputs_arr,
               cv::OutputArrayOfArrays) override {
    std::vector<cv::Mat> inputs, outputs;
    inputs_arr.getMatVector(inputs);
    outputs_arr.getMatVector(outputs);
    CV_Assert(inputs.size() == 1 && outputs.size() == 1);
    const cv::Mat& src = inputs[0];
    cv::Mat& dst = outputs[0];
    CV_Assert(src.type() == CV_32F && dst.type() == CV_32F && src.dims == 4 && dst.dims == 4);
    CV_Assert(src.isContinuous() && dst.isContinuous());
    const dnnl::memory::dims src_dims{src.size[0], src.size[1], src.size[2], src.size[3]};
    // Two operations, a multiply and an add, per weight and output value. An output of 16 x 20 x
    // 20 from 16 channels with a 3 x 3 kernel costs 2 * 6400 * 16 * 9 = 1.8 million, which stays
    // on the calling thread.
    const double flops = 2.0 * dst.total() * geometry_.in_channels_per_group * geometry_.kernel_h * geometry_.kernel_w;
    // There is never more than one stripe per output row, so no stripe is empty. The count follows
    // the pool's current size, and a change of that size leads to a new Prepare.
    const int stripes = flops < kInlineFlops ? 1 : std::max(1, std::min(cv::getNumThreads(), dst.size[2]));
    if (!primitive_ready_ || src_dims != src_dims_ || stripes != static_cast<int>(stripes_.size())) {
      try {
        // The primitives fix their thread count when they are made.
        OneThread one_thread;
        Prepare(src_dims, stripes);
      } catch (const dnnl::error& e) {
        primitive_ready_ = false;
        LLOGE << "model engine: convolution " << name << " cannot be prepared: " << e.what();
        // Callers of the network catch cv::Exception, so a oneDNN error is turned into one here.
        CV_Error(cv::Error::StsNotImplemented, "convolution cannot be prepared");
      }
    }
    // Each stripe of output rows runs on one thread of OpenCV's pool with a
    // single-threaded primitive: the library's own thread team would spin
    // against the pool that runs the network's other layers.
    float* src_data = const_cast<float*>(src.ptr<float>());
    float* dst_data = dst.ptr<float>();
    // Stripes on pool threads report a oneDNN error through this flag, and the calling thread
    // throws after all of them have ended.
    std::atomic<bool> failed{false};
    auto run = [&](const cv::Range& range) {
      // The guard is taken inside the lambda because it must act on the pool thread that runs the
      // stripe, not on the caller.
      OneThread one_thread;
      try {
        dnnl::stream stream(CpuEngine());
        for (int i = range.start; i < range.end; ++i) RunStripe(stripes_[i], stream, src_data, dst_data);
        stream.wait();
      } catch (const dnnl::error& e) {
        LLOGE << "model engine: convolution " << name << " failed: " << e.what();
        failed = true;
      }
    };
    if (stripes == 1) {
      run(cv::Range(0, 1));
    } else {
      // The last argument asks the pool for as many pieces as there are stripes, so that one piece
      // holds one stripe.
      cv::parallel_for_(cv::Range(0, stripes), run, stripes);
    }
    if (failed) CV_Error(cv::Error::StsError, "convolution failed");
  }

 private:
  // Everything one band of output rows needs at run time. Prepare fills it, and RunStripe only
  // combines it with the current data pointers.
  struct Stripe {
    int first_row = 0, rows = 0;
    // Counted in floats from the start of the blob, to the stripe's first row in channel 0 of the
    // first picture.
    size_t src_offset = 0, dst_offset = 0;
    // Views into the full planes: the extents are the stripe's, the strides are the whole
    // picture's.
    dnnl::memory::desc user_src_md, user_dst_md;
    dnnl::convolution_forward conv;
    // A reorder left empty means the primitive works directly on the planes on that side;
    // RunStripe tests for this.
    dnnl::reorder src_reorder, dst_reorder;
    // Layouts the primitive works in, where they differ from the planes.
    dnnl::memory::desc conv_src_md, conv_dst_md;
    dnnl::memory::desc conv_scratch_md, src_scratch_md, dst_scratch_md;
    // The largest of the three scratch sizes; the steps run one after another and share the block.
    size_t scratch_bytes = 0;
    dnnl::memory weights;
  };

  void RunStripe(Stripe& st, dnnl::stream& stream, float* src_data, float* dst_data) {
    const dnnl::engine& engine = CpuEngine();
    WorkMemory& work = ThreadWork();
    // These objects wrap the caller's memory without copying, so the blobs must outlive the
    // execution.
    dnnl::memory user_src(st.user_src_md, engine, src_data + st.src_offset);
    dnnl::memory user_dst(st.user_dst_md, engine, dst_data + st.dst_offset);
    void* scratch = work.scratch.Get(st.scratch_bytes);
    auto with_scratch = [&](std::unordered_map<int, dnnl::memory> args, const dnnl::memory::desc& md) {
      // A primitive that needs no scratch has an empty descriptor, and then no argument is added;
      // the scratch pointer may be null in that case.
      if (md.get_size() > 0) args.emplace(DNNL_ARG_SCRATCHPAD, dnnl::memory(md, engine, scratch));
      return args;
    };
    // Without a reorder this stays a handle to the user's planes, and the convolution reads them
    // in place.
    dnnl::memory conv_src = user_src;
    if (st.src_reorder) {
      conv_src = dnnl::memory(st.conv_src_md, engine, work.src.Get(st.conv_src_md.get_size()));
      st.src_reorder.execute(stream, with_scratch({{DNNL_ARG_FROM, user_src}, {DNNL_ARG_TO, conv_src}},
                                                  st.src_scratch_md));
    }
    dnnl::memory conv_dst = user_dst;
    // The convolution writes to the blocked buffer first; the reorder below then scatters it into
    // the stripe's rows of the output planes.
    if (st.dst_reorder) conv_dst = dnnl::memory(st.conv_dst_md, engine, work.dst.Get(st.conv_dst_md.get_size()));
    st.conv.execute(stream, with_scratch({{DNNL_ARG_SRC, conv_src},
                                          {DNNL_ARG_WEIGHTS, st.weights},
                                          {DNNL_ARG_BIAS, conv_bias_},
                                          {DNNL_ARG_DST, conv_dst}},
                                         st.conv_scratch_md));
    if (st.dst_reorder) {
      st.dst_reorder.execute(stream, with_scratch({{DNNL_ARG_FROM, conv_dst}, {DNNL_ARG_TO, user_dst}},
                                                  st.dst_scratch_md));
    }
    // Activations that could not become a post-op run here, after the output is back in planes,
    // because forwardSlice expects plain channel planes.
    if (!activation_.empty() && !activation_in_primitive_) {
      const int batch = static_cast<int>(src_dims_[0]);
      const size_t plane = static_cast<size_t>(out_h_) * out_w_;
      for (int n = 0; n < batch; ++n) {
        // The next picture of the batch starts a full set of output planes further on.
        float* rows = dst_data + st.dst_offset + static_cast<size_t>(n) * geometry_.out_channels * plane;
        // Works in place on the stripe's rows alone: the length covers those rows, while the plane
        // size steps over the other stripes' rows to the next channel.
        activation_->forwardSlice(rows, rows, st.rows * out_w_, plane, 0, geometry_.out_channels);
      }
    }
  }

  // An activation the primitive applies itself, exactly as the layer would:
  // a plain rectifier and a clamp.
  bool ActivationAsPostOp(dnnl::post_ops* ops) const {
    if (activation_.empty()) return false;
    if (auto relu = activation_.dynamicCast<cv::dnn::ReLULayer>()) {
      // A leaky slope is left to the layer's own forwardSlice.
      if (relu->negativeSlope != 0.f) return false;
      ops->append_eltwise(1.f, dnnl::algorithm::eltwise_relu, 0.f, 0.f);
      return true;
    }
    if (auto clamp = activation_.dynamicCast<cv::dnn::ReLU6Layer>()) {
      ops->append_eltwise(1.f, dnnl::algorithm::eltwise_clip, clamp->minValue, clamp->maxValue);
      return true;
    }
    // False is no failure: RunStripe then applies the held activation itself.
    return false;
  }

  // One primitive per stripe of output rows; a stripe reads the input rows
  // its outputs cover, the padding kept only where the stripe meets the
  // picture's edge.
  void Prepare(const dnnl::memory::dims& src_dims, int stripes) {
    using tag = dnnl::memory::format_tag;
    using dt = dnnl::memory::data_type;
    const ConvGeometry& g = geometry_;
    const int in_c = static_cast<int>(src_dims[1]);
    const int in_h = static_cast<int>(src_dims[2]);
    const int in_w = static_cast<int>(src_dims[3]);
    out_h_ = OutputExtent(in_h, g.pad_top, g.pad_bottom, g.kernel_h, g.dilation_h, g.stride_h);
    out_w_ = OutputExtent(in_w, g.pad_left, g.pad_right, g.kernel_w, g.dilation_w, g.stride_w);
    const bool grouped = g.groups > 1;
    const dnnl::memory::dims weight_dims =
        grouped ? dnnl::memory::dims{g.groups, g.out_channels / g.groups, g.in_channels_per_group, g.kernel_h,
                                     g.kernel_w}
                : dnnl::memory::dims{g.out_channels, g.in_channels_per_group, g.kernel_h, g.kernel_w};
    // Groups add a leading axis over the same bytes: a depthwise blob of 32 x 1 x 3 x 3 is
    // described as 32 x 1 x 1 x 3 x 3, with nothing moved.
    const dnnl::memory::desc user_weights_md(weight_dims, dt::f32, grouped ? tag::goihw : tag::oihw);
    const dnnl::memory::desc bias_md({g.out_channels}, dt::f32, tag::x);
    // The open layout lets the primitive choose its own; the result is read back from its
    // descriptor below.
    const dnnl::memory::desc any_weights(weight_dims, dt::f32, tag::any);
    dnnl::post_ops ops;
    activation_in_primitive_ = ActivationAsPostOp(&ops);
    // Stripes run at once on different threads, so each holds its own
    // scratch memory rather than the library's shared one.
    dnnl::primitive_attr attr;
    attr.set_scratchpad_mode(dnnl::scratchpad_mode::user);
    if (activation_in_primitive_) attr.set_post_ops(ops);
    dnnl::primitive_attr reorder_attr;
    reorder_attr.set_scratchpad_mode(dnnl::scratchpad_mode::user);
    dnnl::engine& engine = CpuEngine();
    dnnl::stream stream(engine);
    dnnl::memory user_weights(user_weights_md, engine, weights_.data);
    // Strides of the whole input in floats. For 3 x 224 x 224 they are 150528 per picture, 50176
    // per channel, 224 per row and 1 per value.
    const dnnl::memory::dims src_strides{static_cast<dnnl::memory::dim>(in_c) * in_h * in_w,
                                         static_cast<dnnl::memory::dim>(in_h) * in_w, in_w, 1};
    const dnnl::memory::dims dst_strides{static_cast<dnnl::memory::dim>(g.out_channels) * out_h_ * out_w_,
                                         static_cast<dnnl::memory::dim>(out_h_) * out_w_, out_w_, 1};
    // Distance from the first to the last input row under the kernel: 4 for three rows at dilation
    // 2.
    const int span = g.dilation_h * (g.kernel_h - 1);
    // The stripes are collected apart from the member, which is replaced only when all of them are
    // complete.
    std::vector<Stripe> built(stripes);
    for (int i = 0; i < stripes; ++i) {
      Stripe& st = built[i];
      // Multiplying before dividing spreads the remainder and leaves no gap: 10 rows in 4 stripes
      // give 0-2, 2-5, 5-7 and 7-10, ends excluded.
      st.first_row = out_h_ * i / stripes;
      const int end_row = out_h_ * (i + 1) / stripes;
      st.rows = end_row - st.first_row;
      // Rows are counted from the picture's first row, so a negative value lies in the top
      // padding. With 10 input rows, kernel 3, stride 1 and padding 1, output rows 2 to 4 read
      // input rows 1 to 5 and need no padding.
      const int first_in = st.first_row * g.stride_h - g.pad_top;
      const int last_in = (end_row - 1) * g.stride_h - g.pad_top + span;
      const int pad_top = std::max(0, -first_in);
      // Derived from the last row really read rather than from the layer's padding. In the same
      // example output rows 7 to 9 reach input row 10, one past the end, which gives 1.
      const int pad_bottom = std::max(0, last_in - (in_h - 1));
      const int src_row = std::max(0, first_in);
      // Neighbouring stripes may share input rows where the kernel overlaps their border. That is
      // harmless because the input is only read.
      const int src_rows = std::min(in_h - 1, last_in) - src_row + 1;
      const dnnl::memory::dims stripe_src{src_dims[0], in_c, src_rows, in_w};
      const dnnl::memory::dims stripe_dst{src_dims[0], g.out_channels, st.rows, out_w_};
      st.src_offset = static_cast<size_t>(src_row) * in_w;
      st.dst_offset = static_cast<size_t>(st.first_row) * out_w_;
      st.user_src_md = dnnl::memory::desc(stripe_src, dt::f32, src_strides);
      st.user_dst_md = dnnl::memory::desc(stripe_dst, dt::f32, dst_strides);
      // oneDNN counts dilation as the rows skipped between kernel points, hence the minus 1. Left
      // and right padding stay the layer's own, since stripes span the full width.
      const dnnl::convolution_forward::desc desc(
          dnnl::prop_kind::forward_inference, dnnl::algorithm::convolution_direct,
          dnnl::memory::desc(stripe_src, dt::f32, tag::any), any_weights, bias_md,
          dnnl::memory::desc(stripe_dst, dt::f32, tag::any), {g.stride_h, g.stride_w},
          {g.dilation_h - 1, g.dilation_w - 1}, {pad_top, g.pad_left}, {pad_bottom, g.pad_right});
      const dnnl::convolution_forward::primitive_desc pd(desc, attr, engine);
      st.conv = dnnl::convolution_forward(pd);
      st.conv_scratch_md = pd.scratchpad_desc();
      // A copy is needed only where the layout the primitive chose differs from the strided
      // planes.
      if (pd.src_desc() != st.user_src_md) {
        st.conv_src_md = pd.src_desc();
        const dnnl::reorder::primitive_desc rpd(engine, st.user_src_md, engine, pd.src_desc(), reorder_attr);
        st.src_reorder = dnnl::reorder(rpd);
        st.src_scratch_md = rpd.scratchpad_desc();
      }
      if (pd.dst_desc() != st.user_dst_md) {
        st.conv_dst_md = pd.dst_desc();
        const dnnl::reorder::primitive_desc rpd(engine, pd.dst_desc(), engine, st.user_dst_md, reorder_attr);
        st.dst_reorder = dnnl::reorder(rpd);
        st.dst_scratch_md = rpd.scratchpad_desc();
      }
      st.scratch_bytes = std::max({st.conv_scratch_md.get_size(), st.src_scratch_md.get_size(),
                                   st.dst_scratch_md.get_size()});
      // The stripes share one copy of the weights where they ask for the
      // same layout.
      for (int j = 0; j < i && !st.weights; ++j) {
        // Copying a dnnl::memory copies a handle, so both stripes then refer to the same weights.
        if (built[j].weights.get_desc() == pd.weights_desc()) st.weights = built[j].weights;
      }
      if (!st.weights) {
        st.weights = dnnl::memory(pd.weights_desc(), engine);
        const dnnl::reorder::primitive_desc rpd(engine, user_weights_md, engine, pd.weights_desc(), reorder_attr);
        // The source wraps weights_ directly, so that matrix must stay unchanged until the stream
        // has been waited for.
        std::unordered_map<int, dnnl::memory> args{{DNNL_ARG_FROM, user_weights}, {DNNL_ARG_TO, st.weights}};
        if (rpd.scratchpad_desc().get_size() > 0) {
          args.emplace(DNNL_ARG_SCRATCHPAD, dnnl::memory(rpd.scratchpad_desc(), engine,
                                                         ThreadWork().scratch.Get(rpd.scratchpad_desc().get_size())));
        }
        dnnl::reorder(rpd).execute(stream, args);
      }
    }
    conv_bias_ = dnnl::memory(bias_md, engine);
    // The bias has a plain one-axis layout, so a straight copy takes the place of a reorder.
    std::copy_n(bias_.ptr<float>(), g.out_channels, static_cast<float*>(conv_bias_.get_data_handle()));
    // The weight reorders must be finished before any stripe reads their result.
    stream.wait();
    stripes_ = std::move(built);
    src_dims_ = src_dims;
    // Set last, so that an exception on the way does not mark half-built state as usable.
    primitive_ready_ = true;
  }

  ConvGeometry geometry_;
  cv::Mat weights_;
  cv::Mat bias_;
  cv::Ptr<cv::dnn::ActivationLayer> activation_;
  bool activation_in_primitive_ = false;

  bool primitive_ready_ = false;
  // The input shape the stripes were built for; forward compares against it, and RunStripe takes
  // the batch size from it.
  dnnl::memory::dims src_dims_;
  int out_h_ = 0, out_w_ = 0;
  std::vector<Stripe> stripes_;
  dnnl::memory conv_bias_;
};

// Called by the layer registry for each convolution in the graph. The fallback calls OpenCV's own
// create function directly rather than through the registry, which would lead back here.
cv::Ptr<cv::dnn::Layer> CreateConvolution(cv::dnn::LayerParams& params) {
  ConvGeometry g;
  if (ReadGeometry(params, &g)) {
    return cv::makePtr<FastConvolutionLayer>(params, g);
  }
  return cv::dnn::ConvolutionLayer::create(params);
}

// The layer registry belongs to the whole process, so one graph at a time is read with the
// engine's entry in place.
std::mutex registry_mutex;

// Holds the engine's convolution in the layer registry while a graph is read:
// the reader makes every layer while it reads.
class RegistrationScope {
 public:
  RegistrationScope() : lock_(registry_mutex) {
    cv::dnn::LayerFactory::registerLayer("Convolution", CreateConvolution);
  }
  // The lock is a member and is released after this body, so the entry is removed while the mutex
  // is still held.
  ~RegistrationScope() { cv::dnn::LayerFactory::unregisterLayer("Convolution"); }
  RegistrationScope(const RegistrationScope&) = delete;
  RegistrationScope& operator=(const RegistrationScope&) = delete;

 private:
  std::lock_guard<std::mutex> lock_;
};

}  // namespace

cv::dnn::Net ReadOnnxWithFastConvolution(const char* bytes, size_t size) {
  // Must stay alive over the whole read; if the reader throws, its destructor still takes the
  // entry out.
  RegistrationScope scope;
  return cv::dnn::readNetFromONNX(bytes, size);
}

}  // namespace mnn_layer
