// Reading a texture back into a pixel buffer: every message of the read-back
// goes to the system log, as one line with the driver's own status, and
// none to the engine's log.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>

#include <opencv2/core.hpp>

#include "EffectHandle/EffectHandle.h"
#include "corevideo/corevideo.h"
#include "effectsdk/gl_context.h"
#include "llog/log_capture.h"

namespace {

constexpr char kRbIdent[] = "read-back-test";

// The system log's lines written while `body` runs, read from standard
// error, where the log copies them; other writers to standard error are
// left out.
std::vector<std::string> RbSystemLogLines(const std::function<void()>& body) {
  char path[] = "/tmp/read_back_log_XXXXXX";
  const int fd = ::mkstemp(path);
  if (fd < 0) return {"mkstemp failed"};
  std::fflush(stderr);
  const int saved = ::dup(2);
  ::dup2(fd, 2);
  ::openlog(kRbIdent, LOG_PERROR, LOG_USER);
  body();
  ::closelog();
  std::fflush(stderr);
  ::dup2(saved, 2);
  ::close(saved);
  ::close(fd);
  std::ifstream in(path);
  std::vector<std::string> lines;
  const std::string prefix = std::string(kRbIdent) + ": ";
  for (std::string line; std::getline(in, line);) {
    if (line.compare(0, prefix.size(), prefix) == 0) lines.push_back(line.substr(prefix.size()));
  }
  std::remove(path);
  return lines;
}

struct RbBufferDeleter {
  void operator()(corevideo::PixelBuffer* b) const {
    if (b != nullptr) b->Release();
  }
};
using RbBuffer = std::unique_ptr<corevideo::PixelBuffer, RbBufferDeleter>;

RbBuffer RbMake(int width, int height, corevideo::OSType format = corevideo::fmt::k32BGRA) {
  corevideo::PixelBuffer* b = nullptr;
  EXPECT_EQ(corevideo::PixelBuffer::Create(width, height, format, nullptr, &b), corevideo::kReturnSuccess);
  return RbBuffer(b);
}

class ReadBackLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    context_ = effectsdk::GlContext::Create(&error);
    ASSERT_NE(context_, nullptr) << error;
    ASSERT_TRUE(context_->Lock());
    while (glGetError() != GL_NO_ERROR) {
    }
  }
  void TearDown() override {
    corevideo::faults().Reset();
    if (context_ != nullptr) context_->Unlock();
  }
  // A texture of `width` x `height` pixels, all of `bgra`; with no size, a
  // texture that has no image.
  GLuint Texture(int width, int height, const cv::Vec4b& bgra = {}) {
    GLuint t = 0;
    glGenTextures(1, &t);
    glBindTexture(GL_TEXTURE_2D, t);
    if (width > 0) {
      const cv::Mat pixels(height, width, CV_8UC4, cv::Scalar(bgra[0], bgra[1], bgra[2], bgra[3]));
      glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
      glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_BGRA, GL_UNSIGNED_BYTE, pixels.data);
      glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    textures_.push_back(t);
    return t;
  }
  ~ReadBackLogTest() override {
    if (context_ != nullptr && context_->Lock()) {
      glDeleteTextures(static_cast<GLsizei>(textures_.size()), textures_.data());
      context_->Unlock();
    }
  }

  std::unique_ptr<effectsdk::GlContext> context_;
  std::vector<GLuint> textures_;
};

TEST_F(ReadBackLogTest, AGoodReadWritesThePixelsAndNoLine) {
  for (int width : {256, 250}) {  // one read, and row by row past the padding
    SCOPED_TRACE(width);
    const GLuint texture = Texture(width, 8, {10, 20, 30, 255});
    RbBuffer out = RbMake(width, 8);
    std::memset(out->BaseAddress(), 0, out->BytesPerRow() * 8);
    // The driver names framebuffers in sequence: the read's own would be
    // the one after this.
    GLuint last = 0;
    glGenFramebuffers(1, &last);
    bool ok = false;
    EXPECT_EQ(RbSystemLogLines([&] { ok = CopyTextureToPixelBuffer(out.get(), texture); }),
              std::vector<std::string>{});
    EXPECT_TRUE(ok);
    EXPECT_FALSE(glIsFramebuffer(last + 1)) << "the read's framebuffer is left";
    glDeleteFramebuffers(1, &last);
    EXPECT_TRUE(out->GuardIntact());
    const cv::Mat view(8, width, CV_8UC4, out->BaseAddress(), out->BytesPerRow());
    EXPECT_EQ(cv::norm(view, cv::Mat(view.size(), CV_8UC4, cv::Scalar(10, 20, 30, 255)), cv::NORM_INF), 0.0);
    EXPECT_EQ(out->LockCount(), 0);
  }
}

// Each failure: false, its one line in the system log with the status the
// driver gave, nothing in the engine's log, the buffer unlocked and the
// read framebuffer binding as it was.
TEST_F(ReadBackLogTest, EachFailureWritesItsLineToTheSystemLog) {
  struct Case {
    const char* name;
    int width;              // of the destination; 0 for none
    corevideo::OSType format;
    bool texture_has_image;
    bool small_pack_buffer;  // glReadPixels then writes into a buffer too small
    bool fail_lock;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"no buffer", 0, corevideo::fmt::k32BGRA, true, false, false, "Invalid CVPixelBufferRef"},
      {"not bgra", 64, corevideo::fmt::k32RGBA, true, false, false,
       "CopyTextureToPixelBuffer: not a single-plane BGRA pixel buffer"},
      {"lock fails", 64, corevideo::fmt::k32BGRA, true, false, true,
       "Failed to lock base address of CVPixelBufferRef"},
      // Mesa's GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT and GL_INVALID_OPERATION.
      {"no image", 64, corevideo::fmt::k32BGRA, false, false, false, "Read FBO incomplete: 36054"},
      {"one read", 64, corevideo::fmt::k32BGRA, true, true, false, "OpenGL error occurred: 1282"},
      {"row by row", 50, corevideo::fmt::k32BGRA, true, true, false, "OpenGL error during row-by-row read: 1282"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RbBuffer out = c.width > 0 ? RbMake(c.width, 4, c.format) : RbBuffer();
    const GLuint texture = c.texture_has_image ? Texture(c.width > 0 ? c.width : 4, 4) : Texture(0, 0);
    GLuint pack = 0;
    if (c.small_pack_buffer) {
      glGenBuffers(1, &pack);
      glBindBuffer(GL_PIXEL_PACK_BUFFER, pack);
      glBufferData(GL_PIXEL_PACK_BUFFER, 16, nullptr, GL_STREAM_READ);
    }
    GLuint bound = 0;
    glGenFramebuffers(1, &bound);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, bound);
    corevideo::faults().fail_lock = c.fail_lock ? 1 : 0;
    crv::testing::LogCapture engine_log;
    bool ok = true;
    EXPECT_EQ(RbSystemLogLines([&] { ok = CopyTextureToPixelBuffer(out.get(), texture); }),
              std::vector<std::string>{c.line});
    EXPECT_FALSE(ok);
    EXPECT_EQ(engine_log.Text(), "");
    if (out) EXPECT_EQ(out->LockCount(), 0);
    GLint now_bound = 0;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &now_bound);
    EXPECT_EQ(static_cast<GLuint>(now_bound), bound);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &bound);
    if (pack != 0) {
      glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
      glDeleteBuffers(1, &pack);
    }
    corevideo::faults().fail_lock = 0;
    while (glGetError() != GL_NO_ERROR) {
    }
  }
}

}  // namespace
