/*
 * Walks a serialized ONNX model as nested protobuf fields and collects the graph's outputs and
 * those inputs that are not initializers. A cursor over the caller's bytes yields one field at a
 * time, a generic loop hands it to a callback, and callbacks run the same loop on a payload, so
 * each nested message is bounded by its parent's length. False from any level ends the walk and
 * travels up to the caller. Unwanted fields, tensor data included, are stepped over without being
 * copied.
 */
#include "onnx_graph.h"

#include <set>

namespace mnn_layer {

namespace {

class OnnxWireReader {
 public:
  OnnxWireReader(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}

  bool AtEnd() const { return p_ == end_; }

  // Takes seven bits per byte, lowest group first, until a byte has its high bit clear: AC 02
  // gives 0x2C + (2 << 7) = 300. If the bytes run out, or a tenth byte still has its high bit set,
  // *value stays untouched.
  bool ReadVarint(uint64_t* value) {
    uint64_t result = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      if (p_ == end_) return false;
      const uint8_t byte = *p_++;
      result |= static_cast<uint64_t>(byte & 0x7F) << shift;
      if ((byte & 0x80) == 0) {
        *value = result;
        return true;
      }
    }
    return false;
  }

  // Reads one field key and, for length-delimited fields, the payload bounds.
  bool Next(uint32_t* field, uint32_t* wire, const uint8_t** payload, size_t* length,
            uint64_t* varint) {
    // The key holds the field number above a three-bit wire type: 0x3A is field 7 of type 2, the
    // graph inside a model.
    uint64_t key = 0;
    if (!ReadVarint(&key)) return false;
    *field = static_cast<uint32_t>(key >> 3);
    *wire = static_cast<uint32_t>(key & 7);
    switch (*wire) {
      case 0:
        return ReadVarint(varint);
      case 1:
        return Skip(8);
      case 5:
        return Skip(4);
      case 2: {
        uint64_t len = 0;
        if (!ReadVarint(&len)) return false;
        // Compares with the bytes left instead of adding to p_ first, so a huge length cannot
        // overflow the pointer.
        if (len > static_cast<uint64_t>(end_ - p_)) return false;
        *payload = p_;
        *length = static_cast<size_t>(len);
        p_ += len;
        return true;
      }
      default:
        return false;
    }
  }

 private:
  bool Skip(size_t n) {
    if (static_cast<size_t>(end_ - p_) < n) return false;
    p_ += n;
    return true;
  }

  const uint8_t* p_;
  const uint8_t* end_;
};

// Calls fn once per field in wire order; fn returns true to go on, even for a field it ignores. An
// empty range succeeds without a call, so an empty submessage is valid.
template <typename Fn>
bool ForEachOnnxField(const uint8_t* data, size_t size, Fn&& fn) {
  OnnxWireReader reader(data, size);
  while (!reader.AtEnd()) {
    uint32_t field = 0, wire = 0;
    const uint8_t* payload = nullptr;
    size_t length = 0;
    uint64_t varint = 0;
    if (!reader.Next(&field, &wire, &payload, &length, &varint)) return false;
    if (!fn(field, wire, payload, length, varint)) return false;
  }
  return true;
}

// The -1 remains when the dimension carries a name instead of a number, or nothing at all.
bool ParseOnnxDim(const uint8_t* data, size_t size, int64_t* dim) {
  *dim = -1;
  return ForEachOnnxField(data, size, [&](uint32_t f, uint32_t w, const uint8_t*, size_t,
                                          uint64_t v) {
    if (f == 1 && w == 0) *dim = static_cast<int64_t>(v);
    return true;
  });
}

// Dims are appended in wire order, so 1 x 3 x "H" gives {1, 3, -1}. A missing shape leaves dims
// empty, just as a scalar does.
bool ParseOnnxValueInfo(const uint8_t* data, size_t size, OnnxValueInfo* info) {
  return ForEachOnnxField(data, size, [&](uint32_t f, uint32_t w, const uint8_t* p, size_t n,
                                          uint64_t) {
    if (f == 1 && w == 2) {
      info->name.assign(reinterpret_cast<const char*>(p), n);
    } else if (f == 2 && w == 2) {
      // TypeProto: tensor_type (1) -> elem_type (1), shape (2) -> dim (1).
      return ForEachOnnxField(p, n, [&](uint32_t f2, uint32_t w2, const uint8_t* p2, size_t n2,
                                        uint64_t) {
        if (f2 != 1 || w2 != 2) return true;
        return ForEachOnnxField(p2, n2, [&](uint32_t f3, uint32_t w3, const uint8_t* p3,
                                            size_t n3, uint64_t v3) {
          if (f3 == 1 && w3 == 0) info->elem_type = static_cast<int32_t>(v3);
          if (f3 != 2 || w3 != 2) return true;
          return ForEachOnnxField(p3, n3, [&](uint32_t f4, uint32_t w4, const uint8_t* p4,
                                              size_t n4, uint64_t) {
            if (f4 != 1 || w4 != 2) return true;
            int64_t dim = -1;
            if (!ParseOnnxDim(p4, n4, &dim)) return false;
            info->dims.push_back(dim);
            return true;
          });
        });
      });
    }
    return true;
  });
}

bool ParseOnnxInitializerName(const uint8_t* data, size_t size, std::string* name) {
  return ForEachOnnxField(data, size, [&](uint32_t f, uint32_t w, const uint8_t* p, size_t n,
                                          uint64_t) {
    if (f == 8 && w == 2) name->assign(reinterpret_cast<const char*>(p), n);
    return true;
  });
}

}  // namespace

// Results are appended, so *info is expected to arrive empty; after a failure it may already hold
// some outputs.
bool ParseOnnxGraph(const uint8_t* data, size_t size, OnnxGraphInfo* info) {
  if (data == nullptr || size == 0) return false;
  bool has_graph = false;
  // Inputs wait here until the whole graph is read, because an initializer may follow the input it
  // belongs to.
  std::vector<OnnxValueInfo> inputs;
  std::set<std::string> initializers;
  const bool ok = ForEachOnnxField(data, size, [&](uint32_t f, uint32_t w, const uint8_t* p,
                                                   size_t n, uint64_t) {
    if (f != 7 || w != 2) return true;
    has_graph = true;
    return ForEachOnnxField(p, n, [&](uint32_t gf, uint32_t gw, const uint8_t* gp, size_t gn,
                                      uint64_t) {
      if (gw != 2) return true;
      if (gf == 11 || gf == 12) {
        OnnxValueInfo value;
        if (!ParseOnnxValueInfo(gp, gn, &value)) return false;
        (gf == 11 ? inputs : info->outputs).push_back(std::move(value));
      } else if (gf == 5) {
        std::string name;
        if (!ParseOnnxInitializerName(gp, gn, &name)) return false;
        initializers.insert(name);
      }
      return true;
    });
  });
  if (!ok || !has_graph || info->outputs.empty()) return false;
  // A model may list its weights as inputs too: inputs {x, w} with an initializer w leave only x,
  // and the order of the rest is kept.
  for (auto& v : inputs) {
    if (initializers.count(v.name) == 0) info->inputs.push_back(std::move(v));
  }
  return true;
}

}  // namespace mnn_layer
