#pragma once
// The standard transformers: every layout, sample type, colour scheme, palette and window/level
// conversion, installed in DefaultTransformerRegistry with one call.

#include <memory>

#include <vandrel/image/ColorSpace.h>
#include <vandrel/image/ImageBufferInfo.h>
#include <vandrel/image/ImageTransformer.h>
#include <vandrel/transforms/Export.h>

namespace Vandrel {
namespace Transforms {

/// Installs the standard identity factory and one factory for every ordered pair of different
/// schemes among RGB, Grayscale, CMYK, RGBK, YIQ and YIQK in DefaultTransformerRegistry. Each call
/// installs fresh factories in those places (replacing what was filed there), so calling it again,
/// after DefaultTransformerRegistry::clear() too, leaves the same set installed. Like the registry
/// itself it must not overlap with look-ups; Vandrel::registerStandardFormats() serializes it.
VD_TRANSFORMS_API void registerStandardTransformers();

/// True when the standard set converts src into dest: equal schemes (any scheme: Elevation,
/// Multispectral and user-defined ones are copied band by band), or both among RGB, Grayscale,
/// CMYK, RGBK, YIQ and YIQK.
VD_TRANSFORMS_API bool converts(ColorSpace::Scheme dest, ColorSpace::Scheme src);

/// A standard transformer for the pair of layouts, made directly, without the registry; null when
/// converts() is false for their schemes.
VD_TRANSFORMS_API std::unique_ptr<ImageTransformer> makeTransformer(const ImageBufferInfo& destination,
                                                                    const ImageBufferInfo& source);

// What a standard transformer does.
//
// Layouts. Band i of pixel x in row y lies at y * rowBytes + (x * pixelIncrement() + sampleMap()[i])
// * bytesPerSample() bytes from the block's start, on either side: any stride, sample map, row
// length and band distribution (a band-sequential row holds each band in a run of its own, the
// sample map giving where each run starts). Samples of the destination that no band uses (the
// fourth byte of RGB with stride 4) are left as they are, except that when both sides have the
// very same interleaved layout and sample type and nothing is to be converted, whole rows are copied
// with memcpy, unused samples included. The block's first pixel and its rows need no alignment;
// the two blocks must not overlap.
//
// Bands. With equal schemes the common bands are copied (converted in type) in band order; bands
// the destination has beyond the source's are set to 0. Colour conversions read the scheme's own
// bands (RGB, YIQ: 3; Grayscale: 1; CMYK, RGBK, YIQK: 4) and write them; further bands of the
// destination are set to 0, further bands of the source are ignored. A layout with fewer samples
// per pixel than its scheme needs is refused.
//
// Sample types (UInt8, UInt16, UInt32, Int8, Int16, Int32, Float32, Float64), without a window:
//  - integer to integer scales the full range exactly: narrowing keeps the high bits (UInt16 to
//    UInt8 is v >> 8, UInt32 to UInt16 is v >> 16), widening repeats them (UInt8 to UInt16 is
//    v * 257, UInt8 to UInt32 v * 16843009, UInt16 to UInt32 v * 65537), so every widening narrows
//    back exactly;
//  - a signed integer takes part in those rules as its value less its type's lowest value (its
//    sign bit flipped: Int8 -128, 0, 127 count as 0, 128, 255), and a signed destination receives
//    the result plus its lowest value. So the lowest value meets the lowest and the highest the
//    highest: Int8 to UInt8 is v + 128, Int16 to Int8 is floor(v / 256), Int8 to Int16 is
//    (v + 128) * 257 - 32768, UInt16 to Int32 is v * 65537 - 2147483648; between the same width
//    only the offset moves (Int16 to UInt16 is v + 32768);
//  - integer to float keeps the value (UInt8 200 is 200.0, Int16 -5 is -5.0);
//  - float to integer rounds half up and clamps to the type's range (Int8 -3.5 is -3, -300 is
//    -128); NaN becomes 0;
//  - Float32 and Float64 convert by value.
//
// Window and level. A side's window is in force when it is set (not kWindowNotSet); its level is
// then taken as given, 0 included (a level without a window is not used). The source's window
// wins; else the destination's applies to the source's values. Values then map linearly from
// [level - window / 2, level + window / 2] onto the destination's range ([0, max] of an unsigned
// type, [lowest, highest] of a signed one, [0, 1] of a float type) and clamp: out = lowest +
// clamp((v - level + window / 2) * max / window), rounded half up for integers, max being the
// type's count of values less one (255 for UInt8 and Int8). The window is in the source's values,
// signed ones included. A window that is not a positive finite number is refused.
//
// Colour. Conversions work in floating point (double when a side is UInt32, Int32 or Float64, or a
// float source meets a signed destination), in the units of the destination's sample type, max
// being its full value (255, 65535, 4294967295, the same for the signed types, whose samples count
// from their lowest value there as above; 1 for a float destination unless the source is an
// integer type, whose full value then serves, because integers convert to floats by value: a
// signed source's values are moved back down to their own range at the end). They round half up
// into integer destinations and clamp.
// Every pair goes through RGB (clamped to [0, max]), except that Grayscale from YIQ or YIQK takes
// the luminance directly.
//  - Grayscale from RGB: the luma Y = 0.299 R + 0.587 G + 0.114 B; RGB from Grayscale: R = G = B = Y.
//  - YIQ: Y as above, I = 0.595716 R - 0.274453 G - 0.321263 B, Q = 0.211456 R - 0.522591 G +
//    0.311135 B. I and Q are signed; they are stored scaled into the range with half of max as
//    zero: I' = max / 2 + I / (2 * 0.595716), Q' = max / 2 + Q / (2 * 0.522591), so every RGB colour
//    fits. RGB from YIQ uses the exact inverse matrix.
//  - CMYK, the naive model: K = max - max(R, G, B); C = max * (max - R - K) / (max - K), likewise M
//    from G and Y from B (0 when K = max); back: R = (max - C) * (max - K) / max.
//  - RGBK: colour bands scaled up to their brightest and a black band K that darkens them, the
//    complement of CMYK: K = max - max(R, G, B), R' = max * R / (max - K) (0 when K = max); back:
//    R = R' * (max - K) / max.
//  - YIQK: the YIQ of the RGBK colour bands with the same K: Y, I, Q of (R', G', B') and K;
//    Grayscale from YIQK is Y * (max - K) / max.
//
// Palettes. A source colour table (setSrcClut with entries) makes the source an index image: band 0
// of each pixel (rounded, for floats) selects an entry, whose colour, in the table's scheme and
// sample type, is then converted as above; an index outside the table gives 0 in every band. A
// destination colour table (setClut with entries) makes the destination an index image: each
// colour is converted into the table's scheme and sample type and band 0 receives the index that
// the table's getIndex() answers (through its own ClutLookUp; a cache of the colours seen spares
// asking twice), converted to the destination's type by value and clamped; -1 (no entry near
// enough) stores 0. Install FastClutLookUp on the table for speed. A table without entries is
// refused. When both sides hold the very same table (layout and entries) and the source's scheme
// and sample type are the destination's, the indices are copied as they are (entries of equal
// colour stay apart).
//
// Refusals, before anything is written, with InvalidArgumentException: an unknown sample type; no
// samples per pixel, or fewer than the scheme needs; a negative stride, sample-map entry or row
// length; an interleaved sample map entry outside the pixel (not below the stride); rows that
// overlap (rowBytes smaller than one row's reach, for blocks of more than one row); sides of
// different sizes; a bad window. NullPointerException: a side never set, or a null block with
// pixels to convert. Exception: schemes that converts() refuses.

}  // namespace Transforms
}  // namespace Vandrel
