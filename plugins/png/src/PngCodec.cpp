#include "PngCodec.h"

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstring>

#include <vandrel/common/Exception.h>
#include <vandrel/support/Limits.h>

namespace Vandrel {
namespace Png {

namespace {

void copyText(char (&to)[256], const char* from) {
  std::size_t i = 0;
  for (; from != nullptr && from[i] != '\0' && i + 1 < sizeof to; ++i) to[i] = from[i];
  to[i] = '\0';
}

// Called by libpng; records the text and jumps back to the wrapper that made the call.
void onError(png_structp png, png_const_charp text) {
  copyText(static_cast<Messages*>(png_get_error_ptr(png))->error, text);
  png_longjmp(png, 1);
}

void onWarning(png_structp png, png_const_charp text) {
  try {
    static_cast<Messages*>(png_get_error_ptr(png))->log.add(text ? text : "");
  } catch (...) {
    // Out of memory for a warning's text: drop it rather than throw into libpng.
  }
}

// libpng takes some lengths from the file and allocates them before it reads the bytes (a text
// chunk's, for one, where a too-long length is only a warning). Larger blocks are refused: for
// ancillary chunks libpng then drops the chunk, elsewhere it fails with "out of memory".
png_voidp boundedMalloc(png_structp png, png_alloc_size_t size) {
  // While the handle is being made, libpng passes a handle without the pointer.
  const Messages* m = static_cast<const Messages*>(png_get_mem_ptr(png));
  return size <= (m ? m->allocationCeiling : kMaxAllocation) ? std::malloc(size) : nullptr;
}

void plainFree(png_structp, png_voidp p) { std::free(p); }

void onRead(png_structp png, png_bytep out, size_t n) {
  Input* in = static_cast<Input*>(png_get_io_ptr(png));
  if (in->read(out, n) != n) png_error(png, *in->failure() ? in->failure() : "the data ends early");
}

// The wrappers below are the only frames that call setjmp. They hold no object with a destructor,
// and nothing they change before the call into libpng is read after a jump back.

// The file's own header, before the transformations change what libpng reports.
struct FileFacts {
  png_uint_32 width;
  int colorType;
  int bitDepth;
  bool transparency;
};

bool guardedReadInfo(png_structp png, png_infop info, FileFacts* facts) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_info(png, info);
  facts->width = png_get_image_width(png, info);
  facts->colorType = png_get_color_type(png, info);
  facts->bitDepth = png_get_bit_depth(png, info);
  facts->transparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  return true;
}

bool guardedSetTransformations(png_structp png, png_infop info) {
  if (setjmp(png_jmpbuf(png))) return false;
  const png_byte type = png_get_color_type(png, info);
  const png_byte depth = png_get_bit_depth(png, info);
  if (type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (type == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  if (depth == 16) png_set_swap(png);  // to the host's order; the file's is big-endian
  if (png_get_interlace_type(png, info) != PNG_INTERLACE_NONE) png_set_interlace_handling(png);
  png_read_update_info(png, info);
  return true;
}

bool guardedReadRows(png_structp png, unsigned char* first, size_t pitch, png_uint_32 n) {
  if (setjmp(png_jmpbuf(png))) return false;
  for (png_uint_32 i = 0; i < n; ++i) png_read_row(png, first + i * pitch, nullptr);
  return true;
}

bool guardedReadImage(png_structp png, png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_image(png, rows);
  return true;
}

bool guardedWriteHeader(png_structp png, png_infop info, const Layout* layout) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_compression_level(png, layout->compression);
  png_set_IHDR(png, info, layout->width, layout->height, layout->bitDepth, layout->colorType, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (!layout->palette.empty())
    png_set_PLTE(png, info, layout->palette.data(), static_cast<int>(layout->palette.size()));
  if (!layout->alphas.empty())
    png_set_tRNS(png, info, layout->alphas.data(), static_cast<int>(layout->alphas.size()), nullptr);
  png_write_info(png, info);
  if (layout->bitDepth == 16) png_set_swap(png);
  return true;
}

bool guardedWriteRows(png_structp png, const unsigned char* first, size_t pitch, png_uint_32 n) {
  if (setjmp(png_jmpbuf(png))) return false;
  for (png_uint_32 i = 0; i < n; ++i) png_write_row(png, first + i * pitch);
  return true;
}

bool guardedWriteEnd(png_structp png, png_infop info) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_write_end(png, info);
  return true;
}

}  // namespace

const char* colorTypeName(int type) {
  switch (type) {
    case PNG_COLOR_TYPE_GRAY: return "gray";
    case PNG_COLOR_TYPE_GRAY_ALPHA: return "gray+alpha";
    case PNG_COLOR_TYPE_RGB: return "rgb";
    case PNG_COLOR_TYPE_RGB_ALPHA: return "rgba";
    case PNG_COLOR_TYPE_PALETTE: return "palette";
    default: return "unknown";
  }
}

std::size_t Input::read(void* dst, std::size_t n) noexcept {
  try {
    const std::size_t k = source->readAt(pos, dst, n);
    pos += k;
    return k;
  } catch (const Interrupt&) {
    thrown = std::current_exception();
    std::snprintf(error, sizeof error, "interrupted");
  } catch (const Exception& e) {
    std::snprintf(error, sizeof error, "%s", e.what() ? e.what() : "read failed");
  } catch (...) {
    thrown = std::current_exception();
    std::snprintf(error, sizeof error, "read failed");
  }
  return 0;
}

bool hasSignature(const unsigned char* bytes, std::size_t n) { return n >= 8 && png_sig_cmp(bytes, 0, 8) == 0; }

Reader::Reader(Input in, std::string n) : input(in), name(std::move(n)) {
  png =
      png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &messages, onError, onWarning, nullptr, boundedMalloc, plainFree);
  if (png != nullptr) info = png_create_info_struct(png);
  if (png == nullptr || info == nullptr) {
    png_destroy_read_struct(&png, &info, nullptr);
    throw OutOfMemoryException();
  }
  png_set_read_fn(png, &input, onRead);
  const uint64_t side = std::min<uint64_t>(Support::Limits::get().maxSide, PNG_UINT_31_MAX);
  png_set_user_limits(png, png_uint_32(side), png_uint_32(side));
  png_set_chunk_malloc_max(png, 8u << 20);
  // A checksum error in any chunk ends the read: dropping a damaged tRNS or PLTE and going on
  // would deliver other pixels than the file holds.
  png_set_crc_action(png, PNG_CRC_ERROR_QUIT, PNG_CRC_ERROR_QUIT);
}

Reader::~Reader() { png_destroy_read_struct(&png, &info, nullptr); }

void Reader::fail(const std::string& what) const {
  if (input.pending()) std::rethrow_exception(input.pending());
  const std::string text = messages.log.annotate(name + ": " + what + ": " + messages.error);
  throw IOException(text.c_str(), ReadError);
}

const Header& Reader::readHeader() {
  FileFacts facts{0, 0, 0, false};
  if (!guardedReadInfo(png, info, &facts)) fail("not a readable PNG file");
  // The rows as delivered, through the limits gate before libpng allocates for them.
  int channels = facts.colorType == PNG_COLOR_TYPE_PALETTE ? 3 : png_get_channels(png, info);
  if (facts.transparency) ++channels;
  const uint64_t rowBytes =
      Support::Limits::multiply(facts.width, uint64_t(channels) * (facts.bitDepth == 16 ? 2 : 1), name + ": PNG row");
  Support::Limits::check(rowBytes, Support::Limits::get().maxRowBytes, name + ": PNG row");
  // libpng's own row buffers work at up to 8 bytes per pixel.
  messages.allocationCeiling = std::max<uint64_t>(kMaxAllocation, uint64_t(facts.width) * 8 + (1u << 20));
  if (!guardedSetTransformations(png, info)) fail("not a readable PNG file");
  header.width = png_get_image_width(png, info);
  header.height = png_get_image_height(png, info);
  header.fileColorType = facts.colorType;
  header.fileBitDepth = facts.bitDepth;
  header.interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
  header.channels = png_get_channels(png, info);
  header.sampleBytes = png_get_bit_depth(png, info) == 16 ? 2 : 1;
  header.rowBytes = png_get_rowbytes(png, info);
  if (header.width == 0 || header.height == 0 || header.channels < 1 || header.channels > 4 ||
      header.rowBytes != std::size_t(header.width) * header.channels * header.sampleBytes)
    fail("unexpected layout");
  png_textp texts = nullptr;
  const int n = png_get_text(png, info, &texts, nullptr);
  for (int i = 0; i < n; ++i) {
    const std::size_t length = texts[i].text_length > 0 ? texts[i].text_length : texts[i].itxt_length;
    header.texts.emplace_back(texts[i].key ? texts[i].key : "",
                              std::string(texts[i].text ? texts[i].text : "", std::min(length, kMaxTextBytes)));
  }
  return header;
}

void Reader::readRows(unsigned char* first, std::size_t pitch, uint32_t n) {
  if (n > header.height - row) fail("rows past the end requested");
  if (!guardedReadRows(png, first, pitch, n)) fail("damaged image data near row " + std::to_string(row));
  row += n;
}

void Reader::readImage(unsigned char* first, std::size_t pitch, uint32_t firstRow, uint32_t count) {
  // Rows outside the kept ones all go to one scratch row: libpng combines each pass into the row
  // it is given, so only the kept rows need memory of their own.
  std::vector<unsigned char> scratch(count < header.height ? header.rowBytes : 0);
  std::vector<png_bytep> rows(header.height);
  for (uint32_t y = 0; y < header.height; ++y)
    rows[y] = y >= firstRow && y - firstRow < count ? first + (y - firstRow) * pitch : scratch.data();
  if (!guardedReadImage(png, rows.data())) fail("damaged image data");
  row = header.height;
}

Writer::Writer(std::FILE* out, std::string n) : name(std::move(n)) {
  png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &messages, onError, onWarning);
  if (png != nullptr) info = png_create_info_struct(png);
  if (png == nullptr || info == nullptr) {
    png_destroy_write_struct(&png, &info);
    throw OutOfMemoryException();
  }
  png_init_io(png, out);
}

Writer::~Writer() { png_destroy_write_struct(&png, &info); }

void Writer::fail(const std::string& what) const {
  const std::string text = messages.log.annotate(name + ": " + what + ": " + messages.error);
  throw IOException(text.c_str(), WriteError);
}

void Writer::writeHeader(const Layout& layout) {
  if (!guardedWriteHeader(png, info, &layout)) fail("cannot write the PNG header");
}

void Writer::writeRows(const unsigned char* first, std::size_t pitch, uint32_t n) {
  if (!guardedWriteRows(png, first, pitch, n)) fail("cannot write PNG rows");
}

void Writer::finish() {
  if (!guardedWriteEnd(png, info)) fail("cannot end the PNG file");
}

}  // namespace Png
}  // namespace Vandrel
