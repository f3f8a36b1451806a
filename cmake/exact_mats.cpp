// Linked into the bounds-checking form of the tests that use OpenCV.
//
// OpenCV's own allocator rounds every image up and aligns it, so a read or
// write just past an image's last row lands in memory that belongs to the
// image and AddressSanitizer never sees it. In these tests every cv::Mat
// OpenCV allocates gets exactly the bytes it asks for, straight from
// malloc, so such an access touches the allocation's red zone and fails.
#include <cstdlib>
#include <new>

#include <opencv2/core.hpp>

namespace {

class ExactMatAllocator final : public cv::MatAllocator {
 public:
  cv::UMatData* allocate(int dims, const int* sizes, int type, void* data0, size_t* step, cv::AccessFlag,
                         cv::UMatUsageFlags) const override {
    size_t total = CV_ELEM_SIZE(type);
    for (int i = dims - 1; i >= 0; --i) {
      if (step) {
        if (data0 && step[i] != cv::Mat::AUTO_STEP) {
          CV_Assert(total <= step[i]);
          total = step[i];
        } else {
          step[i] = total;
        }
      }
      total *= static_cast<size_t>(sizes[i]);
    }
    uchar* data = static_cast<uchar*>(data0);
    if (!data) {
      data = static_cast<uchar*>(std::malloc(total == 0 ? 1 : total));
      if (!data) throw std::bad_alloc();
    }
    auto* u = new cv::UMatData(this);
    u->data = u->origdata = data;
    u->size = total;
    if (data0) u->flags |= cv::UMatData::USER_ALLOCATED;
    return u;
  }

  bool allocate(cv::UMatData* u, cv::AccessFlag, cv::UMatUsageFlags) const override { return u != nullptr; }

  void deallocate(cv::UMatData* u) const override {
    if (!u) return;
    CV_Assert(u->urefcount == 0);
    CV_Assert(u->refcount == 0);
    if (!(u->flags & cv::UMatData::USER_ALLOCATED)) std::free(u->origdata);
    delete u;
  }
};

// Installed before any test runs; never destroyed, as images held by
// statics may be freed after main returns.
const bool kInstalled = [] {
  cv::Mat::setDefaultAllocator(new ExactMatAllocator);
  return true;
}();

}  // namespace
