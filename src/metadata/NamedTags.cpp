/*
 * Gives fixed-name access to the tags in a metadata handle: each C function supplies a key, and
 * for setters usually a type, and hands the work to a few shared helpers. Setters pass through
 * Mset_tag, which copies the caller's data into the handle's table and replaces a tag of the same
 * name. Getters find the slot by exact key and copy out either a bounded number of bytes, a new
 * text, or all values the tag holds. Results are mostly the slot index on success and a negative
 * code on failure, so callers test the sign. The handle must be initialised first, and its tag
 * table is the only state the functions share.
 */
#include <vandrel/metadata/NamedTags.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "metadata/TagStore.h"

using namespace Vandrel::tags;

namespace {

// Stores one value as a one-dimensional tag of length 1. `value` must point to as many bytes as
// `type` takes, or to a NUL-terminated text for TYPE_ASCII. Mset_tag rejects a null handle or
// value and copies the data, which is why callers may pass the address of a local or a parameter.
int setOne(MetadataHandle* h, const char* key, int type, const void* value) {
  const int one = 1;
  return Mset_tag(h, key, type, 1, &one, value);
}

// The slot of `key` for a getter, or the code to return. The destination was checked already.
int lookup(const MetadataHandle* h, const char* key) {
  // The null test has to precede initialized(h), and the capacity test keeps an empty table out of
  // the search. Each stage has its own code, so a caller can tell an unusable handle from a tag
  // that is absent.
  if (h == nullptr) return MUNINITIALIZED_POINTER;
  if (!initialized(h)) return MMETADATA_NOT_FOUND;
  if (h->capacity < 1) return MFAIL;
  const int i = findWhole(h, key);
  return i < 0 ? MFAIL : i;
}

/// Copies at most `room` bytes of the tag's values into `destination`, so a tag holding more values
/// (or wider ones) than the destination cannot overflow it. A text tag has no bytes to give.
int fetchFirst(const MetadataHandle* h, const char* key, void* destination, std::size_t room) {
  if (h == nullptr || destination == nullptr) return MUNINITIALIZED_POINTER;
  const int i = lookup(h, key);
  if (i < 0) return i;
  const MetadataTag& t = h->tags[i];
  // A text tag keeps its data in `texts`, not `values`, so it is refused before any byte is
  // copied.
  if (t.type == TYPE_ASCII) return MFAIL;
  const int size = valueSize(t.type);
  // The smaller of the two sizes wins: a TYPE_SHORT tag with 3 values offers 6 bytes, but an
  // unsigned short destination has room for 2, so 2 are copied. Bytes are taken raw, without
  // conversion between types. A tag with no values leaves the destination untouched and still
  // returns its slot, so success alone does not prove that something was written.
  if (size > 0 && t.numValues > 0)
    std::memcpy(destination, t.values,
                std::min(room, static_cast<std::size_t>(t.numValues) * static_cast<std::size_t>(size)));
  return i;
}

/// A newly allocated copy of the tag's first text (the empty text when it holds none).
int fetchText(const MetadataHandle* h, const char* key, char** text) {
  // The caller owns the result and releases it with free(). `*text` is assigned only after the
  // copy is complete, so a failing call leaves the caller's pointer as it was.
  if (h == nullptr || text == nullptr) return MUNINITIALIZED_POINTER;
  const int i = lookup(h, key);
  if (i < 0) return i;
  const MetadataTag& t = h->tags[i];
  if (t.type != TYPE_ASCII) return MFAIL;
  // A text tag with zero values has no text at index 0 to read, hence the substitute.
  const char* first = t.numValues > 0 ? t.texts[0] : "";
  // The length includes the terminating NUL: "abc" needs 4 bytes.
  const std::size_t n = std::strlen(first) + 1;
  char* copy = static_cast<char*>(std::malloc(n));
  if (copy == nullptr) return MFAIL;
  std::memcpy(copy, first, n);
  *text = copy;
  return i;
}

// Copies everything the tag holds with no limit, so the caller must know the tag's type and count
// beforehand: 3 doubles write 24 bytes. For a text tag the destination is an array of char
// pointers, each receiving its own allocated copy.
int getAll(const MetadataHandle* h, const char* key, void* destination) {
  if (h == nullptr || destination == nullptr) return MUNINITIALIZED_POINTER;
  return Mget_value(h, key, destination);
}

// For setters that receive a pointer to the value instead of the value itself. The pointer's
// target must match `type`, because the type alone decides how many bytes are read.
int setPointed(MetadataHandle* h, const char* key, int type, const void* value) {
  if (h == nullptr || value == nullptr) return MUNINITIALIZED_POINTER;
  return setOne(h, key, type, value);
}

// Stands in for tags that are not supported: it checks its arguments like the other functions but
// neither looks up nor stores anything. Even a correct call ends in MFAIL, the same code a getter
// gives for an absent tag.
int noSuchTag(const MetadataHandle* h, const void* p) {
  if (h == nullptr || p == nullptr) return MUNINITIALIZED_POINTER;
  if (!initialized(h)) return MMETADATA_NOT_FOUND;
  return MFAIL;
}

// Whether two tags of one type agree on their first value; tags without values agree only with
// each other.
bool sameFirstValue(const MetadataTag& a, const MetadataTag& b) {
  // This test must come before the one for empty tags, or two empty tags of a type without a size
  // would count as equal. Text also has size 0, so it is exempted by name.
  if (a.type != TYPE_ASCII && valueSize(a.type) == 0) return false;  // nothing to compare, even alike
  if (a.numValues <= 0 || b.numValues <= 0) return a.numValues <= 0 && b.numValues <= 0;
  switch (a.type) {
    case TYPE_BYTE:
    case TYPE_SBYTE:
    case TYPE_SHORT:
    case TYPE_SSHORT:
    case TYPE_LONG:
    // Integers are equal exactly when their bytes are, so sign and width need no separate cases.
    // Only one element is compared: the shorts {1, 2} and {1, 9} agree.
    case TYPE_SLONG: return std::memcmp(a.values, b.values, static_cast<std::size_t>(valueSize(a.type))) == 0;
    case TYPE_FLOAT: {
      float x, y;
      std::memcpy(&x, a.values, sizeof x);
      std::memcpy(&y, b.values, sizeof y);
      // Equality is expressed as neither smaller nor larger, so 0.0 matches -0.0, and a NaN
      // matches any number because both comparisons are false.
      return !(x < y || x > y);
    }
    case TYPE_DOUBLE: {
      double x, y;
      std::memcpy(&x, a.values, sizeof x);
      std::memcpy(&y, b.values, sizeof y);
      return !(x < y || x > y);
    }
    case TYPE_ASCII: return std::strcmp(a.texts[0], b.texts[0]) == 0;
    default: return false;
  }
}

}  // namespace

extern "C" {

// Minit already puts this tag in slot 0. Setting it again frees that slot and reuses it as the
// lowest free one, so the tag stays first.
int set_som_tag(MetadataHandle* h) {
  const uint16_t one = 1;
  return setOne(h, "IMAGE::SOM", TYPE_SHORT, &one);
}

// Reading a block stops at the record with this key, and slots are written in index order. The tag
// takes the lowest free slot, so it belongs after all other tags are set, with no gap left below
// by a deletion.
int set_eom_tag(MetadataHandle* h) {
  const uint16_t one = 1;
  return setOne(h, "IMAGE::EOM", TYPE_SHORT, &one);
}

int set_pcs_tag(MetadataHandle* h, unsigned short v) { return setOne(h, "GEO::ProjectedCSTypeGeoKey", TYPE_SHORT, &v); }
int set_datum_tag(MetadataHandle* h, unsigned short v) { return setOne(h, "GEO::HORIZONTAL_DATUM", TYPE_SHORT, &v); }
int set_bits_per_sample_tag(MetadataHandle* h, unsigned short v) {
  return setOne(h, "IMAGE::BITS_PER_SAMPLE", TYPE_SHORT, &v);
}
int set_units_tag(MetadataHandle* h, unsigned short v) { return setOne(h, "IMAGE::HORIZONTAL_UNITS", TYPE_SHORT, &v); }

// Both coordinates share one tag, x first; get_xy_origin_tag relies on that order.
int set_xy_origin_tag(MetadataHandle* h, double x, double y) {
  const double xy[2] = {x, y};
  const int two = 2;
  return Mset_tag(h, "IMAGE::XY_ORIGIN", TYPE_DOUBLE, 1, &two, xy);
}

int set_x_res_tag(MetadataHandle* h, double v) { return setOne(h, "IMAGE::X_RESOLUTION", TYPE_DOUBLE, &v); }
int set_y_res_tag(MetadataHandle* h, double v) { return setOne(h, "IMAGE::Y_RESOLUTION", TYPE_DOUBLE, &v); }
int set_z_res_tag(MetadataHandle* h, double v) { return setOne(h, "IMAGE::Z_RESOLUTION", TYPE_DOUBLE, &v); }
int set_comment_tag(MetadataHandle* h, const char* text) { return setOne(h, "ASCII::COMMENT", TYPE_ASCII, text); }
int set_width_tag(MetadataHandle* h, const uint32_t* v) { return setPointed(h, "IMAGE::WIDTH", TYPE_LONG, v); }
int set_height_tag(MetadataHandle* h, const uint32_t* v) { return setPointed(h, "IMAGE::HEIGHT", TYPE_LONG, v); }

int set_input_format_tag(MetadataHandle* h, const char* text) {
  if (h == nullptr || text == nullptr) return MUNINITIALIZED_POINTER;
  // With zero dimensions the element count stays 1, so one text is stored and no dimension array
  // is needed. Mget_value_size then reports 0 dimensions for this tag.
  return Mset_tag(h, "IMAGE::INPUT_FORMAT", TYPE_ASCII, 0, nullptr, text);
}

int set_input_name_tag(MetadataHandle* h, const char* text) {
  return setPointed(h, "IMAGE::INPUT_NAME", TYPE_ASCII, text);
}

int set_input_file_size_tag(MetadataHandle* h, const double* v) {
  return setPointed(h, "IMAGE::INPUT_FILE_SIZE", TYPE_DOUBLE, v);
}

int set_no_data_value_tag(MetadataHandle* h, const void* values, int count, int type) {
  if (h == nullptr || values == nullptr) return MUNINITIALIZED_POINTER;
  // The type picks the key: TYPE_BYTE values go under NO_DATA_VALUE, all other types under
  // DEFAULT_DATA_VALUE. Storing under one key does not remove the other, and get_no_data_value_tag
  // looks at DEFAULT_DATA_VALUE first.
  const char* key = type == TYPE_BYTE ? "IMAGE::NO_DATA_VALUE" : "IMAGE::DEFAULT_DATA_VALUE";
  return Mset_tag(h, key, type, 1, &count, values);
}

int set_transparent_data_value_tag(MetadataHandle* h, const void* values, int count, int type) {
  if (h == nullptr || values == nullptr) return MUNINITIALIZED_POINTER;
  return Mset_tag(h, "IMAGE::TRANSPARENT_DATA_VALUE", type, 1, &count, values);
}

int set_input_lut_tag(MetadataHandle* h, const unsigned char* lut, int n) {
  if (h == nullptr || lut == nullptr) return MUNINITIALIZED_POINTER;
  // `lut` must supply 3 * n bytes, for example 768 when n is 256. A negative n makes the store
  // return MFAIL.
  const int dims[2] = {3, n};
  return Mset_tag(h, "IMAGE::INPUT_LUT", TYPE_BYTE, 2, dims, lut);
}

int set_compression_version_tag(MetadataHandle* h, const int32_t* version) {
  if (h == nullptr || version == nullptr) return MUNINITIALIZED_POINTER;
  // `version` must point to three consecutive int32_t values; the matching getter has room for the
  // same 12 bytes.
  const int three = 3;
  return Mset_tag(h, "IMAGE::COMPRESSION_VERSION", TYPE_SLONG, 1, &three, version);
}

int set_creation_date_tag(MetadataHandle* h, const char* text) {
  return setPointed(h, "IMAGE::CREATION_DATE", TYPE_ASCII, text);
}
int set_target_compression_ratio_tag(MetadataHandle* h, const float* v) {
  return setPointed(h, "IMAGE::TARGET_COMPRESSION_RATIO", TYPE_FLOAT, v);
}
int set_compression_nlev_tag(MetadataHandle* h, const uint32_t* v) {
  return setPointed(h, "IMAGE::COMPRESSION_NLEV", TYPE_LONG, v);
}
int set_compression_weight_tag(MetadataHandle* h, const float* v) {
  return setPointed(h, "IMAGE::COMPRESSION_WEIGHT", TYPE_FLOAT, v);
}
int set_compression_kweight_tag(MetadataHandle* h, const float* v) {
  return setPointed(h, "IMAGE::COMPRESSION_KWEIGHT", TYPE_FLOAT, v);
}
int set_compression_gamma_tag(MetadataHandle* h, const float* v) {
  return setPointed(h, "IMAGE::COMPRESSION_GAMMA", TYPE_FLOAT, v);
}
int set_compression_block_size_tag(MetadataHandle* h, const uint32_t* v) {
  return setPointed(h, "IMAGE::COMPRESSION_BLOCK_SIZE", TYPE_LONG, v);
}

// Takes no value: the tag holds a single zero byte, which is also what get_dither_tag returns
// after this call.
int set_dither_tag(MetadataHandle* h) {
  const unsigned char zero = 0;
  return setOne(h, "IMAGE::NO_DITHER", TYPE_BYTE, &zero);
}

int set_color_scheme_tag(MetadataHandle* h, uint32_t v) { return setOne(h, "IMAGE::COLOR_SCHEME", TYPE_LONG, &v); }
int set_data_type_tag(MetadataHandle* h, uint32_t v) { return setOne(h, "IMAGE::DATA_TYPE", TYPE_LONG, &v); }

int get_pcs_tag(const MetadataHandle* h, unsigned short* v) {
  // sizeof does not evaluate its operand, so a null `v` is not dereferenced here and reaches the
  // check in fetchFirst. The same holds for the getters below that pass sizeof *v.
  return fetchFirst(h, "GEO::ProjectedCSTypeGeoKey", v, sizeof *v);
}
int get_datum_tag(const MetadataHandle* h, unsigned short* v) {
  return fetchFirst(h, "GEO::HORIZONTAL_DATUM", v, sizeof *v);
}
int get_bits_per_sample_tag(const MetadataHandle* h, unsigned short* v) {
  return fetchFirst(h, "IMAGE::BITS_PER_SAMPLE", v, sizeof *v);
}
int get_units_tag(const MetadataHandle* h, unsigned short* v) {
  return fetchFirst(h, "IMAGE::HORIZONTAL_UNITS", v, sizeof *v);
}

int get_xy_origin_tag(const MetadataHandle* h, double* x, double* y) {
  if (h == nullptr || x == nullptr || y == nullptr) return MUNINITIALIZED_POINTER;
  // Starting from the caller's values means a tag that holds a single double replaces only x and
  // leaves y unchanged. Both variables must therefore be initialised before the call.
  double xy[2] = {*x, *y};
  const int r = fetchFirst(h, "IMAGE::XY_ORIGIN", xy, sizeof xy);
  if (r < 0) return r;
  *x = xy[0];
  *y = xy[1];
  // Returns MSUCCESS, not the slot index that fetchFirst gave.
  return MSUCCESS;
}

int get_x_res_tag(const MetadataHandle* h, double* v) { return fetchFirst(h, "IMAGE::X_RESOLUTION", v, sizeof *v); }
int get_y_res_tag(const MetadataHandle* h, double* v) { return fetchFirst(h, "IMAGE::Y_RESOLUTION", v, sizeof *v); }
int get_z_res_tag(const MetadataHandle* h, double* v) { return fetchFirst(h, "IMAGE::Z_RESOLUTION", v, sizeof *v); }
// The rotation getters copy all values of the tag, so `v` needs room for as many as it holds.
// get_world_info reads the same tags limited to one double each.
int get_x_rot_tag(const MetadataHandle* h, void* v) { return getAll(h, "IMAGE::X_ROTATION", v); }
int get_y_rot_tag(const MetadataHandle* h, void* v) { return getAll(h, "IMAGE::Y_ROTATION", v); }
int get_comment_tag(const MetadataHandle* h, char** text) { return fetchText(h, "ASCII::COMMENT", text); }
int get_width_tag(const MetadataHandle* h, uint32_t* v) { return fetchFirst(h, "IMAGE::WIDTH", v, sizeof *v); }
int get_height_tag(const MetadataHandle* h, uint32_t* v) { return fetchFirst(h, "IMAGE::HEIGHT", v, sizeof *v); }
int get_input_format_tag(const MetadataHandle* h, char** text) { return fetchText(h, "IMAGE::INPUT_FORMAT", text); }
int get_input_name_tag(const MetadataHandle* h, char** text) { return fetchText(h, "IMAGE::INPUT_NAME", text); }
int get_input_file_size_tag(const MetadataHandle* h, double* v) {
  return fetchFirst(h, "IMAGE::INPUT_FILE_SIZE", v, sizeof *v);
}

int get_no_data_value_tag(const MetadataHandle* h, void* v) {
  const int r = getAll(h, "IMAGE::DEFAULT_DATA_VALUE", v);
  // Only MFAIL, the code for an absent tag, leads to the second key. Null pointers and an
  // uninitialised handle give other codes and return at once, so the direct Mget_value call has
  // checked arguments.
  return r == MFAIL ? Mget_value(h, "IMAGE::NO_DATA_VALUE", v) : r;
}

int get_transparent_data_value_tag(const MetadataHandle* h, void* v) {
  return getAll(h, "IMAGE::TRANSPARENT_DATA_VALUE", v);
}

// `*dims` must already point to an array of at least two ints, which is filled and not allocated.
// `lut` must be large enough beforehand, since the dimensions are reported only after the bytes
// are copied.
int get_input_lut_tag(const MetadataHandle* h, unsigned char* lut, int* numDims, int** dims) {
  if (h == nullptr || lut == nullptr || numDims == nullptr || dims == nullptr || *dims == nullptr)
    return MUNINITIALIZED_POINTER;
  const int r = Mget_value(h, "IMAGE::INPUT_LUT", lut);
  // Dimensions are fetched only for a tag that was found, so on failure `*numDims` and the array
  // keep their contents. The returned slot still comes from the value lookup.
  if (r >= 0) Mget_value_size(h, "IMAGE::INPUT_LUT", numDims, dims);
  return r;
}

int get_compression_version_tag(const MetadataHandle* h, int32_t* v) {
  return fetchFirst(h, "IMAGE::COMPRESSION_VERSION", v, 3 * sizeof *v);
}
int get_creation_date_tag(const MetadataHandle* h, char** text) { return fetchText(h, "IMAGE::CREATION_DATE", text); }
int get_target_compression_ratio_tag(const MetadataHandle* h, float* v) {
  return fetchFirst(h, "IMAGE::TARGET_COMPRESSION_RATIO", v, sizeof *v);
}
int get_compression_nlev_tag(const MetadataHandle* h, uint32_t* v) {
  return fetchFirst(h, "IMAGE::COMPRESSION_NLEV", v, sizeof *v);
}
int get_compression_weight_tag(const MetadataHandle* h, float* v) {
  return fetchFirst(h, "IMAGE::COMPRESSION_WEIGHT", v, sizeof *v);
}
int get_compression_kweight_tag(const MetadataHandle* h, float* v) {
  return fetchFirst(h, "IMAGE::COMPRESSION_KWEIGHT", v, sizeof *v);
}
int get_compression_gamma_tag(const MetadataHandle* h, float* v) {
  return fetchFirst(h, "IMAGE::COMPRESSION_GAMMA", v, sizeof *v);
}
int get_compression_block_size_tag(const MetadataHandle* h, uint32_t* v) {
  return fetchFirst(h, "IMAGE::COMPRESSION_BLOCK_SIZE", v, sizeof *v);
}
int get_dither_tag(const MetadataHandle* h, unsigned char* v) {
  return fetchFirst(h, "IMAGE::NO_DITHER", v, sizeof *v);
}
int get_color_scheme_tag(const MetadataHandle* h, uint32_t* v) {
  return fetchFirst(h, "IMAGE::COLOR_SCHEME", v, sizeof *v);
}
int get_data_type_tag(const MetadataHandle* h, uint32_t* v) { return fetchFirst(h, "IMAGE::DATA_TYPE", v, sizeof *v); }

int get_author_tag(const MetadataHandle* h, void* p) { return noSuchTag(h, p); }
int get_copyright_tag(const MetadataHandle* h, void* p) { return noSuchTag(h, p); }
int set_author_tag(const MetadataHandle* h, void* p) { return noSuchTag(h, p); }
int set_copyright_tag(const MetadataHandle* h, void* p) { return noSuchTag(h, p); }

int get_world_info(const MetadataHandle* h, double* xOrigin, double* yOrigin, double* xResolution, double* yResolution,
                   double* xRotation, double* yRotation) {
  if (h == nullptr || xOrigin == nullptr || yOrigin == nullptr || xResolution == nullptr || yResolution == nullptr ||
      xRotation == nullptr || yRotation == nullptr)
    return MUNINITIALIZED_POINTER;
  if (!initialized(h)) return MMETADATA_NOT_FOUND;
  // Origin and both resolutions are required, and any failure among them becomes MFAIL. Evaluation
  // stops at the first failure, so outputs fetched before it are already overwritten: without a Y
  // resolution, the origin and X resolution have still been set.
  if (get_xy_origin_tag(h, xOrigin, yOrigin) < 0 || get_x_res_tag(h, xResolution) < 0 ||
      get_y_res_tag(h, yResolution) < 0)
    return MFAIL;
  // One double each, however many values a rotation tag holds.
  fetchFirst(h, "IMAGE::X_ROTATION", xRotation, sizeof *xRotation);
  // Rotation is optional and its results are ignored. Without these tags the call still succeeds
  // and the rotation outputs keep what the caller placed in them.
  fetchFirst(h, "IMAGE::Y_ROTATION", yRotation, sizeof *yRotation);
  return MSUCCESS;
}

// Reports whether two handles agree on the listed tags, stopping at the first difference with
// MFAIL. The origin is not among the keys, so two images at different positions can still match.
int compare_geo_tags(const MetadataHandle* a, const MetadataHandle* b) {
  static const char* const keys[] = {"IMAGE::X_RESOLUTION",   "IMAGE::Y_RESOLUTION",
                                     "IMAGE::Z_RESOLUTION",   "IMAGE::HORIZONTAL_UNITS",
                                     "IMAGE::VERTICAL_UNITS", "IMAGE::Z_UNITS",
                                     "IMAGE::DATA_TYPE",      "IMAGE::BITS_PER_SAMPLE",
                                     "GEO::HORIZONTAL_DATUM", "GEO::HORIZONTAL_COORDSYSTEMZONE",
                                     "GEO::ModelTypeGeoKey",  "GEO::ProjectedCSTypeGeoKey"};
  if (a == nullptr || b == nullptr) return MUNINITIALIZED_POINTER;
  if (!initialized(a) || !initialized(b)) return MMETADATA_NOT_FOUND;
  for (const char* key : keys) {
    const int ia = Mget_index(a, key);
    const int ib = Mget_index(b, key);
    // A tag absent from both handles counts as agreement, so two handles with none of these tags
    // compare as MSUCCESS; a tag in just one of them is a difference.
    if (ia < 0 && ib < 0) continue;
    if (ia < 0 || ib < 0) return MFAIL;
    const MetadataTag& ta = a->tags[ia];
    const MetadataTag& tb = b->tags[ib];
    // Types are compared first because sameFirstValue reads both tags by the type of the first. A
    // short 5 and a long 5 therefore differ.
    if (ta.type != tb.type || !sameFirstValue(ta, tb)) return MFAIL;
  }
  return MSUCCESS;
}

}  // extern "C"
