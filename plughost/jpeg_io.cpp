// JPEG through libjpeg-turbo: decoded straight to blue-green-red-alpha rows
// (grey and colour files; CMYK is refused), encoded from them with a quality of
// 1 to 100. A damaged or truncated file is an error, not a picture patched with
// grey. libjpeg reports errors by longjmp, as in png_io.cpp.
#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>
// After jpeglib.h: ERREXIT and WARNMS.
#include <jerror.h>

#include "plughost/formats.h"

namespace plughost {
namespace {

// A progressive or multi-scan file is decoded through libjpeg's whole-picture
// buffer of DCT coefficients (128 bytes per 8 x 8 block: 6 bytes a pixel for
// 4:4:4, 3 for 4:2:0), held together with the picture (4 bytes a pixel). The
// buffer may take at most as much as the largest picture: 4:2:0 and 4:2:2 files
// reach the pixel limit, 4:4:4 files some 178 million pixels, and no JPEG decode
// holds much more than twice the largest picture.
constexpr int64_t kMaxCoefficientBytes = kMaxPixels * 4;
// Each scan of a progressive file is a pass over its component's blocks and can
// take a few bytes of the file: 100 scans over a grey 16384 x 16384 picture take
// some 5 s more than the 10 that encoders write.
constexpr int kMaxScans = 100;

struct ErrorManager {
  jpeg_error_mgr base;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX] = "malformed JPEG data";
};

extern "C" void JpegErrorExit(j_common_ptr cinfo) {
  auto* errors = reinterpret_cast<ErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, errors->message);
  std::longjmp(errors->jump, 1);
}

// Warnings (level -1) are damaged data: stop, as for an error.
extern "C" void JpegMessage(j_common_ptr cinfo, int level) {
  if (level < 0) JpegErrorExit(cinfo);
}

// Reads from a stdio stream whose first bytes were read already (the caller's
// head), forward only; the end of the stream is a warning, so an error here.
struct Source {
  jpeg_source_mgr base;
  std::FILE* file;
  JOCTET buffer[64 * 1024];
};

extern "C" void SourceInit(j_decompress_ptr) {}
extern "C" void SourceTerm(j_decompress_ptr) {}

extern "C" boolean SourceFill(j_decompress_ptr cinfo) {
  auto* source = reinterpret_cast<Source*>(cinfo->src);
  size_t got = std::fread(source->buffer, 1, sizeof source->buffer, source->file);
  if (got == 0) {
    if (std::ferror(source->file)) ERREXIT(cinfo, JERR_FILE_READ);
    WARNMS(cinfo, JWRN_JPEG_EOF);
    source->buffer[0] = 0xFF;
    source->buffer[1] = JPEG_EOI;
    got = 2;
  }
  source->base.next_input_byte = source->buffer;
  source->base.bytes_in_buffer = got;
  return TRUE;
}

extern "C" void SourceSkip(j_decompress_ptr cinfo, long count) {
  jpeg_source_mgr* source = cinfo->src;
  if (count <= 0) return;
  while (static_cast<size_t>(count) > source->bytes_in_buffer) {
    count -= static_cast<long>(source->bytes_in_buffer);
    SourceFill(cinfo);
  }
  source->next_input_byte += count;
  source->bytes_in_buffer -= static_cast<size_t>(count);
}

// Called by libjpeg after every scan header (and row) it reads.
extern "C" void LimitScans(j_common_ptr cinfo) {
  if (reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number <= kMaxScans) return;
  auto* errors = reinterpret_cast<ErrorManager*>(cinfo->err);
  std::snprintf(errors->message, sizeof errors->message,
                "JPEG files of more than %d scans are not supported", kMaxScans);
  std::longjmp(errors->jump, 1);
}

// The fewest bits the first scan's coded data can take, which the file must hold:
// Huffman coding spends at least one bit on each block's DC coefficient and (in a
// sequential scan) one on its first AC symbol. Arithmetic coding has no such floor:
// its decoder supplies zeros once the data ends, so a file of headers alone is a
// valid picture of any size.
int64_t LeastScanBits(const jpeg_decompress_struct& cinfo) {
  if (cinfo.arith_code) return 0;
  int64_t blocks = 0;
  for (int i = 0; i < cinfo.comps_in_scan; ++i)
    blocks +=
        int64_t{cinfo.cur_comp_info[i]->width_in_blocks} * cinfo.cur_comp_info[i]->height_in_blocks;
  return blocks * (cinfo.progressive_mode ? 1 : 2);
}

// The whole-picture coefficient buffer of a progressive or multi-scan file, in
// bytes (each component padded to whole MCUs); 0 for a single scan.
int64_t CoefficientBytes(const jpeg_decompress_struct& cinfo) {
  if (!cinfo.progressive_mode && cinfo.comps_in_scan == cinfo.num_components) return 0;
  int64_t bytes = 0;
  for (int c = 0; c < cinfo.num_components; ++c) {
    const jpeg_component_info& comp = cinfo.comp_info[c];
    const int64_t across = (comp.width_in_blocks + comp.h_samp_factor - 1) / comp.h_samp_factor;
    const int64_t down = (comp.height_in_blocks + comp.v_samp_factor - 1) / comp.v_samp_factor;
    bytes += across * comp.h_samp_factor * down * comp.v_samp_factor * DCTSIZE2 *
             static_cast<int64_t>(sizeof(JCOEF));
  }
  return bytes;
}

// The markers that say how to show the picture, read by their own processors so
// that each is bounded: the first EXIF APP1 segment (at most 65527 bytes by the
// segment's size) and the APP2 segments of an ICC profile, joined in their order
// when all are there and together within kMaxIccBytes. Every other byte of them is
// skipped unread.
struct MarkerReader {
  ImageMetadata* metadata;
  std::vector<std::vector<uint8_t>> iccChunks;  // by sequence number - 1
  size_t iccBytes = 0;
  bool iccBroken = false;
};

int NextByte(j_decompress_ptr cinfo) {
  jpeg_source_mgr* source = cinfo->src;
  if (source->bytes_in_buffer == 0) (*source->fill_input_buffer)(cinfo);
  --source->bytes_in_buffer;
  return *source->next_input_byte++;
}

extern "C" boolean ReadMetadataMarker(j_decompress_ptr cinfo) {
  auto& reader = *static_cast<MarkerReader*>(cinfo->client_data);
  int length = NextByte(cinfo) << 8;
  length = (length | NextByte(cinfo)) - 2;
  if (length < 0) ERREXIT(cinfo, JERR_BAD_LENGTH);
  uint8_t id[14] = {};
  const int idBytes = std::min(length, 14);
  for (int i = 0; i < idBytes; ++i) id[i] = static_cast<uint8_t>(NextByte(cinfo));
  int rest = length - idBytes;
  std::vector<uint8_t>* into = nullptr;
  if (cinfo->unread_marker == JPEG_APP0 + 1 && idBytes >= 6 &&
      std::memcmp(id, "Exif\0\0", 6) == 0 && reader.metadata->exif.empty()) {
    into = &reader.metadata->exif;
    into->assign(id + 6, id + idBytes);
  } else if (cinfo->unread_marker == JPEG_APP0 + 2 && idBytes == 14 &&
             std::memcmp(id, "ICC_PROFILE\0", 12) == 0 && !reader.iccBroken) {
    const int sequence = id[12], count = id[13];
    if (sequence < 1 || sequence > count || reader.iccBytes + rest > kMaxIccBytes ||
        (!reader.iccChunks.empty() && reader.iccChunks.size() != static_cast<size_t>(count))) {
      reader.iccBroken = true;
    } else {
      reader.iccChunks.resize(static_cast<size_t>(count));
      if (reader.iccChunks[sequence - 1].empty()) {
        into = &reader.iccChunks[sequence - 1];
        reader.iccBytes += rest;
      }
    }
  }
  if (into != nullptr) {
    for (; rest > 0; --rest) into->push_back(static_cast<uint8_t>(NextByte(cinfo)));
  } else if (rest > 0) {
    (*cinfo->src->skip_input_data)(cinfo, rest);
  }
  return TRUE;
}

// The profile, when every one of its segments came and none was empty.
std::vector<uint8_t> JoinProfile(const MarkerReader& reader) {
  std::vector<uint8_t> profile;
  if (reader.iccBroken) return profile;
  for (const std::vector<uint8_t>& chunk : reader.iccChunks) {
    if (chunk.empty()) return {};
    profile.insert(profile.end(), chunk.begin(), chunk.end());
  }
  return profile;
}

struct DecompressGuard {
  jpeg_decompress_struct cinfo;
  volatile bool created = false;
  ~DecompressGuard() {
    if (created) jpeg_destroy_decompress(&cinfo);
  }
};

struct CompressGuard {
  jpeg_compress_struct cinfo;
  volatile bool created = false;
  ~CompressGuard() {
    if (created) jpeg_destroy_compress(&cinfo);
  }
};

}  // namespace

void ReadJpeg(const ReadSource& source, PixelSink& sink, const Progress& progress) {
  const std::string& name = source.name;
  ErrorManager errors;
  Source input;
  jpeg_progress_mgr scans = {};
  DecompressGuard guard;
  jpeg_decompress_struct& cinfo = guard.cinfo;
  cinfo.err = jpeg_std_error(&errors.base);
  errors.base.error_exit = JpegErrorExit;
  errors.base.emit_message = JpegMessage;
  ImageMetadata ignored;
  MarkerReader markers{source.metadata != nullptr ? source.metadata : &ignored, {}};
  if (setjmp(errors.jump)) throw CommandError(name + ": " + errors.message);
  jpeg_create_decompress(&cinfo);
  guard.created = true;
  if (source.metadata != nullptr) {
    cinfo.client_data = &markers;
    jpeg_set_marker_processor(&cinfo, JPEG_APP0 + 1, ReadMetadataMarker);
    jpeg_set_marker_processor(&cinfo, JPEG_APP0 + 2, ReadMetadataMarker);
  }
  input.file = source.file;
  std::memcpy(input.buffer, source.head, source.headBytes);
  input.base.next_input_byte = input.buffer;
  input.base.bytes_in_buffer = source.headBytes;
  input.base.init_source = SourceInit;
  input.base.fill_input_buffer = SourceFill;
  input.base.skip_input_data = SourceSkip;
  input.base.resync_to_restart = jpeg_resync_to_restart;
  input.base.term_source = SourceTerm;
  cinfo.src = &input.base;
  scans.progress_monitor = LimitScans;
  cinfo.progress = &scans;
  jpeg_read_header(&cinfo, TRUE);
  CheckPictureSize(cinfo.image_width, cinfo.image_height, name, source.maxPixels);
  if (source.size >= 0 && LeastScanBits(cinfo) > source.size * 8)
    throw CommandError(name + ": the file is too short for the picture its header declares");
  if (cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK)
    throw CommandError(name + ": CMYK JPEG files are not supported");
  if (source.metadata != nullptr) {
    source.metadata->grey = cinfo.jpeg_color_space == JCS_GRAYSCALE;
    source.metadata->icc = JoinProfile(markers);
  }
  if (CoefficientBytes(cinfo) > kMaxCoefficientBytes)
    throw CommandError(name + ": decoding this progressive JPEG file would take " +
                       std::to_string(CoefficientBytes(cinfo) >> 20) +
                       " MiB beside the picture, more than plughost allows (" +
                       std::to_string(kMaxCoefficientBytes >> 20) + " MiB)");
  // The same bound for libjpeg itself, with room for its smaller buffers.
  cinfo.mem->max_memory_to_use =
      static_cast<long>(std::min<int64_t>(kMaxCoefficientBytes + (int64_t{64} << 20), LONG_MAX));
  cinfo.out_color_space = JCS_EXT_BGRA;  // the fourth byte is 255
  cinfo.dct_method = JDCT_ISLOW;
  jpeg_start_decompress(&cinfo);
  const int32_t width = static_cast<int32_t>(cinfo.output_width);
  const int32_t height = static_cast<int32_t>(cinfo.output_height);
  sink.RowsInOrder(false);  // jpeg_read_scanlines gives each row once, top-down
  sink.Start(width, height);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = sink.Row(static_cast<int32_t>(cinfo.output_scanline));
    jpeg_read_scanlines(&cinfo, &row, 1);
    if (progress) progress(cinfo.output_scanline, height);
  }
  jpeg_finish_decompress(&cinfo);
  sink.Finish(false);
}

namespace {

// Each call into libjpeg sets its own setjmp first, and nothing between that and
// the call needs a destructor.
class JpegWriter : public RowWriter {
 public:
  JpegWriter(OutputFile& out, int32_t width, int32_t height, const WriteOptions& options,
             const Progress& progress)
      : path_(out.Path()),
        width_(width),
        height_(height),
        grey_(options.grey),
        progress_(progress) {
    jpeg_compress_struct& cinfo = guard_.cinfo;
    cinfo.err = jpeg_std_error(&errors_.base);
    errors_.base.error_exit = JpegErrorExit;
    greyRow_.resize(grey_ ? static_cast<size_t>(width) : 0);
    std::vector<JOCTET> exif;
    if (options.metadata != nullptr && !options.metadata->exif.empty() &&
        options.metadata->exif.size() <= kMaxExifBytes) {
      exif.assign({'E', 'x', 'i', 'f', 0, 0});
      exif.insert(exif.end(), options.metadata->exif.begin(), options.metadata->exif.end());
    }
    if (setjmp(errors_.jump)) Fail();
    jpeg_create_compress(&cinfo);
    guard_.created = true;
    jpeg_stdio_dest(&cinfo, out.Stream());
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = grey_ ? 1 : 4;
    cinfo.in_color_space = grey_ ? JCS_GRAYSCALE : JCS_EXT_BGRX;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, options.quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    if (!exif.empty())
      jpeg_write_marker(&cinfo, JPEG_APP0 + 1, exif.data(), static_cast<unsigned>(exif.size()));
    if (options.metadata != nullptr && !options.metadata->icc.empty())
      jpeg_write_icc_profile(&cinfo, options.metadata->icc.data(),
                             static_cast<unsigned>(options.metadata->icc.size()));
  }
  void Row(const uint8_t* bgra) override {
    // libjpeg does not write through the row pointer it is given.
    row_ = const_cast<JSAMPROW>(bgra);
    if (grey_) {
      for (int32_t x = 0; x < width_; ++x) greyRow_[static_cast<size_t>(x)] = bgra[4 * x + 1];
      row_ = greyRow_.data();
    }
    WriteRow();
    if (progress_) progress_(guard_.cinfo.next_scanline, height_);
  }
  void Finish() override {
    if (setjmp(errors_.jump)) Fail();
    jpeg_finish_compress(&guard_.cinfo);
  }

 private:
  [[noreturn]] void Fail() { throw CommandError(path_ + ": " + errors_.message); }
  void WriteRow() {
    if (setjmp(errors_.jump)) Fail();
    jpeg_write_scanlines(&guard_.cinfo, &row_, 1);
  }

  std::string path_;
  int32_t width_, height_;
  bool grey_;
  Progress progress_;
  ErrorManager errors_;
  CompressGuard guard_;
  std::vector<JSAMPLE> greyRow_;
  JSAMPROW row_ = nullptr;  // the row being written
};

}  // namespace

// JPEG has no alpha: a picture's alpha is dropped.
std::unique_ptr<RowWriter> StartJpeg(OutputFile& out, int32_t width, int32_t height, bool,
                                     const WriteOptions& options, const Progress& progress) {
  return std::make_unique<JpegWriter>(out, width, height, options, progress);
}

}  // namespace plughost
