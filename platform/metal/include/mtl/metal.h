#pragma once

// A compute device that runs on the CPU: libraries of registered kernels,
// pipelines, command queues and buffers executed in commit order on an
// executor thread, textures (also over pixel-buffer plane memory), buffers,
// samplers and shared events.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "corevideo/corevideo.h"
#include "mtl/kernel.h"
#include "mtl/object.h"

namespace mtl {

// Simulation hooks: each counter fails that many of the next calls.
struct Hooks {
  std::atomic<bool> no_device{false};
  // The device has memory of its own apart from the CPU's (a discrete GPU).
  std::atomic<bool> no_unified_memory{false};
  std::atomic<int> fail_compile{0};
  std::atomic<int> fail_allocation{0};  // textures and buffers
  std::atomic<int> fail_pipeline{0};
  std::atomic<int> fail_queue{0};
  std::atomic<int> fail_command_buffer{0};
  std::atomic<int> fail_encoder{0};
  std::atomic<int> fail_sampler{0};
  std::atomic<int> fail_event{0};
  std::atomic<int> fail_kernel_object{0};  // performance-shader kernels
  std::atomic<int> device_requests{0};     // counts CreateSystemDefaultDevice calls
  std::atomic<int> compiles{0};            // counts library compilations
  std::atomic<int> managed_textures{0};    // counts textures made with managed storage
  std::atomic<int> dispatches{0};          // counts compute dispatches encoded
  void Reset();
};
Hooks& hooks();
// Takes one failure from a hook counter.
bool TakeFailure(std::atomic<int>& counter);

enum PixelFormat : int {
  kPixelFormatInvalid = 0,
#define MTL_PIXEL_FORMAT(name, number) k##name = number,
#include "mtl/pixel_formats.inc"
#undef MTL_PIXEL_FORMAT
};

// Bytes per pixel of a format the device can hold, 0 otherwise.
int PixelFormatSize(int format);
int PixelFormatChannels(int format);
// Whether writing back what reading a pixel gave restores its stored bytes
// for every value the format holds, so that a same-format copy may move the
// bytes as they are.
bool PixelFormatRoundTrips(int format);

enum TextureUsageBits : int {
  kTextureUsageUnknown = 0,
  kTextureUsageShaderRead = 1,
  kTextureUsageShaderWrite = 2,
  kTextureUsageRenderTarget = 4,
  kTextureUsagePixelFormatView = 16,
};
enum StorageMode : int { kStorageModeShared = 0, kStorageModeManaged = 1, kStorageModePrivate = 2 };
enum CPUCacheMode : int { kCPUCacheModeDefaultCache = 0, kCPUCacheModeWriteCombined = 1 };
enum PurgeableState : int {
  kPurgeableKeepCurrent = 1,
  kPurgeableNonVolatile = 2,
  kPurgeableVolatile = 3,
  kPurgeableEmpty = 4,
};
enum ResourceOptions : int { kResourceStorageModeShared = 0, kResourceStorageModePrivate = 32 };
enum SamplerMinMagFilter : int { kSamplerFilterNearest = 0, kSamplerFilterLinear = 1 };
enum SamplerAddressMode : int {
  kAddressClampToEdge = 0,
  kAddressMirrorClampToEdge = 1,
  kAddressRepeat = 2,
  kAddressMirrorRepeat = 3,
  kAddressClampToZero = 4,
};
enum DispatchType : int { kDispatchSerial = 0, kDispatchConcurrent = 1 };
enum CommandBufferStatus : int {
  kStatusNotEnqueued = 0,
  kStatusEnqueued = 1,
  kStatusCommitted = 2,
  kStatusScheduled = 3,
  kStatusCompleted = 4,
  kStatusError = 5,
};

struct Origin {
  int x = 0, y = 0, z = 0;
};
struct Size {
  int width = 0, height = 0, depth = 1;
};

class Device;
class CommandBuffer;
struct KernelBindings;
namespace mps {
class ImageKernel;
}

struct TextureDescriptor {
  int pixel_format = kPixelFormatInvalid;
  int width = 0, height = 0;
  int usage = kTextureUsageShaderRead;
  int storage_mode = kStorageModeShared;
  int cpu_cache_mode = kCPUCacheModeDefaultCache;
};

class Texture : public Object {
 public:
  int pixelFormat() const { return format_; }
  int width() const { return width_; }
  int height() const { return height_; }
  int usage() const { return usage_; }
  int storageMode() const { return storage_; }
  int cpuCacheMode() const { return cache_mode_; }
  Device* device() const { return device_.get(); }
  // Non-null when the texture views plane memory of a pixel buffer.
  corevideo::PixelBuffer* pixelBuffer() const { return buffer_; }
  const uint8_t* bytes() const { return data_; }
  size_t bytesPerRow() const { return bytes_per_row_; }
  int setPurgeableState(int state);
  int purgeableState() const { return purgeable_; }

  // CPU transfers; a region outside the texture moves nothing and returns false.
  bool ReplaceRegion(Origin origin, Size size, int level, const void* bytes, size_t bytes_per_row);
  bool GetBytes(void* bytes, size_t bytes_per_row, Origin origin, Size size, int level) const;

  // Kernel access: components as floats (normalised formats in 0..1,
  // missing colour components 0, missing alpha 1). While a dispatch that
  // binds the texture runs, reading needs shader-read usage and writing
  // shader-write usage (an unknown usage allows both); a kernel that breaks
  // this fails its command buffer, as the validation of a real device does.
  float4 Read(int x, int y) const;
  void Write(const float4& value, int x, int y);
  float4 Sample(const SamplerState& sampler, float2 coord) const;
  // `count` pixels from (x, y) on, each exactly as Read / Write moves it.
  void ReadRow(int x, int y, int count, float4* out) const;
  void WriteRow(const float4* values, int x, int y, int count);
  // Stored bytes of row y, null outside the texture.
  uint8_t* RowBytes(int y) const;

 private:
  friend class Device;
  friend class Buffer;
  friend class ComputeCommandEncoder;
  Texture() = default;
  ~Texture() override;
  void SetFormat(int format);
  void CheckKernelAccess(int usage_bit) const;
  // Dispatches binding the texture that are running now.
  std::atomic<int> kernel_binds_{0};
  Ref<Device> device_;
  int format_ = 0, width_ = 0, height_ = 0, usage_ = 0, storage_ = 0, cache_mode_ = 0;
  int channels_ = 0, component_ = 0, component_size_ = 0;  // decoded once from format_
  bool bgra_ = false;
  int purgeable_ = kPurgeableNonVolatile;
  std::vector<uint8_t> own_;
  uint8_t* data_ = nullptr;
  size_t bytes_per_row_ = 0;
  corevideo::PixelBuffer* buffer_ = nullptr;
  Ref<Object> alias_;  // the buffer whose memory the texture views, if any
};

class Buffer : public Object {
 public:
  // CPU address; null for private storage.
  void* contents() { return private_ ? nullptr : data_.data(); }
  size_t length() const { return data_.size(); }
  int setPurgeableState(int state);
  int purgeableState() const { return purgeable_; }
  // Address the device itself uses, valid for every storage mode.
  uint8_t* gpuAddress() { return data_.data(); }
  // A texture viewing this buffer's bytes from `offset`, rows `bytes_per_row`
  // apart: writes through either are seen by both. Null when the rows do not
  // fit the buffer, a row is shorter than the texture's, the offset or row
  // pitch is not a multiple of a pixel, or the buffer is private.
  Texture* newTextureWithDescriptor(const TextureDescriptor& descriptor, size_t offset, size_t bytes_per_row);

 private:
  friend class Device;
  Buffer() = default;
  ~Buffer() override;
  Ref<Device> device_;
  bool private_ = false;
  int purgeable_ = kPurgeableNonVolatile;
  std::vector<uint8_t> data_;
};

struct SamplerDescriptor {
  int min_filter = kSamplerFilterNearest;
  int mag_filter = kSamplerFilterNearest;
  int s_address = kAddressClampToEdge;
  int t_address = kAddressClampToEdge;
  int r_address = kAddressClampToEdge;
  bool normalized_coordinates = true;
};

class SamplerState : public Object {
 public:
  const SamplerDescriptor& descriptor() const { return desc_; }

 private:
  friend class Device;
  SamplerState() = default;
  ~SamplerState() override;
  Ref<Device> device_;
  SamplerDescriptor desc_;
};

class Function : public Object {
 public:
  const std::string& name() const { return name_; }
  const KernelDef& kernel() const { return kernel_; }

 private:
  friend class Library;
  Function() = default;
  ~Function() override;
  Ref<Device> device_;
  std::string name_;
  KernelDef kernel_;
};

class Library : public Object {
 public:
  const std::string& label() const { return label_; }
  std::vector<std::string> functionNames() const;
  // A new function holding one reference, or null when the library lacks it.
  Function* newFunctionWithName(const std::string& name);

 private:
  friend class Device;
  Library() = default;
  ~Library() override;
  Ref<Device> device_;
  std::string label_;
  std::map<std::string, KernelDef> kernels_;
};

class ComputePipelineState : public Object {
 public:
  uint32_t threadExecutionWidth() const { return execution_width_; }
  uint32_t maxTotalThreadsPerThreadgroup() const { return max_threads_; }
  const KernelDef& kernel() const { return kernel_; }
  const std::string& functionName() const { return name_; }

 private:
  friend class Device;
  ComputePipelineState() = default;
  ~ComputePipelineState() override;
  Ref<Device> device_;
  std::string name_;
  KernelDef kernel_;
  uint32_t execution_width_ = 32;
  uint32_t max_threads_ = 1024;
};

// A serial queue of tasks on one named thread.
class DispatchQueue : public Object {
 public:
  static DispatchQueue* Create(const char* label);
  void Async(std::function<void()> task);
  const std::string& label() const { return label_; }

 private:
  DispatchQueue() = default;
  ~DispatchQueue() override;
  struct State;
  std::string label_;
  std::shared_ptr<State> state_;
  std::thread worker_;
};

class SharedEventListener : public Object {
 public:
  // Retains the queue; null without one.
  static SharedEventListener* Create(DispatchQueue* queue);
  DispatchQueue* queue() const { return queue_.get(); }

 private:
  SharedEventListener() = default;
  ~SharedEventListener() override;
  Ref<DispatchQueue> queue_;
};

class SharedEvent : public Object {
 public:
  using Block = std::function<void(SharedEvent*, uint64_t)>;
  uint64_t signaledValue() const;
  void setSignaledValue(uint64_t value);
  // Runs the block on the listener's queue once the signalled value has
  // reached `value` (at once when it already has).
  void notifyListener(SharedEventListener* listener, uint64_t value, Block block);
  // Blocks until the signalled value reaches `value` or `stop` turns true.
  void WaitFor(uint64_t value, const std::atomic<bool>& stop);

 private:
  friend class Device;
  SharedEvent() = default;
  ~SharedEvent() override;
  struct Pending {
    Ref<SharedEventListener> listener;
    uint64_t value;
    Block block;
  };
  Ref<Device> device_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  uint64_t value_ = 0;
  std::vector<Pending> pending_;
};

// What one dispatch launched; kept by the encoder for inspection.
struct DispatchRecord {
  Size groups;
  Size threads_per_group;
};

class ComputeCommandEncoder : public Object {
 public:
  void setComputePipelineState(ComputePipelineState* state);
  void setTexture(Texture* texture, int index);
  void setBuffer(Buffer* buffer, size_t offset, int index);
  void setSamplerState(SamplerState* sampler, int index);
  void setThreadgroupMemoryLength(size_t length, int index);
  void dispatchThreadgroups(Size groups, Size threads_per_group);
  void endEncoding();
  int dispatchType() const { return dispatch_type_; }
  bool ended() const { return ended_; }
  const std::vector<DispatchRecord>& dispatches() const { return dispatches_; }

 private:
  friend class CommandBuffer;
  ComputeCommandEncoder();
  ~ComputeCommandEncoder() override;
  Ref<CommandBuffer> buffer_;
  int dispatch_type_ = kDispatchSerial;
  bool ended_ = false;
  std::shared_ptr<KernelBindings> bindings_;
  Ref<ComputePipelineState> pipeline_;
  std::vector<DispatchRecord> dispatches_;
};

class BlitCommandEncoder : public Object {
 public:
  void synchronizeResource(Object* resource);
  void copyFromTexture(Texture* src, int src_slice, int src_level, Origin src_origin, Size size,
                       Texture* dst, int dst_slice, int dst_level, Origin dst_origin);
  void copyFromTextureToBuffer(Texture* src, int src_slice, int src_level, Origin src_origin,
                               Size size, Buffer* dst, size_t dst_offset, size_t dst_bytes_per_row,
                               size_t dst_bytes_per_image);
  void copyFromBufferToTexture(Buffer* src, size_t src_offset, size_t src_bytes_per_row,
                               size_t src_bytes_per_image, Size size, Texture* dst, int dst_slice,
                               int dst_level, Origin dst_origin);
  void copyFromBuffer(Buffer* src, size_t src_offset, Buffer* dst, size_t dst_offset, size_t size);
  void endEncoding();
  bool ended() const { return ended_; }
  // Calls of endEncoding, those after the first included.
  int endCount() const { return end_count_; }

 private:
  friend class CommandBuffer;
  BlitCommandEncoder();
  ~BlitCommandEncoder() override;
  Ref<CommandBuffer> buffer_;
  bool ended_ = false;
  int end_count_ = 0;
};

class CommandQueue : public Object {
 public:
  // A new command buffer holding one reference, or null.
  CommandBuffer* commandBuffer();
  Device* device() const { return device_.get(); }

 private:
  friend class Device;
  CommandQueue() = default;
  ~CommandQueue() override;
  Ref<Device> device_;
};

class CommandBuffer : public Object {
 public:
  using Handler = std::function<void(CommandBuffer*)>;

  // New encoders hold one reference; null while another encoder is open or
  // after commit.
  ComputeCommandEncoder* computeCommandEncoder();
  ComputeCommandEncoder* computeCommandEncoderWithDispatchType(int type);
  BlitCommandEncoder* blitCommandEncoder();

  void encodeSignalEvent(SharedEvent* event, uint64_t value);
  void encodeWaitForEvent(SharedEvent* event, uint64_t value);
  void addCompletedHandler(Handler handler);

  // Hands the recorded work to the executor; a second commit does nothing.
  // A buffer committed while an encoder is still open runs none of its work
  // and ends in the error status.
  void commit();
  void waitUntilCompleted();
  int status() const;
  double GPUStartTime() const;
  double GPUEndTime() const;

  CommandQueue* commandQueue() const { return queue_.get(); }
  Device* device() const;
  bool hasOpenEncoder() const { return open_encoder_; }
  // Number of resource synchronisations executed (for inspection).
  int synchronizedResources() const { return synced_.load(); }
  size_t commandCount() const { return commands_.size(); }

 private:
  friend class CommandQueue;
  friend class ComputeCommandEncoder;
  friend class BlitCommandEncoder;
  friend class Scheduler;
  friend class mps::ImageKernel;
  CommandBuffer() = default;
  ~CommandBuffer() override;
  void AddCommand(std::function<void()> command);
  void Execute();

  Ref<CommandQueue> queue_;
  bool open_encoder_ = false;
  bool committed_open_ = false;  // committed with an encoder not ended
  std::vector<std::function<void()>> commands_;
  std::vector<Handler> handlers_;
  std::atomic<int> synced_{0};
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  int status_ = kStatusNotEnqueued;
  double start_ = 0, end_ = 0;
};

class Device : public Object, public corevideo::TextureMaker {
 public:
  const std::string& name() const { return name_; }
  bool supports32BitFloatFiltering() const { return true; }
  bool hasUnifiedMemory() const { return !hooks().no_unified_memory.load(); }

  // New objects hold one reference; null on failure (with `error` filled
  // where the call takes one).
  Library* newLibraryWithSource(const std::string& source, std::string* error);
  Library* newLibraryWithFile(const std::string& path, std::string* error);
  ComputePipelineState* newComputePipelineStateWithFunction(Function* function, std::string* error);
  CommandQueue* newCommandQueue();
  SamplerState* newSamplerState(const SamplerDescriptor& descriptor);
  Texture* newTexture(const TextureDescriptor& descriptor);
  Buffer* newBuffer(size_t length, int options);
  SharedEvent* newSharedEvent();

  void* MakePlaneTexture(const corevideo::PlaneView& view) override;
  void ReleasePlaneTexture(void* texture) override;

 private:
  friend Device* CreateSystemDefaultDevice();
  friend std::vector<Device*> CopyAllDevices();
  Device() = default;
  ~Device() override;
  std::string name_ = "Veyra CPU Compute";
};

// The system's one device, with one reference for the caller; null when the
// "no device" hook is set.
Device* CreateSystemDefaultDevice();
// Every device, each with one reference for the caller.
std::vector<Device*> CopyAllDevices();

}  // namespace mtl
