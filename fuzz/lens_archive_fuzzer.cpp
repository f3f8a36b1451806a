// Binary archives of lens models, view boundaries and ring buffers, as read
// back from a stored state: the input is the archive. A damaged archive may only raise
// the stream's own error; it must neither crash nor size an allocation
// beyond the bytes present.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "common/mem_stream.h"
#include "filter/ProjectBoundry.h"
#include "geometry/internal/geometry_wapper.h"

namespace {

using ArchiveIn = crv::mem_istream<std::integral_constant<bool, true>>;

template <typename F>
void ReadGuarded(F f) {
  try {
    f();
  } catch (const std::runtime_error&) {
    // The stream's report of a short archive.
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<char> bytes(reinterpret_cast<const char*>(data), reinterpret_cast<const char*>(data) + size);
  ReadGuarded([&] {
    ArchiveIn in(bytes);
    const auto model = crv::GeometryWrapperBase::create(in);
    if (model) {
      Eigen::Vector2d pixel;
      Eigen::Vector3d ray;
      model->Project(Eigen::Vector3d(0.2, 0.1, 1.0), pixel);
      model->BackProject(model->getCenter(), ray);
      crv::GeometryWrapperBase::Out out;
      model->achive(out);
      ArchiveIn again(out.data());
      const auto copy = crv::GeometryWrapperBase::create(again);
      if (!copy) {
        std::fprintf(stderr, "lens_archive: a model's own archive does not load\n");
        std::abort();
      }
    }
  });
  // A boundary of each kind: what loads must archive into a record that
  // loads again.
  for (const auto type : {crv::ProjectBoundry::STEREOSCOPIC, crv::ProjectBoundry::PERSPECTIVE,
                          crv::ProjectBoundry::PANINI}) {
    ReadGuarded([&] {
      ArchiveIn in(bytes);
      const auto boundary = crv::ProjectBoundry::create(type);
      if (boundary && boundary->load(in)) {
        crv::ProjectBoundry::Out out;
        if (boundary->achive(out)) {
          ArchiveIn again(out.data());
          if (!crv::ProjectBoundry::create(type)->load(again)) {
            std::fprintf(stderr, "lens_archive: a boundary's own archive does not load\n");
            std::abort();
          }
        }
      }
    });
  }
  ReadGuarded([&] {
    ArchiveIn in(bytes);
    crv::DoubleDeque times;
    crv::QuaternionDeque turns;
    in >> times >> turns;
  });
  return 0;
}
