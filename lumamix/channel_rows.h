// The channel mixer's pure part: the job record handed to the engine's RunRows,
// the row kernels that split 32-bit pixels into byte planes and put them back
// together, and the row workers built on them. Nothing here knows the host.
//
// Pixels are 4 bytes: byte 0 blue, byte 1 green, byte 2 red; byte 3 of a pixel
// the mixer writes is always kept as it was. Rows are used in storage order.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hostbind/records.h"
#include "pictures/job.h"

namespace lumamix {

using hostbind::Ref;

inline constexpr int32_t kPixelBytes = 4;

// The record RunRows receives: the engine's head (width: pixels per row; rows:
// picture rows), then the mixer's own fields.
struct ChannelJob {
  pictures::JobHead head;

  // Extraction: the source rows. Combination: the result rows.
  uint8_t* sourcePixels;
  uint8_t* destPixels;
  // Extraction: the 32-bit copy of the source's mask, or null. Four-channel
  // combination: the result's mask picture.
  uint8_t* maskPixels;
  int32_t sourcePad;  // row distance - width * 4
  int32_t destPad;
  int32_t maskPad;
  int32_t bytesPerPixel;  // always 4
  int32_t sourceRowBytes;
  int32_t destRowBytes;
  int32_t maskRowBytes;
  // Element storage of the channels' arrays (width * rows bytes each, element
  // y * width + x for pixel (x, y)); null when the channel is not involved.
  uint8_t* redArray;
  uint8_t* greenArray;
  uint8_t* blueArray;
  uint8_t* alphaArray;
  // Extraction: the grey channel pictures written (null when not requested).
  // Combination from pictures: the three input pictures read.
  uint8_t* redPicturePixels;
  uint8_t* greenPicturePixels;
  uint8_t* bluePicturePixels;
  // Each of those pictures' own row distance.
  int32_t redPictureRowBytes;
  int32_t greenPictureRowBytes;
  int32_t bluePictureRowBytes;
};
static_assert(sizeof(void*) != 4 || offsetof(ChannelJob, sourcePixels) == 20);
static_assert(sizeof(void*) != 4 || offsetof(ChannelJob, redArray) == 60);
static_assert(sizeof(void*) != 4 || offsetof(ChannelJob, redPicturePixels) == 76);

// --- row kernels: one row of width pixels, no allocation, any alignment -----
// Each runs the kernels of the process's instruction set level (row_kernels.h).

// lanes[k], when not null, receives byte k of each pixel (0 blue, 1 green,
// 2 red, 3 the fourth byte). With streaming, the lanes are written around the
// caches (same bytes), which pays off once the planes outgrow them; those
// stores are weakly ordered, so after its last streamed row a caller calls
// FinishStreamedRows before another thread may read the lanes.
void SplitRow(const uint8_t* pixels, int32_t width, uint8_t* const lanes[4],
              bool streaming = false);
// Makes this thread's streamed stores globally visible (one fence per band: a
// fence per row cost a tenth of a split's time).
void FinishStreamedRows();

// Pictures of at least this many pixels (2048 x 2048) have their planes split
// with streaming. Below it, picture and planes stay in the caches for whoever
// reads them next, and streamed stores, which the per-row count must wait for,
// made a split of 1024 x 1024 two and a half times slower.
inline constexpr int64_t kStreamingPixels = int64_t{1} << 22;

// Each destination pixel's bytes 0, 1 and 2 = byte lane of the source pixel:
// a grey pixel. Byte 3 of the destination is kept.
void GreyRow(const uint8_t* pixels, int32_t width, int32_t lane, uint8_t* destination);

// Destination pixel x: byte 0 = blue[x], byte 1 = green[x], byte 2 = red[x];
// byte 3 kept.
void MergeRow(const uint8_t* red, const uint8_t* green, const uint8_t* blue, int32_t width,
              uint8_t* destination);

// Destination pixel x: byte 2 = byte 2 of red's pixel x, byte 1 = byte 2 of
// green's, byte 0 = byte 2 of blue's; byte 3 kept.
void MergePictureRow(const uint8_t* red, const uint8_t* green, const uint8_t* blue, int32_t width,
                     uint8_t* destination);

// --- row workers (RowWorker; the argument is a pictures::RowRange whose job is
// a ChannelJob). Many run at once on disjoint bands: each reads the job and its
// inputs, writes only its own rows of the outputs and its own index range of
// the arrays, counts its rows in rowsDone and returns 0. -----------------------

// Colour arrays that are set from the source rows; alphaArray from byte 1 of
// the mask rows when maskPixels is set.
uint32_t PICTURES_THREAD_CALL ExtractChannelsWorker(void* range);
// Every channel picture that is set becomes grey in its channel.
uint32_t PICTURES_THREAD_CALL ExtractPicturesWorker(void* range);
// The result rows from the three colour arrays; with maskPixels set, the mask
// rows grey from alphaArray.
uint32_t PICTURES_THREAD_CALL CombineChannelsWorker(void* range);
// The result rows from byte 2 of the three input pictures' pixels.
uint32_t PICTURES_THREAD_CALL CombinePicturesWorker(void* range);

}  // namespace lumamix
