#pragma once
// Whole-slide images in TIFF: tiles of JPEG 2000 codestreams, and what slide scanners write in
// the image description.

#include <cstddef>
#include <cstdint>
#include <string>

namespace Vandrel {

class ZolvarMetadata;

namespace Tiff {

/// Compression numbers of JPEG 2000 tiles whose samples are YCbCr or RGB.
constexpr uint16_t kJpeg2000YCbCr = 33003;
constexpr uint16_t kJpeg2000Rgb = 33005;

inline bool isJpeg2000(uint16_t compression) { return compression == kJpeg2000YCbCr || compression == kJpeg2000Rgb; }

/// Whether this build decodes JPEG 2000 tiles.
bool canDecodeJpeg2000();

/// Decodes one tile's codestream into width x height pixels of `samples` samples of
/// `sampleBytes` bytes, interleaved, rows rowBytes apart; DataFormatException naming `name` when
/// it cannot. ycc: the samples are YCbCr (unless the codestream's own colour transform undoes it).
void decodeJpeg2000Tile(const uint8_t* data, size_t n, int width, int height, int samples, int sampleBytes, bool ycc,
                        uint8_t* out, size_t rowBytes, const std::string& name);

/// Whether the first directory's description is a slide scanner's.
bool isSlideDescription(const std::string& firstDescription);

/// The name of an associated image of a slide ("label", "macro", "thumbnail"), from its
/// directory's description and place (index in the main chain, from 0) and the first
/// directory's description; empty for a level or page.
std::string associatedName(const std::string& firstDescription, const std::string& description, int index, bool tiled);

/// Files what a slide's image description says: the scanner's "key = value" fields as
/// SLIDE::<key>, and the physical pixel size (SLIDE::MPP, micrometres) and objective power
/// (SLIDE::MAGNIFICATION) as numbers. Nothing for other descriptions.
void addSlideMetadata(ZolvarMetadata& meta, const std::string& description);

}  // namespace Tiff
}  // namespace Vandrel
