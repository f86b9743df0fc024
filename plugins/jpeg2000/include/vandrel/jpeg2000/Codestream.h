#pragma once
// Decoding a JPEG 2000 codestream held in memory, for formats that carry them as tiles.

#include <cstddef>
#include <string>

#include <vandrel/jpeg2000/Export.h>

namespace Vandrel {
namespace Jpeg2000 {

/// Decodes a whole codestream (or JP2 file) of n bytes into width x height pixels of `samples`
/// interleaved unsigned samples of sampleBytes (1 or 2) bytes each, rows rowBytes apart, on the
/// calling thread alone. Pixels the codestream does not cover are left as they are. ycc: the
/// components are YCbCr, delivered as RGB (unless the codestream's own colour transform already
/// undoes it). DataFormatException naming `name`, with OpenJPEG's messages, when the codestream
/// cannot be decoded or its components do not match.
VD_JPEG2000_API void decodeCodestream(const void* data, size_t n, int width, int height, int samples, int sampleBytes,
                                      bool ycc, void* out, size_t rowBytes, const std::string& name);

}  // namespace Jpeg2000
}  // namespace Vandrel
