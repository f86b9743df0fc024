/*
 * Turns a JPEG stream into rows of samples and rows into a stream through libjpeg, reporting
 * failures as exceptions. The calls that parse, decode or encode go through guarded functions,
 * which set the jump target and return a failure value; Reader and Writer then call fail(), which
 * throws. The target is set afresh in each guarded call, because a jump is valid only while the
 * function that called setjmp is still running. A Reader takes readHeader(), start(), perhaps
 * crop(), then rows from the top; a Writer takes start(), its rows and finish().
 */
#include "JpegCodec.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include <jerror.h>

#include <vandrel/common/Exception.h>
#include <vandrel/support/Limits.h>

namespace Vandrel {
namespace Jpeg {

namespace {

// Warnings that mean the image data is damaged: the pixels would be partly invented, so the
// decode stops. Others (extra bytes between markers, an unknown JFIF revision) are harmless.
bool meansDamage(int code) {
  switch (code) {
    case JWRN_ARITH_BAD_CODE:
    case JWRN_BOGUS_PROGRESSION:
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_JPEG_EOF:
    case JWRN_MUST_RESYNC:
    case JWRN_NOT_SEQUENTIAL: return true;
    default: return false;
  }
}

// Copies at most JMSG_LENGTH_MAX - 1 characters and then ends the text, so a longer message is cut
// to fit the fixed buffer in Errors.
void copyText(char* to, const char* from) {
  std::size_t i = 0;
  for (; from[i] != '\0' && i + 1 < JMSG_LENGTH_MAX; ++i) to[i] = from[i];
  to[i] = '\0';
}

// Called by libjpeg; record the text and jump back to the wrapper that made the call.
void onErrorExit(j_common_ptr c) {
  Errors* e = reinterpret_cast<Errors*>(c->err);
  (*c->err->format_message)(c, e->error);
  std::longjmp(e->jump, 1);
}

void onEmitMessage(j_common_ptr c, int level) {
  if (level >= 0) return;  // trace messages
  Errors* e = reinterpret_cast<Errors*>(c->err);
  ++c->err->num_warnings;
  if (meansDamage(c->err->msg_code)) {
    (*c->err->format_message)(c, e->error);
    std::longjmp(e->jump, 1);
  }
  char text[JMSG_LENGTH_MAX];
  (*c->err->format_message)(c, text);
  try {
    e->log->add(text);
  } catch (...) {
    // Out of memory for a warning's text: drop it rather than throw into libjpeg.
  }
}

void onOutputMessage(j_common_ptr) {}  // nothing is ever printed

void onProgress(j_common_ptr c) {
  // Scans are counted from 1, so scan 1000 still passes and scan 1001 ends the call. The
  // is_decompressor test comes first because the cast is valid only for a decompressor.
  if (!c->is_decompressor || reinterpret_cast<j_decompress_ptr>(c)->input_scan_number <= kMaxScans) return;
  Errors* e = reinterpret_cast<Errors*>(c->err);
  copyText(e->error, "too many scans");
  std::longjmp(e->jump, 1);
}

void setUp(Errors& e, Support::ErrorLog& log) {
  jpeg_std_error(&e.manager);
  e.manager.error_exit = onErrorExit;
  e.manager.emit_message = onEmitMessage;
  e.manager.output_message = onOutputMessage;
  e.error[0] = '\0';
  e.log = &log;
}

// The wrappers below are the only frames that call setjmp. They hold no object with a destructor,
// and nothing they change before the call into libjpeg is read after a jump back.

void startInput(j_decompress_ptr) {}

void termInput(j_decompress_ptr) {}

// Refills the buffer from the byte source. A read failure ends the call as an error does (nothing
// with a destructor is alive in this frame when it jumps); the end of the bytes is a fake end of
// image with the warning that means a truncated file.
boolean fillInput(j_decompress_ptr c) {
  ByteInput* in = reinterpret_cast<ByteInput*>(c->src);
  std::size_t got = 0;
  bool failed = false;
  try {
    got = in->bytes->readAt(in->next, in->buffer, sizeof in->buffer);
  } catch (const Interrupt&) {
    in->pending = std::current_exception();
    copyText(in->errors->error, "interrupted");
    failed = true;
  } catch (const Exception& e) {
    copyText(in->errors->error, e.what() ? e.what() : "read failed");
    failed = true;
  } catch (...) {
    in->pending = std::current_exception();
    copyText(in->errors->error, "read failed");
    failed = true;
  }
  // Jumps only after the handlers have ended: a jump from inside a catch block would skip the
  // release of the caught exception.
  if (failed) std::longjmp(in->errors->jump, 1);
  in->next += got;
  if (got == 0) {
    // JWRN_JPEG_EOF is one of the codes in meansDamage, so onEmitMessage jumps out of the call
    // here and a truncated file ends in fail().
    WARNMS(c, JWRN_JPEG_EOF);
    in->buffer[0] = 0xFF;
    in->buffer[1] = JPEG_EOI;
    got = 2;
  }
  in->manager.next_input_byte = in->buffer;
  in->manager.bytes_in_buffer = got;
  return TRUE;
}

void skipInput(j_decompress_ptr c, long n) {
  if (n <= 0) return;
  ByteInput* in = reinterpret_cast<ByteInput*>(c->src);
  const std::size_t skip = static_cast<std::size_t>(n);
  if (skip <= in->manager.bytes_in_buffer) {
    in->manager.next_input_byte += skip;
    in->manager.bytes_in_buffer -= skip;
    return;
  }
  // Moves on without reading: with 100 bytes left and n = 250, next grows by 150 and the buffer is
  // marked empty, so the next fillInput reads from the new place.
  in->next += skip - in->manager.bytes_in_buffer;
  in->manager.bytes_in_buffer = 0;
}

bool guardedCreate(j_decompress_ptr c, Errors* e, ByteInput* in) {
  if (setjmp(e->jump)) return false;
  // This call clears the structure except for its error manager and client data, so src here, and
  // progress in the Reader constructor, can be set only after it.
  jpeg_create_decompress(c);
  in->manager.init_source = startInput;
  in->manager.fill_input_buffer = fillInput;
  in->manager.skip_input_data = skipInput;
  in->manager.resync_to_restart = jpeg_resync_to_restart;
  in->manager.term_source = termInput;
  in->manager.bytes_in_buffer = 0;
  in->manager.next_input_byte = nullptr;
  c->src = &in->manager;
  return true;
}

bool guardedReadHeader(j_decompress_ptr c, Errors* e) {
  if (setjmp(e->jump)) return false;
  return jpeg_read_header(c, TRUE) == JPEG_HEADER_OK;
}

bool guardedStart(j_decompress_ptr c, Errors* e) {
  if (setjmp(e->jump)) return false;
  // For a file of several scans libjpeg reads the whole input in this call, so damage late in the
  // file and the scan limit of onProgress show up here, before any row is asked for.
  return jpeg_start_decompress(c) == TRUE;
}

bool guardedCrop(j_decompress_ptr c, Errors* e, JDIMENSION* x, JDIMENSION* width) {
  if (setjmp(e->jump)) return false;
  jpeg_crop_scanline(c, x, width);
  return true;
}

long guardedRead(j_decompress_ptr c, Errors* e, JSAMPARRAY rows, JDIMENSION n) {
  if (setjmp(e->jump)) return -1;
  return static_cast<long>(jpeg_read_scanlines(c, rows, n));
}

long guardedSkip(j_decompress_ptr c, Errors* e, JDIMENSION n) {
  if (setjmp(e->jump)) return -1;
  return static_cast<long>(jpeg_skip_scanlines(c, n));
}

bool guardedCreateCompress(j_compress_ptr c, Errors* e, std::FILE* out) {
  if (setjmp(e->jump)) return false;
  jpeg_create_compress(c);
  jpeg_stdio_dest(c, out);
  return true;
}

bool guardedStartCompress(j_compress_ptr c, Errors* e, int quality, bool progressive, bool subsample, long memory) {
  if (setjmp(e->jump)) return false;
  // The order counts: the defaults come from the colour space and component count set by
  // Writer::start(), and they would overwrite a quality, sampling or scan script set earlier. The
  // memory limit must be in place before jpeg_start_compress, which allocates the working arrays.
  jpeg_set_defaults(c);
  jpeg_set_quality(c, quality, TRUE);
  if (!subsample)
    for (int i = 0; i < c->num_components; ++i) c->comp_info[i].h_samp_factor = c->comp_info[i].v_samp_factor = 1;
  if (progressive) jpeg_simple_progression(c);
  c->mem->max_memory_to_use = memory;
  jpeg_start_compress(c, TRUE);
  return true;
}

bool guardedWrite(j_compress_ptr c, Errors* e, JSAMPARRAY rows, JDIMENSION n) {
  if (setjmp(e->jump)) return false;
  JDIMENSION done = 0;
  while (done < n) {
    // libjpeg may take fewer rows than offered, so the rest is offered again; a call that takes
    // none counts as a failure, or the loop would never end.
    const JDIMENSION k = jpeg_write_scanlines(c, rows + done, n - done);
    if (k == 0) return false;
    done += k;
  }
  return true;
}

bool guardedFinishCompress(j_compress_ptr c, Errors* e) {
  if (setjmp(e->jump)) return false;
  jpeg_finish_compress(c);
  return true;
}

// What libjpeg may allocate for one image: the limits gate's memory of one decode.
long memoryLimit() { return long(std::min<uint64_t>(Support::Limits::get().maxDecodeBytes, uint64_t(LONG_MAX))); }

}  // namespace

Reader::Reader(Support::ByteSource& bytes, std::string n) : name(std::move(n)) {
  setUp(errors, log);
  // Zeroed so that jpeg_destroy_decompress finds no memory manager to release if creation fails
  // early. The explicit destroy below is needed because a constructor that throws does not run its
  // own destructor.
  std::memset(&info, 0, sizeof info);
  info.err = &errors.manager;
  input.bytes = &bytes;
  input.errors = &errors;
  if (!guardedCreate(&info, &errors, &input)) {
    jpeg_destroy_decompress(&info);
    fail("cannot start reading");
  }
  progress.progress_monitor = onProgress;
  info.progress = &progress;
}

Reader::~Reader() { jpeg_destroy_decompress(&info); }

void Reader::fail(const std::string& what) const {
  // An exception kept by fillInput goes out unchanged, so an interrupt does not turn into an
  // IOException.
  if (input.pending) std::rethrow_exception(input.pending);
  std::string text = name + ": " + what;
  if (errors.error[0] != '\0') text += std::string(": ") + errors.error;
  throw IOException(log.annotate(text).c_str(), ReadError);
}

const Header& Reader::readHeader() {
  if (!guardedReadHeader(&info, &errors)) fail("not a readable JPEG file");
  header.width = int(info.image_width);
  header.height = int(info.image_height);
  header.progressive = info.progressive_mode != 0;
  // The output colour space has to be chosen between reading the header and starting. YCCK goes to
  // CMYK because libjpeg has no conversion from it to RGB.
  switch (info.jpeg_color_space) {
    case JCS_GRAYSCALE: info.out_color_space = JCS_GRAYSCALE, header.components = 1, header.colorName = "gray"; break;
    case JCS_YCbCr: info.out_color_space = JCS_RGB, header.components = 3, header.colorName = "ycbcr"; break;
    case JCS_RGB: info.out_color_space = JCS_RGB, header.components = 3, header.colorName = "rgb"; break;
    case JCS_CMYK: info.out_color_space = JCS_CMYK, header.components = 4, header.colorName = "cmyk"; break;
    case JCS_YCCK: info.out_color_space = JCS_CMYK, header.components = 4, header.colorName = "ycck"; break;
    default: fail("colour space not supported");
  }
  header.adobeCmyk = header.components == 4 && info.saw_Adobe_marker;
  return header;
}

void Reader::start(int level, int& width, int& height) {
  info.scale_num = 1;
  // Levels 0 to 3 give denominators 1, 2, 4 and 8; a level outside is clamped, so 5 is decoded as
  // 3.
  info.scale_denom = 1u << std::clamp(level, 0, 3);
  info.mem->max_memory_to_use = memoryLimit();
  if (jpeg_has_multiple_scans(&info)) {
    // Every coefficient of the image stays in memory until the last scan: refuse early and clearly.
    uint64_t blocks = 0;
    // Each block holds 64 coefficients of 2 bytes: a 4000 by 3000 image with three full-resolution
    // components has 500 x 375 x 3 = 562500 blocks and needs 72000000 bytes.
    for (int i = 0; i < info.num_components; ++i)
      blocks += uint64_t(info.comp_info[i].width_in_blocks) * info.comp_info[i].height_in_blocks;
    Support::Limits::check(blocks * DCTSIZE2 * sizeof(JCOEF), Support::Limits::get().maxDecodeBytes,
                           name + ": coefficients of a multi-scan JPEG image");
  }
  if (!guardedStart(&info, &errors)) fail("cannot decode");
  width = int(info.output_width);
  height = int(info.output_height);
  columns = width;
}

// Call after start() and before the first row, with x0 not above x1 and inside the image;
// JpegDecoder checks both. With 1000 columns, x0 = 100 and x1 = 199, it asks for 100 columns from
// 100; where blocks are 16 wide, the decoder moves the start to 96 and gives 104. Rows then begin
// at firstColumn, not at x0.
void Reader::crop(int x0, int x1, int& firstColumn, int& count) {
  firstColumn = 0;
  count = columns;
  if (x0 <= 0 && x1 >= columns - 1) return;
  JDIMENSION x = JDIMENSION(std::max(x0, 0));
  JDIMENSION width = JDIMENSION(std::min(x1, columns - 1) - int(x) + 1);
  if (!guardedCrop(&info, &errors, &x, &width)) fail("cannot crop");
  firstColumn = int(x);
  count = columns = int(width);
}

void Reader::readRows(unsigned char* first, std::size_t pitch, int n) {
  // The row pointers live here and not in guardedRead, since a jump out of that function would
  // skip the vector's destructor.
  std::vector<JSAMPROW> rows(std::size_t(std::max(n, 0)));
  for (int i = 0; i < n; ++i) rows[std::size_t(i)] = first + std::size_t(i) * pitch;
  for (int done = 0; done < n;) {
    const long k = guardedRead(&info, &errors, rows.data() + done, JDIMENSION(n - done));
    if (k <= 0) fail("damaged image data near row " + std::to_string(info.output_scanline));
    done += int(k);
  }
  // Turns Adobe's stored 255 into 0, no ink. Only columns x 4 bytes of each row are touched, with
  // columns as crop() left it, so bytes between the row's end and the pitch stay as they were.
  if (header.adobeCmyk)
    for (int i = 0; i < n; ++i)
      for (unsigned char *p = rows[std::size_t(i)], *end = p + std::size_t(columns) * 4; p < end; ++p) *p = ~*p;
}

void Reader::skipRows(int n) {
  for (int done = 0; done < n;) {
    const long k = guardedSkip(&info, &errors, JDIMENSION(n - done));
    if (k <= 0) fail("damaged image data near row " + std::to_string(info.output_scanline));
    done += int(k);
  }
}

Writer::Writer(std::FILE* out, std::string n) : name(std::move(n)) {
  setUp(errors, log);
  std::memset(&info, 0, sizeof info);
  info.err = &errors.manager;
  if (!guardedCreateCompress(&info, &errors, out)) {
    jpeg_destroy_compress(&info);
    fail("cannot start writing");
  }
}

Writer::~Writer() { jpeg_destroy_compress(&info); }

void Writer::fail(const std::string& what) const {
  std::string text = name + ": " + what;
  if (errors.error[0] != '\0') text += std::string(": ") + errors.error;
  throw IOException(log.annotate(text).c_str(), WriteError);
}

void Writer::start(int width, int height, int components, int quality, bool progressive, bool subsample) {
  info.image_width = JDIMENSION(width);
  info.image_height = JDIMENSION(height);
  info.input_components = components;
  info.in_color_space = components == 1 ? JCS_GRAYSCALE : components == 3 ? JCS_RGB : JCS_CMYK;
  if (!guardedStartCompress(&info, &errors, quality, progressive, subsample, memoryLimit()))
    fail("cannot start the JPEG stream");
}

void Writer::writeRows(const unsigned char* first, std::size_t pitch, int n) {
  std::vector<JSAMPROW> rows(std::size_t(std::max(n, 0)));
  for (int i = 0; i < n; ++i) rows[std::size_t(i)] = const_cast<unsigned char*>(first) + std::size_t(i) * pitch;
  if (!guardedWrite(&info, &errors, rows.data(), JDIMENSION(n))) fail("cannot write JPEG rows");
}

// Needs all the rows promised to start() first; libjpeg reports an error when some are missing.
void Writer::finish() {
  if (!guardedFinishCompress(&info, &errors)) fail("cannot end the JPEG stream");
}

}  // namespace Jpeg
}  // namespace Vandrel
