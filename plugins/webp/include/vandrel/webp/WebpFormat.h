#pragma once
// The WebP plug-in: still WebP images, lossy or lossless, on libwebp.
//
// Files: suffix webp; MIME type image/webp; format identifier kFormatID. A file is taken when it
// starts with a RIFF header of type WEBP. One level (the full size); pixels are RGB, UInt8, or
// ColorSpace(RGB, 4) when the file has alpha. The whole file is read and decoded at once (a WebP
// image is at most 16383 x 16383 pixels), within Support::Limits' chunk and decode memory.
// Animations are refused with DataFormatException; damaged files give an IOException or a
// DataFormatException naming them. Georeferencing: a world file beside a local file (wpw,
// webpw, wld), else all zero. Metadata: WEBP::FORMAT ("lossy", "lossless" or "mixed") and
// WEBP::ALPHA (1 with alpha).

#include <memory>

#include <vandrel/common/SmartPointer.h>
#include <vandrel/source/ImageFormat.h>
#include <vandrel/support/ByteSource.h>
#include <vandrel/webp/Export.h>

namespace Vandrel {

class FileSpecification;
class ImageSource;
class URL;

namespace Webp {

/// "WEBP" in ASCII.
inline constexpr VDImageFormatID kFormatID = static_cast<VDImageFormatID>(0x57454250);
inline constexpr const char* kMimeType = "image/webp";

/// Files the reader and the writer in the format registry (and the factory in
/// ImageSourceImpRegistry). Idempotent and safe from several threads.
VD_WEBP_API void registerFormat();

/// True when the first bytes are those of a WebP file.
VD_WEBP_API bool sniff(const void* head, size_t n);

VD_WEBP_API SmartPointer<ImageSource> open(const FileSpecification& file);
/// Opens WebP bytes from anywhere; location names them in errors and is the source's location.
VD_WEBP_API SmartPointer<ImageSource> open(std::shared_ptr<Support::ByteSource> bytes, const URL& location);

namespace Keys {
inline constexpr const char* kFormat = "WEBP::FORMAT";
inline constexpr const char* kAlpha = "WEBP::ALPHA";
}  // namespace Keys

}  // namespace Webp
}  // namespace Vandrel
