// The halving kernels of every level: halving_lanes.inc compiled once per
// instruction set, each in a namespace of its own, and the table of their
// groups.
#include "lumascale/halving_kernels.h"

#include <immintrin.h>

#include "lumascale/byte_moves.h"

namespace lumascale::detail {

namespace sse2 {
#define LANES_WIDTH 16
#define LANES_BYTE_SHUFFLE 0
#include "lumascale/halving_lanes.inc"
#undef LANES_BYTE_SHUFFLE
#undef LANES_WIDTH
}  // namespace sse2

PICTURES_BEGIN_TARGET(SSSE3)
namespace ssse3 {
#define LANES_WIDTH 16
#define LANES_BYTE_SHUFFLE 1
#include "lumascale/halving_lanes.inc"
#undef LANES_BYTE_SHUFFLE
#undef LANES_WIDTH
}  // namespace ssse3
PICTURES_END_TARGET

PICTURES_BEGIN_TARGET(AVX2)
namespace avx2 {
#define LANES_WIDTH 32
#define LANES_BYTE_SHUFFLE 1
#include "lumascale/halving_lanes.inc"
#undef LANES_BYTE_SHUFFLE
#undef LANES_WIDTH
}  // namespace avx2
PICTURES_END_TARGET

PICTURES_BEGIN_TARGET(AVX512)
namespace avx512 {
#define LANES_WIDTH 64
#define LANES_BYTE_SHUFFLE 1
#include "lumascale/halving_lanes.inc"
#undef LANES_BYTE_SHUFFLE
#undef LANES_WIDTH
}  // namespace avx512
PICTURES_END_TARGET

const pictures::KernelTable<HalvingKernels> kHalving(sse2::kGroup, ssse3::kGroup, avx2::kGroup,
                                                     avx512::kGroup);

}  // namespace lumascale::detail
