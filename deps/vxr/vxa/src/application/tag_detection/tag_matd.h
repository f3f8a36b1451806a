#pragma once

// Small dense matrices of doubles for homographies, with a PLU inverse, and
// the process-wide pool that serves 3 x 3 matrices while a tag detector
// exists.

#include <cstdint>

namespace vxa {
namespace tag {

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
#endif
struct matd_t {
  uint32_t nrows;
  uint32_t ncols;
  double data[];
};
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

#define MATD_EL(m, row, col) (m)->data[(row) * (m)->ncols + (col)]

struct matd_plu_t {
  int32_t is_singular;
  uint32_t* pivots;
  int32_t pivot_sign;
  matd_t* lu;
};

// One pool for the process, unlocked; counted, so a second create while it
// is active keeps it until the last destroy.
void mat3x3d_mempool_create();
void mat3x3d_mempool_destory();
// Blocks of 256 slots the pool holds (0 when inactive).
uint64_t mat3x3d_mempool_blocks();

matd_t* matd_create(int rows, int cols);
matd_t* matd_create_data(int rows, int cols, const double* values);
matd_t* matd_copy(const matd_t* m);
void matd_destroy(matd_t* m);
matd_t* matd_multiply(const matd_t* a, const matd_t* b);
// Null when the matrix is singular.
matd_t* matd_inverse(const matd_t* x);
matd_plu_t* matd_plu(const matd_t* a);
matd_t* matd_plu_solve(const matd_plu_t* plu, const matd_t* b);
void matd_plu_destroy(matd_plu_t* plu);
matd_t* matd_identity(int dim);

inline bool matd_is_scalar(const matd_t* m) { return m->nrows <= 1 && m->ncols <= 1; }

}  // namespace tag
}  // namespace vxa
