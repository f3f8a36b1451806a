#pragma once

// The render-window map maker: turns a planar render window (field of view,
// size, projection, rotation) and the panorama-format maps of a multi-lens
// camera (per lens a panorama-to-lens coordinate map, an alpha map and
// colour-gain maps) into the same maps per window pixel. Also the window
// projections it uses and the map container its maps travel in.

#include <opencv2/core.hpp>

#include <cstdint>
#include <memory>
#include <vector>

#include "Utils/camfx_api.h"
#include "Utils/aError.h"

namespace vxc {
namespace stitcher {

enum RenderWindowProjectionType : int32_t {
  kEquirectCrop = 0,
  kStereographic = 1,
  kPixelPlane = 3,
  kPanini = 4,
};

struct RenderWindowParams {
  float hfov = 0.f;      // degrees
  float vfov = 0.f;      // degrees; <= 0: the stereographic view takes its vertical scale from hfov
  float distance = 0.f;  // 0 gnomonic, 1 stereographic; the Panini compression
  float width = 0.f;
  float height = 0.f;
  float paniniWeight = 1.f;  // blends Panini against stereographic when strictly between 0 and 1
  cv::Mat rotation;          // 3x3 CV_32FC1, window system to panorama system
  RenderWindowProjectionType projectionType = static_cast<RenderWindowProjectionType>(-1);
};

// The maps a stitch renderer draws with. Per-lens maps stack all lenses
// vertically (lens 0 on top), one band of rows / lens count rows per lens.
struct MapContainer {
  cv::Mat_<cv::Vec2f> map;                // normalised lens-image positions
  cv::Mat_<float> alpha;                  // lens blend weights
  std::vector<cv::Mat> color_gain_maps;   // per image plane, the lenses' gain bands stacked
  cv::Mat_<float> pano_float_map_0;       // panorama alpha: 1 shows the lens blend, 0 the black value
  cv::Mat_<float> pano_float_map_1;
  cv::Mat_<float> pano_float_map_2;
  cv::Mat_<float> pano_float_map_3;
  cv::Mat cam_mask;                       // 8-bit, bit k set where lens k may contribute
  cv::Mat_<cv::Vec3f> sphere_map;         // unit direction of every panorama position
  cv::Mat_<cv::Vec2f> vec2_map_0;
  cv::Mat_<cv::Vec2f> vec2_map_1;
  cv::Mat_<cv::Vec2f> vec2_map_2;         // belt: positions in the first lens of a pair
  cv::Mat_<cv::Vec2f> vec2_map_3;         // belt: positions in the second lens of a pair
  int lens_count = 0;                     // lens bands in `map`
  std::vector<cv::Rect> belt_rois;        // per belt index, its region of the belt maps
  std::vector<float> scalar_list_0;
  cv::Rect belt_rect;                     // crop inside a belt region when positive
  std::vector<float> scalar_list_1;
  int color_gain_mode = 1;                // 0: float gains multiply; else applied to sample + maximum
  std::vector<cv::Mat_<float>> float_maps;
  std::vector<cv::Mat_<uchar>> byte_maps;
  int int_value = 0;
  cv::Mat_<float> float_map;
  std::vector<cv::Mat> mat_list;
  cv::Mat extra_map;
};

// Window point to viewing ray (x right, y down, z forward) and back.
class ProjectionBase {
 public:
  virtual ~ProjectionBase() = default;
  virtual bool BackProject(const cv::Vec2d& point, cv::Vec3d& ray) const = 0;
  virtual bool Project(const cv::Vec3d& ray, cv::Vec2d& point) const = 0;
};

// General perspective from a centre d behind the sphere centre, on the unit
// window square.
class StereographicProjection : public ProjectionBase {
 public:
  bool SetFov(double hfov, double vfov, double d);
  bool BackProject(const cv::Vec2d& point, cv::Vec3d& ray) const override;
  bool Project(const cv::Vec3d& ray, cv::Vec2d& point) const override;

  double fx_ = 1, inv_fx_ = 1, fy_ = 1, inv_fy_ = 1, d_ = 0, cx_ = 0.5, cy_ = 0.5;
};

// Cylindrical Panini with compression d, on a window in pixels.
class PaniniProjection : public ProjectionBase {
 public:
  void SetUp(double width, double height, double hfov, double d);
  bool BackProject(const cv::Vec2d& point, cv::Vec3d& ray) const override;
  bool Project(const cv::Vec3d& ray, cv::Vec2d& point) const override;

  cv::Vec2d image_size_{0, 0};
  double cx_ = 0, cy_ = 0, hfov_ = 0, vfov_ = 0, d_ = 0, fx_ = 1, fy_ = 1, inv_fx_ = 1, inv_fy_ = 1;
  double deg2rad_ = 0.017453292519943295;
};

class MapMakerRevisions;

class MapMakerRender {
 public:
  CAMFX_API void SetInvalidMapValue(cv::Vec2f value, bool flag);
  CAMFX_API void SetUseRender2SphereMap(bool flag);
  CAMFX_API void SetRender2PanoMap(const cv::Mat& map, bool normalized);

  CAMFX_API aError InitRenderProjection(std::shared_ptr<StereographicProjection>& stereographic,
                              std::shared_ptr<PaniniProjection>& panini, const RenderWindowParams& params);
  CAMFX_API aError CalcRender2PanoMap(cv::Mat& map, int width, int height, const RenderWindowParams& params, bool rotate);
  CAMFX_API aError CalcRender2PanoMapImpl(const std::shared_ptr<ProjectionBase>& projection, cv::Mat& map, int width,
                                int height, const RenderWindowParams& params, RenderWindowProjectionType type,
                                bool rotate);
  CAMFX_API aError CalcRender2SphereMap(cv::Mat& map, int width, int height, const RenderWindowParams& params, bool rotate);
  CAMFX_API aError CalcRender2SphereMapImpl(const std::shared_ptr<ProjectionBase>& projection, cv::Mat& map, int width,
                                  int height, const RenderWindowParams& params, RenderWindowProjectionType type,
                                  bool rotate);
  CAMFX_API aError RotateRender2SphereMap(const cv::Mat& sphereMap, const cv::Mat& rotation, cv::Mat& out);
  CAMFX_API aError InitPano2SphereMap(int width, int height);
  CAMFX_API aError CalcPano2SphereMap(cv::Mat& map, int width, int height);

  CAMFX_API aError CalcRenderMaps(const RenderWindowParams& params, const std::vector<cv::Mat>& lensMaps,
                        const std::vector<cv::Mat>& panoAlphas,
                        const std::vector<std::vector<cv::Mat>>& panoColorGains, std::vector<cv::Mat>& outMaps,
                        std::vector<cv::Mat>& outAlphas, std::vector<std::vector<cv::Mat>>& outColorGains,
                        int renderWidth, int renderHeight, int alphaWidth, int alphaHeight, bool force,
                        bool useOutsideRenderMap);

  CAMFX_API aError CalcRender2FisheyeMap(const cv::Mat& renderMap, const cv::Mat& pano2sphereMap,
                               const std::vector<cv::Mat>& lensMaps, const cv::Mat& rotation,
                               std::vector<cv::Mat>& outMaps, cv::Vec2f invalidValue, bool sphere, bool normalized);
  CAMFX_API aError CalcRenderAlpha(const cv::Mat& renderMap, const cv::Mat& pano2sphereMap, const std::vector<cv::Mat>& alphas,
                         const cv::Mat& rotation, std::vector<cv::Mat>& outAlphas, int alphaWidth, int alphaHeight,
                         bool sphere, bool normalized);
  CAMFX_API aError CalcRenderColorGainMap(const cv::Mat& renderMap, const cv::Mat& pano2sphereMap,
                                const std::vector<std::vector<cv::Mat>>& gains, const cv::Mat& rotation,
                                std::vector<std::vector<cv::Mat>>& outGains, bool sphere, bool normalized);

  CAMFX_API aError CalcRotationFromRenderSystermToPanoRenderSysterm(const cv::Mat& base, cv::Mat& out, float yaw, float pitch,
                                                          float roll, RenderWindowProjectionType type);
  CAMFX_API aError UpdateRotationInRenderWindowParams(const cv::Mat& base, RenderWindowParams& params, float yaw, float pitch,
                                            float roll);

  CAMFX_API aError UpdateDynamicRenderAlpha(const std::vector<cv::Mat>& coordMaps, const std::vector<cv::Mat>& weightMaps,
                                  std::vector<cv::Mat>& alphas);
  CAMFX_API aError UpdateDynamicRenderAlpha(const std::vector<cv::Mat>& coordMaps, const std::vector<cv::Mat>& weightMaps,
                                  const std::vector<cv::Mat>& staticAlphas, std::vector<cv::Mat>& outAlphas, int width,
                                  int height);

  cv::Mat_<cv::Vec3f> pano2sphere_map_;
  cv::Mat render2pano_map_;
  std::vector<cv::Mat> extra_maps_;
  RenderWindowParams render_params_;
  bool use_render2sphere_map_ = false;
  bool render2pano_map_normalized_ = true;
  cv::Vec2f invalid_map_value_{0.f, 0.f};
  bool invalid_map_value_flag_ = false;

 private:
  friend class MapMakerRevisions;
  // How many times CalcRenderMaps has written window maps. A call whose
  // inputs hold, value for value, what the last window maps were made from
  // (and whose outputs are still those maps) leaves them as they are.
  uint64_t MapsMade() const { return maps_made_; }
  bool CalcRenderLensMapsFused(const std::vector<cv::Mat>& lensMaps, const std::vector<cv::Mat>& panoAlphas,
                               std::vector<cv::Mat>& outMaps, std::vector<cv::Mat>& outAlphas, int alphaWidth,
                               int alphaHeight);
  // Names the render map's contents when not 0 (see MapMakerRevisions).
  uint64_t render2pano_revision_ = 0;
  // The panorama pixels the window's maps read from the maps of one size:
  // runs (row, first column, end column) of 16 by 16 blocks that a read
  // position's neighbourhood touches; `whole` when the read positions
  // cannot be told from the render map, so that every pixel counts.
  struct ReadSet {
    int cols = 0, rows = 0;
    bool whole = true;
    std::vector<cv::Vec3i> runs;
    std::vector<size_t> starts;  // per run, its first element among the values kept
    size_t elements = 0;
  };
  // What the last window maps were made from: the render map, the settings
  // and the values every input map holds where the window reads it; and the
  // headers of the outputs they were written to.
  struct MadeFrom {
    bool valid = false;
    // A copy of the render map, or (revision not 0) the caller's own map,
    // whose revision then stands for its contents.
    cv::Mat render_map, rotation;
    uint64_t revision = 0;
    bool sphere = false, normalized = true;
    cv::Vec2f invalid{0.f, 0.f};
    int alpha_width = 0, alpha_height = 0;
    std::vector<ReadSet> sets;
    std::vector<int> set_of;                 // per input map, its read set (-1: empty map)
    std::vector<cv::Vec4i> shapes;           // per input map: rows, columns, type, dimensions
    std::vector<std::vector<uchar>> values;  // per input map, its values in its read set
    std::vector<int> list_of;                // per input map, its list (0 lens maps, 1 alphas, 2 gains)
    // The outputs written, held so that no other matrix can take their
    // place at the same address.
    std::vector<cv::Mat> outputs;
    // Copies of what was written to them, kept for an unnumbered render
    // map (the renderer that numbers its maps never writes its outputs).
    std::vector<cv::Mat> written;
  };
  static std::vector<const cv::Mat*> InputList(const std::vector<cv::Mat>& lensMaps,
                                               const std::vector<cv::Mat>& panoAlphas,
                                               const std::vector<std::vector<cv::Mat>>& panoColorGains);
  static std::vector<cv::Mat> OutputHeaders(const std::vector<cv::Mat>& outMaps, const std::vector<cv::Mat>& outAlphas,
                                            const std::vector<std::vector<cv::Mat>>& outColorGains);
  bool SameAsMade(const std::vector<const cv::Mat*>& inputs, const std::vector<cv::Mat>& outputs, int alphaWidth,
                  int alphaHeight) const;
  void RememberMade(const std::vector<const cv::Mat*>& inputs, const std::vector<cv::Mat>& outputs, int alphaWidth,
                    int alphaHeight);

  MadeFrom made_;
  struct KnownRuns {
    uint64_t revision = 0;
    int cols = 0, rows = 0;
    std::vector<cv::Vec3i> runs;
  } known_runs_;
  uint64_t maps_made_ = 0;
};

}  // namespace stitcher
}  // namespace vxc
