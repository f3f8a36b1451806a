#include "application/dynamic_ae/backend/backend_impl.h"

namespace vxa {
namespace dynamic_ae {

bool IsPano(SRC_TYPE type) { return type == kSrcPano; }

}  // namespace dynamic_ae
}  // namespace vxa
