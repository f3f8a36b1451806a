#pragma once

namespace vxa {
namespace util {

class Pipeline {
 public:
  virtual ~Pipeline() = default;
  virtual int RunSession() = 0;
};

}  // namespace util
}  // namespace vxa
