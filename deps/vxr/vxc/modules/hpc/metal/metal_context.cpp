/*
 * Sets up a device and a queue for one shared context and hands out GPU wrappers made on them. The
 * factory methods run a wrapper's creation and, when it fails, log the error and return an empty
 * pointer, so callers test the pointer; GetMetalSharedTextures returns the error itself. Pipelines
 * are built from a library and a named function, with libraries made from source cached by key.
 * One static mutex guards both the default context and pipeline building.
 */
#include "metal/metal_context.h"

#include "llog/llog.h"
#include "metal/metal_blit_encoder.h"
#include "metal/metal_buffer.h"
#include "metal/metal_command_buffer.h"
#include "metal/metal_command_queue.h"
#include "metal/metal_compute_pipeline.h"
#include "metal/metal_device.h"
#include "metal/metal_function.h"
#include "metal/metal_library.h"
#include "metal/metal_shared_event.h"

namespace vxc {

// Static, so setting up the default context and building pipelines in any context exclude each
// other. It is not recursive: code running under it must not call GetDefaultContext.
std::mutex MetalContext::mtx_;
std::shared_ptr<MetalContext> MetalContext::default_context_;

namespace {

// Runs a wrapper's creation; logs and drops the wrapper when it fails.
template <class T, class... Args>
std::shared_ptr<T> MakeCreated(Args&&... args) {
  // Fits only wrappers whose creation method is named Create; the factories that call other
  // methods repeat these steps by hand.
  auto object = std::make_shared<T>();
  aError err = object->Create(std::forward<Args>(args)...);
  if (err.code_ != kOk) {
    LogMetalError(err);
    return nullptr;
  }
  return object;
}

}  // namespace

// The libraries and the queue hold shares of the device too, so device_ is let go last.
MetalContext::~MetalContext() {
  libraries_.clear();
  queue_.reset();
  device_.reset();
}

std::shared_ptr<MetalContext> MetalContext::GetDefaultContext() {
  std::lock_guard<std::mutex> lock(mtx_);
  if (!default_context_) {
    // Exceptions thrown during setup become an empty result as well, so callers have a single
    // failure case to test.
    try {
      // The constructor is private, which rules out std::make_shared.
      default_context_.reset(new MetalContext());
      if (default_context_->Init(-1).code_ != kOk) default_context_.reset();
    } catch (...) {
      default_context_.reset();
    }
  }
  return default_context_;
}

// Has to run before the first successful GetDefaultContext, which fills the same slot. When Init
// returns an error the slot is emptied again, so either function can be tried afterwards.
aError MetalContext::SetDefaultContext(void* device) {
  std::lock_guard<std::mutex> lock(mtx_);
  if (default_context_) return MetalCheckFailed("SetDefaultContext", "default_context_", static_cast<errCode>(-12));
  default_context_.reset(new MetalContext());
  aError err = default_context_->Init(device);
  if (err.code_ != kOk) {
    default_context_.reset();
    return err;
  }
  return MetalOk();
}

aError MetalContext::Init(int device_index) {
  device_ = std::make_shared<MetalDevice>();
  aError err = device_->Create(device_index);
  if (err.code_ != kOk) return err;
  LLOGI << "Metal GPU: " << device_->GetDeviceName();
  queue_ = std::make_shared<MetalCommandQueue>();
  return queue_->Create(device_);
}

aError MetalContext::Init(void* device) {
  device_ = std::make_shared<MetalDevice>();
  aError err = device_->Create(device);
  if (err.code_ != kOk) {
    LogMetalError(err);
    return err;
  }
  LLOGI << "Metal GPU: " << device_->GetDeviceName();
  queue_ = std::make_shared<MetalCommandQueue>();
  return queue_->Create(device_);
}

// Callers hold mtx_. The MetalFunction is needed only while the state is being created and is
// released on return.
std::shared_ptr<MetalComputePipelineState> MetalContext::BuildPipeline(const std::shared_ptr<MetalLibrary>& library,
                                                                       const std::string& function_name) {
  MetalFunction function;
  aError err = function.Create(library, function_name.c_str());
  if (err.code_ != kOk) {
    LogMetalError(err);
    return nullptr;
  }
  auto state = std::make_shared<MetalComputePipelineState>();
  err = state->Create(device_, function);
  if (err.code_ != kOk) {
    LogMetalError(err);
    return nullptr;
  }
  return state;
}

std::shared_ptr<MetalComputePipelineState> MetalContext::NewPipelineState(const std::string& key, const char* source,
                                                                          const std::string& function_name) {
  std::lock_guard<std::mutex> lock(mtx_);
  // Indexing inserts an empty entry for a new key, and the reference lets the code below fill it
  // in place. The key alone decides: a known key reuses its library even when the source text
  // differs. An entry whose compilation failed also stays, so later calls with that key skip
  // compiling and fail at the function lookup.
  std::shared_ptr<MetalLibrary>& entry = libraries_[key];
  if (!entry) {
    entry = std::make_shared<MetalLibrary>();
    aError err = entry->Create(device_, source);
    if (err.code_ != kOk) {
      LogMetalError(err);
      return nullptr;
    }
  }
  return BuildPipeline(entry, function_name);
}

// Loads the library anew on each call; unlike source libraries, it is not put in libraries_.
std::shared_ptr<MetalComputePipelineState> MetalContext::NewPipelineStateWithFile(const std::string& path,
                                                                                  const std::string& function_name) {
  std::lock_guard<std::mutex> lock(mtx_);
  auto library = std::make_shared<MetalLibrary>();
  aError err = library->CreateWithMetallib(device_, path.c_str());
  if (err.code_ != kOk) {
    LogMetalError(err);
    return nullptr;
  }
  return BuildPipeline(library, function_name);
}

std::shared_ptr<MetalSampler> MetalContext::NewSampler(MetalSamplerAddressMode address_mode,
                                                       MetalSamplerFilter min_filter, MetalSamplerFilter mag_filter,
                                                       bool normalized) {
  return MakeCreated<MetalSampler>(device_, address_mode, min_filter, mag_filter, normalized);
}

std::shared_ptr<MetalCommandBuffer> MetalContext::NewCommandBuffer() {
  if (!queue_) return nullptr;
  return MakeCreated<MetalCommandBuffer>(queue_);
}

std::shared_ptr<MetalComputeCommandEncoder> MetalContext::NewComputeCommandEncoder(
    const std::shared_ptr<MetalCommandBuffer>& command_buffer) {
  // An empty command buffer is not tested here; CreateNative rejects it, so it ends as a logged
  // error and an empty pointer.
  return MakeCreated<MetalComputeCommandEncoder>(command_buffer);
}

std::shared_ptr<MetalComputeCommandEncoder> MetalContext::NewComputeCommandEncoderWithDispatchType(
    const std::shared_ptr<MetalCommandBuffer>& command_buffer, MetalDispatchType type) {
  auto encoder = std::make_shared<MetalComputeCommandEncoder>();
  aError err = encoder->CreateWithDispatchType(command_buffer, type);
  if (err.code_ != kOk) {
    LogMetalError(err);
    return nullptr;
  }
  return encoder;
}

std::shared_ptr<MetalBlitCommandEncoder> MetalContext::NewBlitCommandEncoder(
    const std::shared_ptr<MetalCommandBuffer>& command_buffer) {
  return MakeCreated<MetalBlitCommandEncoder>(command_buffer);
}

std::shared_ptr<MetalTexture> MetalContext::NewTexture(int width, int height, MetalPixelFormat format,
                                                       MetalTextureUsage usage, MetalStorageMode storage) {
  if (!device_) return nullptr;
  return MakeCreated<MetalTexture>(device_, width, height, format, usage, storage, -1);
}

std::shared_ptr<MetalTexture> MetalContext::NewTexture(CVPixelBufferRef buffer, MetalPixelFormat format) {
  if (!device_) return nullptr;
  auto texture = std::make_shared<MetalTexture>();
  aError err = texture->CreatePixelBufferTexture(device_, buffer, format);
  if (err.code_ != kOk) {
    LogMetalError(err);
    return nullptr;
  }
  return texture;
}

std::shared_ptr<MetalTexture> MetalContext::NewPixelbufTexture(int width, int height, MetalPixelFormat format) {
  if (!device_) return nullptr;
  auto texture = std::make_shared<MetalTexture>();
  aError err = texture->CreateInnerPixelbufferTexture(device_, width, height, format);
  if (err.code_ != kOk) {
    LogMetalError(err);
    return nullptr;
  }
  return texture;
}

aError MetalContext::GetMetalSharedTextures(CVPixelBufferRef buffer, std::shared_ptr<MetalTexture>& texture,
                                            MetalTextureUsage usage, MetalPixelFormat format) {
  // An empty wrapper passed in is reused, but one that already has a native object is replaced, so
  // others sharing the old pointer keep their texture. The caller's pointer may therefore change
  // even when creation fails; the returned error, not the pointer, tells the outcome.
  if (!texture || texture->metal_id_ != nullptr) texture = std::make_shared<MetalTexture>();
  return texture->CreateSharedTexture(device_, buffer, usage, format);
}

std::shared_ptr<MetalBuffer> MetalContext::NewBuffer(size_t length, bool shared) {
  if (!device_) return nullptr;
  return MakeCreated<MetalBuffer>(device_, static_cast<uint64_t>(length), shared);
}

std::shared_ptr<MetalBuffer> MetalContext::NewBuffer(void* native_buffer, size_t length) {
  if (!device_) return nullptr;
  return MakeCreated<MetalBuffer>(device_, native_buffer, static_cast<uint64_t>(length));
}

std::shared_ptr<MetalSharedEvent> MetalContext::NewSharedEvent(const char* label) {
  if (!device_) return nullptr;
  return MakeCreated<MetalSharedEvent>(device_, label);
}

}  // namespace vxc
