// The row kernels of every level: row_lanes.inc compiled once per instruction
// set, each in a namespace of its own, and the table of their groups.
#include "lumamix/row_kernels.h"

#include <immintrin.h>

#include <cstddef>

#include "lumamix/channel_rows.h"

#if !defined(__clang__)
// GCC 12 reports the intrinsics' own undefined start values as uninitialised.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif

namespace lumamix::detail {

namespace sse2 {
#define LANES_WIDTH 16
#include "lumamix/row_lanes.inc"
#undef LANES_WIDTH
}  // namespace sse2

PICTURES_BEGIN_TARGET(AVX2)
namespace avx2 {
#define LANES_WIDTH 32
#include "lumamix/row_lanes.inc"
#undef LANES_WIDTH
}  // namespace avx2
PICTURES_END_TARGET

PICTURES_BEGIN_TARGET(AVX512)
namespace avx512 {
#define LANES_WIDTH 64
#include "lumamix/row_lanes.inc"
#undef LANES_WIDTH
}  // namespace avx512
PICTURES_END_TARGET

namespace {

constexpr RowKernels kSse2 = {sse2::SplitRow, sse2::GreyRow, sse2::MergeRow, sse2::MergePictureRow};
// SSSE3 adds nothing these kernels use; AVX2 has no grey or picture merge of
// its own.
constexpr RowKernels kAvx2 = {avx2::SplitRow, sse2::GreyRow, avx2::MergeRow, sse2::MergePictureRow};
constexpr RowKernels kAvx512 = {avx512::SplitRow, avx512::GreyRow, avx512::MergeRow,
                                avx512::MergePictureRow};

}  // namespace

const pictures::KernelTable<RowKernels> kRowKernels(kSse2, kSse2, kAvx2, kAvx512);

}  // namespace lumamix::detail
