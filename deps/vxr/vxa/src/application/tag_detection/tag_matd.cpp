/*
 * Creates, multiplies, factors and inverts matrices stored row by row behind a small header in one
 * block. Functions that return a matrix hand out a new one, which the caller must give to
 * matd_destroy, and report failure as null. While the pool is active, 3 x 3 matrices take slots
 * from it, with tag_calloc as the fallback and the source for other sizes. Matrices from the pool
 * must be destroyed before its last user leaves, since their memory goes with it. The general
 * inverse factors its input and solves against the identity.
 */
#include "application/tag_detection/tag_matd.h"

#include <cmath>
#include <cstring>

#include "application/tag_detection/tag_memory.h"

namespace vxa {
namespace tag {

namespace {

constexpr int kTagPoolTable = 128;
constexpr int kTagPoolSlots = 256;
// A slot is 8 bytes of dimensions and nine doubles, 8 + 72 = 80. The pool can reach 128 * 256 =
// 32768 slots.
constexpr uint64_t kTagSlotBytes = 80;

// The table is allocated at full size once, so adding a block never moves it. Blocks stay until
// the last user leaves.
struct TagMatPool {
  char** table = nullptr;
  uint64_t blocks = 0;
  int users = 0;
  // Where the search for a free slot starts: the last slot handed out or
  // given back.
  uint64_t cursor = 0;
};

TagMatPool& TagPool() {
  static TagMatPool pool;
  return pool;
}

// A table without a first block counts as inactive, so matrices then come from the heap.
bool TagPoolActive() { return TagPool().table != nullptr && TagPool().blocks != 0; }

char* TagNewPoolBlock() { return static_cast<char*>(tag_calloc(1, kTagPoolSlots * kTagSlotBytes)); }

// The slot of a free 3 x 3 matrix, or null when the pool is full.
matd_t* TagPoolTake() {
  TagMatPool& pool = TagPool();
  const uint64_t total = pool.blocks * kTagPoolSlots;
  for (uint64_t n = 0; n < total; ++n) {
    // The search wraps round and looks at each slot at most once. Slot 300 is slot 44 of block 1.
    const uint64_t s = (pool.cursor + n) % total;
    auto* m = reinterpret_cast<matd_t*>(pool.table[s / kTagPoolSlots] + (s % kTagPoolSlots) * kTagSlotBytes);
    // Zero dimensions mark a free slot, which is why blocks are allocated zeroed. The slot counts
    // as taken only once matd_create writes its dimensions.
    if (m->nrows == 0 && m->ncols == 0) {
      pool.cursor = s;
      return m;
    }
  }
  // With the table full, null sends matd_create to the heap.
  if (pool.blocks == kTagPoolTable) return nullptr;
  char* block = TagNewPoolBlock();
  if (block == nullptr) return nullptr;
  pool.table[pool.blocks++] = block;
  // The old slot count is the index of the new block's first slot: after two blocks, slot 512 is
  // slot 0 of block 2.
  pool.cursor = total;
  return reinterpret_cast<matd_t*>(block);
}

// The slot index of a matrix that lives in the pool, or -1.
int64_t TagPoolSlotOf(const matd_t* m) {
  TagMatPool& pool = TagPool();
  const char* p = reinterpret_cast<const char*>(m);
  for (uint64_t b = 0; b < pool.blocks; ++b) {
    const char* base = pool.table[b];
    if (p >= base && p < base + kTagPoolSlots * kTagSlotBytes) {
      return static_cast<int64_t>(b * kTagPoolSlots + static_cast<uint64_t>(p - base) / kTagSlotBytes);
    }
  }
  return -1;
}

}  // namespace

void mat3x3d_mempool_create() {
  TagMatPool& pool = TagPool();
  // The user is counted even if allocation fails below. A later create tries again when there is
  // still no table.
  if (pool.users++ > 0 && pool.table != nullptr) return;
  pool.table = static_cast<char**>(tag_calloc(kTagPoolTable, sizeof(char*)));
  if (pool.table == nullptr) return;
  pool.table[0] = TagNewPoolBlock();
  pool.blocks = pool.table[0] != nullptr ? 1 : 0;
  pool.cursor = 0;
}

void mat3x3d_mempool_destory() {
  TagMatPool& pool = TagPool();
  if (pool.users > 0) pool.users--;
  if (pool.users > 0) return;
  if (pool.table != nullptr) {
    // Blocks are freed whether or not their slots are in use, so a matrix still held from the pool
    // becomes a dangling pointer.
    for (uint64_t b = 0; b < pool.blocks; ++b) tag_free(pool.table[b]);
    tag_free(pool.table);
  }
  pool.table = nullptr;
  pool.blocks = 0;
  pool.cursor = 0;
}

uint64_t mat3x3d_mempool_blocks() { return TagPoolActive() ? TagPool().blocks : 0; }

matd_t* matd_create(int rows, int cols) {
  // A size of 0 or less makes a scalar: dimensions 0 x 0 with room for one double. It is kept out
  // of the pool, where 0 x 0 means free.
  if (rows <= 0 || cols <= 0) {
    auto* m = static_cast<matd_t*>(tag_calloc(1, sizeof(matd_t) + sizeof(double)));
    return m;
  }
  if (rows == 3 && cols == 3 && TagPoolActive()) {
    if (matd_t* m = TagPoolTake()) {
      std::memset(m, 0, kTagSlotBytes);
      m->nrows = 3;
      m->ncols = 3;
      return m;
    }
  }
  // The sizes are widened before they are multiplied, so the product is not an int overflow.
  auto* m = static_cast<matd_t*>(
      tag_calloc(1, sizeof(matd_t) + sizeof(double) * static_cast<uint64_t>(rows) * static_cast<uint64_t>(cols)));
  if (m == nullptr) return nullptr;
  m->nrows = static_cast<uint32_t>(rows);
  m->ncols = static_cast<uint32_t>(cols);
  return m;
}

matd_t* matd_create_data(int rows, int cols, const double* values) {
  // A scalar still reads values[0], so the array must hold at least one number.
  if (rows <= 0 || cols <= 0) {
    matd_t* m = matd_create(0, 0);
    if (m != nullptr) m->data[0] = values[0];
    return m;
  }
  matd_t* m = matd_create(rows, cols);
  if (m != nullptr) std::memcpy(m->data, values, sizeof(double) * static_cast<uint64_t>(rows) * cols);
  return m;
}

matd_t* matd_copy(const matd_t* m) {
  matd_t* c = matd_create(static_cast<int>(m->nrows), static_cast<int>(m->ncols));
  if (c == nullptr) return nullptr;
  // A 0 x 0 scalar has a product of dimensions of 0, so the memcpy below would lose its value.
  if (matd_is_scalar(m)) {
    c->data[0] = m->data[0];
  } else {
    std::memcpy(c->data, m->data, sizeof(double) * m->nrows * m->ncols);
  }
  return c;
}

void matd_destroy(matd_t* m) {
  if (m == nullptr) return;
  // A 3 x 3 matrix may still be from the heap, made while the pool was inactive or could not grow,
  // so its address decides how it is released.
  if (m->nrows == 3 && m->ncols == 3 && TagPoolActive()) {
    const int64_t slot = TagPoolSlotOf(m);
    if (slot >= 0) {
      // Clearing the dimensions frees the slot, and the cursor makes the next 3 x 3 matrix reuse
      // it first.
      std::memset(m, 0, kTagSlotBytes);
      TagPool().cursor = static_cast<uint64_t>(slot);
      return;
    }
  }
  tag_free(m);
}

matd_t* matd_identity(int dim) {
  matd_t* m = matd_create(dim, dim);
  if (m == nullptr) return nullptr;
  for (int i = 0; i < dim; ++i) MATD_EL(m, i, i) = 1;
  return m;
}

// Either operand may be a scalar, which scales the other; a 1 x 1 matrix counts as one too. Two
// scalars give a 0 x 0 result. Otherwise the inner dimensions must agree, or the result is null.
matd_t* matd_multiply(const matd_t* a, const matd_t* b) {
  if (matd_is_scalar(a)) {
    const double s = a->data[0];
    if (matd_is_scalar(b)) {
      matd_t* m = matd_create(0, 0);
      if (m != nullptr) m->data[0] = s * b->data[0];
      return m;
    }
    matd_t* m = matd_copy(b);
    if (m != nullptr) {
      for (uint32_t i = 0; i < b->nrows * b->ncols; ++i) m->data[i] *= s;
    }
    return m;
  }
  if (matd_is_scalar(b)) {
    matd_t* m = matd_copy(a);
    if (m != nullptr) {
      for (uint32_t i = 0; i < a->nrows * a->ncols; ++i) m->data[i] *= b->data[0];
    }
    return m;
  }
  if (a->ncols != b->nrows) return nullptr;
  matd_t* m = matd_create(static_cast<int>(a->nrows), static_cast<int>(b->ncols));
  if (m == nullptr) return nullptr;
  for (uint32_t i = 0; i < a->nrows; ++i) {
    for (uint32_t j = 0; j < b->ncols; ++j) {
      double acc = 0;
      for (uint32_t k = 0; k < a->ncols; ++k) acc += MATD_EL(a, i, k) * MATD_EL(b, k, j);
      MATD_EL(m, i, j) = acc;
    }
  }
  return m;
}

// Factors a row-permuted copy of a into L and U, kept in one matrix: U on and above the diagonal,
// L below it with its unit diagonal implied. For rows (1,2) and (3,4), the rows swap, pivots
// become 1 and 0, the sign -1, and lu holds (3, 4) and (1/3, 2/3).
matd_plu_t* matd_plu(const matd_t* a) {
  auto* plu = static_cast<matd_plu_t*>(tag_calloc(1, sizeof(matd_plu_t)));
  if (plu == nullptr) return nullptr;
  const uint32_t rows = a->nrows, cols = a->ncols;
  plu->pivots = static_cast<uint32_t*>(tag_calloc(rows ? rows : 1, sizeof(uint32_t)));
  matd_t* lu = matd_copy(a);
  auto* tmp = static_cast<double*>(tag_calloc(cols ? cols : 1, sizeof(double)));
  if (plu->pivots == nullptr || lu == nullptr || tmp == nullptr) {
    tag_free(tmp);
    matd_destroy(lu);
    tag_free(plu->pivots);
    tag_free(plu);
    return nullptr;
  }
  for (uint32_t i = 0; i < rows; ++i) plu->pivots[i] = i;
  int sign = 1;
  for (uint32_t j = 0; j < cols; ++j) {
    for (uint32_t i = 0; i < rows; ++i) {
      // Entries above the diagonal take i terms and the others j. Rows must go downwards, as each
      // sum uses entries of column j finished just before.
      const uint32_t kmax = i < j ? i : j;
      double acc = 0;
      for (uint32_t k = 0; k < kmax; ++k) acc += MATD_EL(lu, i, k) * MATD_EL(lu, k, j);
      MATD_EL(lu, i, j) -= acc;
    }
    // Picking the largest entry keeps the multipliers in L at 1 or below in size.
    uint32_t p = j;
    for (uint32_t i = j + 1; i < rows; ++i) {
      if (std::fabs(MATD_EL(lu, i, j)) > std::fabs(MATD_EL(lu, p, j))) p = i;
    }
    if (p != j && p < rows) {
      // Whole rows are swapped, including the part of L already computed, so that L stays in step
      // with pivots.
      std::memcpy(tmp, &MATD_EL(lu, p, 0), sizeof(double) * cols);
      std::memcpy(&MATD_EL(lu, p, 0), &MATD_EL(lu, j, 0), sizeof(double) * cols);
      std::memcpy(&MATD_EL(lu, j, 0), tmp, sizeof(double) * cols);
      const uint32_t t = plu->pivots[p];
      plu->pivots[p] = plu->pivots[j];
      plu->pivots[j] = t;
      sign = -sign;
    }
    if (j >= rows) continue;
    const double pivot = MATD_EL(lu, j, j);
    // A tiny pivot only sets the flag and the factoring goes on, so callers must check is_singular
    // before solving.
    if (std::fabs(pivot) < 1e-8) plu->is_singular = 1;
    if (pivot != 0) {
      const double inv = 1.0 / pivot;
      for (uint32_t i = j + 1; i < rows; ++i) MATD_EL(lu, i, j) *= inv;
    }
  }
  tag_free(tmp);
  plu->lu = lu;
  plu->pivot_sign = sign;
  return plu;
}

void matd_plu_destroy(matd_plu_t* plu) {
  if (plu == nullptr) return;
  matd_destroy(plu->lu);
  tag_free(plu->pivots);
  std::memset(plu, 0, sizeof(*plu));
  tag_free(plu);
}

// Solves for all columns of b at once. The factored matrix must be square and not singular, and b
// must have as many rows.
matd_t* matd_plu_solve(const matd_plu_t* plu, const matd_t* b) {
  const matd_t* lu = plu->lu;
  matd_t* x = matd_copy(b);
  if (x == nullptr) return nullptr;
  const uint32_t n = lu->nrows, cols = b->ncols;
  // The copy of b gives x its shape; its rows are then put in the order the pivoting chose.
  for (uint32_t i = 0; i < n; ++i) std::memcpy(&MATD_EL(x, i, 0), &MATD_EL(b, plu->pivots[i], 0), sizeof(double) * cols);
  for (uint32_t k = 0; k < n; ++k) {
    for (uint32_t i = k + 1; i < n; ++i) {
      // Forward substitution needs no division, since the diagonal of L is 1.
      const double f = -MATD_EL(lu, i, k);
      for (uint32_t t = 0; t < cols; ++t) MATD_EL(x, i, t) += MATD_EL(x, k, t) * f;
    }
  }
  // Back substitution runs upwards from the last row. The index is signed so that it can reach -1
  // and end the loop.
  for (int64_t k = static_cast<int64_t>(lu->ncols) - 1; k >= 0; --k) {
    const double f = 1.0 / MATD_EL(lu, k, k);
    for (uint32_t t = 0; t < cols; ++t) MATD_EL(x, k, t) *= f;
    for (int64_t i = 0; i < k; ++i) {
      const double g = -MATD_EL(lu, i, k);
      for (uint32_t t = 0; t < cols; ++t) MATD_EL(x, i, t) += MATD_EL(x, k, t) * g;
    }
  }
  return x;
}

// Null also stands for a matrix that is not square and for failed memory. Scalars and 2 x 2
// matrices are refused only at exactly zero, larger ones by the 1e-8 pivot limit.
matd_t* matd_inverse(const matd_t* x) {
  if (matd_is_scalar(x)) {
    if (x->data[0] == 0) return nullptr;
    matd_t* m = matd_create(0, 0);
    if (m != nullptr) m->data[0] = 1.0 / x->data[0];
    return m;
  }
  if (x->nrows != x->ncols) return nullptr;
  if (x->nrows == 2) {
    const double det = MATD_EL(x, 0, 0) * MATD_EL(x, 1, 1) - MATD_EL(x, 0, 1) * MATD_EL(x, 1, 0);
    if (det == 0) return nullptr;
    // For rows (1,2) and (3,4), det is -2 and r is -0.5, giving rows (-2, 1) and (1.5, -0.5).
    const double r = 1.0 / det;
    matd_t* m = matd_create(2, 2);
    if (m == nullptr) return nullptr;
    MATD_EL(m, 0, 0) = MATD_EL(x, 1, 1) * r;
    MATD_EL(m, 0, 1) = -MATD_EL(x, 0, 1) * r;
    MATD_EL(m, 1, 0) = -MATD_EL(x, 1, 0) * r;
    MATD_EL(m, 1, 1) = MATD_EL(x, 0, 0) * r;
    return m;
  }
  matd_plu_t* plu = matd_plu(x);
  if (plu == nullptr) return nullptr;
  matd_t* inv = nullptr;
  if (!plu->is_singular) {
    matd_t* ident = matd_identity(static_cast<int>(x->nrows));
    if (ident != nullptr) inv = matd_plu_solve(plu, ident);
    matd_destroy(ident);
  }
  matd_plu_destroy(plu);
  return inv;
}

}  // namespace tag
}  // namespace vxa
