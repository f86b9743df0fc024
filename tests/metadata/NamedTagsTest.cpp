/*
 * Exercises the functions that set and get tags under fixed keys in a C metadata handle. Tests
 * write through a setter, or through Mset_tag where they need a type or shape the setter would not
 * produce, and then look through the getters or through typeOf() and dimsOf(). Results are plain
 * integers: a setter gives the slot of its tag, while failures give codes such as MFAIL.
 * get_world_info and compare_geo_tags combine several tags, so their tests add tags step by step
 * and the order of those steps counts.
 */
#include <vandrel/metadata/NamedTags.h>

#include <gtest/gtest.h>

#include "support/ScopedMetadataHandle.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

namespace {

using Handle = vdtest::ScopedMetadataHandle;

int typeOf(const MetadataHandle* h, const char* key) {
  int t = 0;
  return Mget_value_type(h, key, &t) == 0 ? t : -1;
}

std::vector<int> dimsOf(const MetadataHandle* h, const char* key) {
  // d has room for two sizes, the most a tag in these tests has, and p hands it over as the
  // caller's buffer. A tag without dimensions gives an empty vector, a failed lookup {-1}.
  int n = -1, d[2] = {0, 0};
  int* p = d;
  if (Mget_value_size(h, key, &n, &p) != 0) return {-1};
  return std::vector<int>(d, d + n);
}

TEST(NamedTags, SettersStoreTheirKeyTypeAndShape) {
  Handle h;
  const uint32_t u = 512;
  const double d = 2.5;
  const float f = 0.75f;
  const int32_t version[3] = {2, 1, 0};
  const unsigned char lut[768] = {};
  const short shorts[2] = {-1, 5};
  // All cases fill one handle. set_no_data_value_tag chooses its key by type: TYPE_BYTE goes under
  // IMAGE::NO_DATA_VALUE, TYPE_SSHORT under IMAGE::DEFAULT_DATA_VALUE. The input format has no
  // dimensions, while the other texts have one of size 1.
  const struct {
    const char* key;
    std::function<int()> set;
    int type;
    std::vector<int> dims;
  } cases[] = {
      {"IMAGE::SOM", [&] { return set_som_tag(&h); }, TYPE_SHORT, {1}},
      {"IMAGE::EOM", [&] { return set_eom_tag(&h); }, TYPE_SHORT, {1}},
      {"GEO::ProjectedCSTypeGeoKey", [&] { return set_pcs_tag(&h, 32633); }, TYPE_SHORT, {1}},
      {"GEO::HORIZONTAL_DATUM", [&] { return set_datum_tag(&h, 6326); }, TYPE_SHORT, {1}},
      {"IMAGE::BITS_PER_SAMPLE", [&] { return set_bits_per_sample_tag(&h, 8); }, TYPE_SHORT, {1}},
      {"IMAGE::HORIZONTAL_UNITS", [&] { return set_units_tag(&h, 9001); }, TYPE_SHORT, {1}},
      {"IMAGE::XY_ORIGIN", [&] { return set_xy_origin_tag(&h, 100.5, 200.25); }, TYPE_DOUBLE, {2}},
      {"IMAGE::X_RESOLUTION", [&] { return set_x_res_tag(&h, d); }, TYPE_DOUBLE, {1}},
      {"IMAGE::Y_RESOLUTION", [&] { return set_y_res_tag(&h, d); }, TYPE_DOUBLE, {1}},
      {"IMAGE::Z_RESOLUTION", [&] { return set_z_res_tag(&h, d); }, TYPE_DOUBLE, {1}},
      {"ASCII::COMMENT", [&] { return set_comment_tag(&h, "c"); }, TYPE_ASCII, {1}},
      {"IMAGE::WIDTH", [&] { return set_width_tag(&h, &u); }, TYPE_LONG, {1}},
      {"IMAGE::HEIGHT", [&] { return set_height_tag(&h, &u); }, TYPE_LONG, {1}},
      {"IMAGE::INPUT_FORMAT", [&] { return set_input_format_tag(&h, "raw"); }, TYPE_ASCII, {}},
      {"IMAGE::INPUT_NAME", [&] { return set_input_name_tag(&h, "in.raw"); }, TYPE_ASCII, {1}},
      {"IMAGE::INPUT_FILE_SIZE", [&] { return set_input_file_size_tag(&h, &d); }, TYPE_DOUBLE, {1}},
      {"IMAGE::NO_DATA_VALUE", [&] { return set_no_data_value_tag(&h, lut, 3, TYPE_BYTE); }, TYPE_BYTE, {3}},
      {"IMAGE::DEFAULT_DATA_VALUE",
       [&] { return set_no_data_value_tag(&h, shorts, 2, TYPE_SSHORT); },
       TYPE_SSHORT,
       {2}},
      {"IMAGE::TRANSPARENT_DATA_VALUE",
       [&] { return set_transparent_data_value_tag(&h, &f, 1, TYPE_FLOAT); },
       TYPE_FLOAT,
       {1}},
      {"IMAGE::INPUT_LUT", [&] { return set_input_lut_tag(&h, lut, 256); }, TYPE_BYTE, {3, 256}},
      {"IMAGE::COMPRESSION_VERSION", [&] { return set_compression_version_tag(&h, version); }, TYPE_SLONG, {3}},
      {"IMAGE::CREATION_DATE", [&] { return set_creation_date_tag(&h, "today"); }, TYPE_ASCII, {1}},
      {"IMAGE::TARGET_COMPRESSION_RATIO", [&] { return set_target_compression_ratio_tag(&h, &f); }, TYPE_FLOAT, {1}},
      {"IMAGE::COMPRESSION_NLEV", [&] { return set_compression_nlev_tag(&h, &u); }, TYPE_LONG, {1}},
      {"IMAGE::COMPRESSION_WEIGHT", [&] { return set_compression_weight_tag(&h, &f); }, TYPE_FLOAT, {1}},
      {"IMAGE::COMPRESSION_KWEIGHT", [&] { return set_compression_kweight_tag(&h, &f); }, TYPE_FLOAT, {1}},
      {"IMAGE::COMPRESSION_GAMMA", [&] { return set_compression_gamma_tag(&h, &f); }, TYPE_FLOAT, {1}},
      {"IMAGE::COMPRESSION_BLOCK_SIZE", [&] { return set_compression_block_size_tag(&h, &u); }, TYPE_LONG, {1}},
      {"IMAGE::NO_DITHER", [&] { return set_dither_tag(&h); }, TYPE_BYTE, {1}},
      {"IMAGE::COLOR_SCHEME", [&] { return set_color_scheme_tag(&h, 2); }, TYPE_LONG, {1}},
      {"IMAGE::DATA_TYPE", [&] { return set_data_type_tag(&h, 1); }, TYPE_LONG, {1}},
  };
  for (const auto& c : cases) {
    // The setter's result is the tag's slot, which the lookup by key has to confirm.
    const int slot = c.set();
    EXPECT_GE(slot, 0) << c.key;
    EXPECT_EQ(Mget_index(&h, c.key), slot) << c.key;
    EXPECT_EQ(typeOf(&h, c.key), c.type) << c.key;
    EXPECT_EQ(dimsOf(&h, c.key), c.dims) << c.key;
    EXPECT_EQ(c.set(), slot) << c.key;  // setting again replaces in place
  }
  // A new handle already holds this tag in slot 0, so setting it does not add another.
  EXPECT_EQ(Mget_index(&h, "IMAGE::SOM"), 0);
  // The count is the product of the sizes, 3 * 256.
  EXPECT_EQ(h.h.tags[Mget_index(&h, "IMAGE::INPUT_LUT")].numValues, 768);
}

TEST(NamedTags, GettersGiveBackWhatSettersStored) {
  Handle h;
  const uint32_t width = 512;
  // Slot 1, because a new handle has IMAGE::SOM in slot 0.
  ASSERT_EQ(set_width_tag(&h, &width), 1);
  uint32_t w = 0;
  EXPECT_EQ(get_width_tag(&h, &w), 1);
  EXPECT_EQ(w, 512u);

  set_xy_origin_tag(&h, 100.5, 200.25);
  double x = 0, y = 0;
  // Success is 0 here and not a slot: the origin was added after the width and sits in slot 2.
  EXPECT_EQ(get_xy_origin_tag(&h, &x, &y), 0);
  EXPECT_EQ(x, 100.5);
  EXPECT_EQ(y, 200.25);

  set_pcs_tag(&h, 32633);
  unsigned short pcs = 0;
  EXPECT_GE(get_pcs_tag(&h, &pcs), 0);
  EXPECT_EQ(pcs, 32633);

  const int32_t version[3] = {2, -1, 7};
  int32_t v[3] = {};
  set_compression_version_tag(&h, version);
  EXPECT_GE(get_compression_version_tag(&h, v), 0);
  EXPECT_EQ(std::memcmp(v, version, sizeof v), 0);

  const float gamma = 2.2f;
  float g = 0;
  set_compression_gamma_tag(&h, &gamma);
  EXPECT_GE(get_compression_gamma_tag(&h, &g), 0);
  EXPECT_EQ(g, 2.2f);

  set_dither_tag(&h);
  unsigned char dither = 9;
  EXPECT_GE(get_dither_tag(&h, &dither), 0);
  EXPECT_EQ(dither, 0);

  unsigned char lut[6] = {1, 2, 3, 4, 5, 6}, back[6] = {};
  // The caller supplies the array for the sizes and passes the address of a pointer to it. Two
  // entries of three bytes make the sizes 3 and 2.
  int numDims = 0, dimArray[2] = {0, 0};
  int* dims = dimArray;
  set_input_lut_tag(&h, lut, 2);
  EXPECT_GE(get_input_lut_tag(&h, back, &numDims, &dims), 0);
  EXPECT_EQ(std::memcmp(lut, back, 6), 0);
  EXPECT_EQ(numDims, 2);
  EXPECT_EQ(dimArray[0], 3);
  EXPECT_EQ(dimArray[1], 2);

  // A failed getter must leave its destination alone, so a caller's default survives.
  uint32_t absent = 77;
  EXPECT_EQ(get_height_tag(&h, &absent), MFAIL);
  EXPECT_EQ(absent, 77u);
  EXPECT_EQ(get_xy_origin_tag(&h, &x, nullptr), MUNINITIALIZED_POINTER);
}

TEST(NamedTags, TextGettersHandOutACopyTheCallerFrees) {
  Handle h;
  set_comment_tag(&h, "a comment");
  set_input_format_tag(&h, "raw");
  const int three = 3;
  Mset_tag(&h, "IMAGE::INPUT_NAME", TYPE_ASCII, 1, &three, "n");  // more texts than the getter takes
  const double d = 1;
  set_x_res_tag(&h, d);
  Mset_tag(&h, "IMAGE::CREATION_DATE", TYPE_BYTE, 0, nullptr, "x");  // not a text
  char* text = nullptr;
  EXPECT_GE(get_comment_tag(&h, &text), 0);
  // Each successful getter hands out memory of its own, so it has to be freed before text is used
  // for the next one.
  EXPECT_STREQ(text, "a comment");
  std::free(text);
  EXPECT_GE(get_input_format_tag(&h, &text), 0);
  EXPECT_STREQ(text, "raw");
  std::free(text);
  EXPECT_GE(get_input_name_tag(&h, &text), 0);
  EXPECT_STREQ(text, "n");
  std::free(text);
  // Cleared so that the check after the failure can tell an untouched pointer from a freed one.
  text = nullptr;
  EXPECT_EQ(get_creation_date_tag(&h, &text), MFAIL);
  EXPECT_EQ(text, nullptr);
  // And a number getter does not hand out a text's pointers.
  Mset_tag(&h, "IMAGE::WIDTH", TYPE_ASCII, 0, nullptr, "wide");
  uint32_t w = 5;
  EXPECT_EQ(get_width_tag(&h, &w), MFAIL);
  EXPECT_EQ(w, 5u);
}

TEST(NamedTags, OneValueDestinationsAreNeverOverrun) {
  Handle h;
  // Each tag below gets more values than its getter has room for. The copy has to be limited to
  // what the getter returns: two values for the origin, three for the version, one for the others.
  const double many[5] = {1, 2, 3, 4, 5};
  const int five = 5;
  Mset_tag(&h, "IMAGE::XY_ORIGIN", TYPE_DOUBLE, 1, &five, many);
  Mset_tag(&h, "IMAGE::X_RESOLUTION", TYPE_DOUBLE, 1, &five, many);
  Mset_tag(&h, "IMAGE::WIDTH", TYPE_DOUBLE, 1, &five, many);  // wider than the getter's type
  Mset_tag(&h, "IMAGE::COMPRESSION_VERSION", TYPE_DOUBLE, 1, &five, many);
  Mset_tag(&h, "IMAGE::X_ROTATION", TYPE_DOUBLE, 1, &five, many);
  Mset_tag(&h, "IMAGE::Y_RESOLUTION", TYPE_DOUBLE, 1, &five, many);
  // The guard follows directly after the destinations, as members of one type leave no gap, so the
  // first value copied too many would change it.
  struct {
    double x, y;
    double guard;
  } xy{0, 0, -1};
  EXPECT_EQ(get_xy_origin_tag(&h, &xy.x, &xy.y), 0);
  EXPECT_EQ(xy.x, 1);
  EXPECT_EQ(xy.y, 2);
  EXPECT_EQ(xy.guard, -1);
  struct {
    double value, guard;
  } res{0, -1};
  EXPECT_GE(get_x_res_tag(&h, &res.value), 0);
  EXPECT_EQ(res.value, 1);
  EXPECT_EQ(res.guard, -1);
  struct {
    uint32_t value, guard;
  } width{0, 0xDEAD};
  EXPECT_GE(get_width_tag(&h, &width.value), 0);
  EXPECT_EQ(width.guard, 0xDEADu);
  struct {
    int32_t v[3];
    int32_t guard;
  } version{{0, 0, 0}, 0x5A5A};
  EXPECT_GE(get_compression_version_tag(&h, version.v), 0);
  EXPECT_EQ(version.guard, 0x5A5A);
  // get_world_info takes one rotation value whatever the tag holds.
  double out[6] = {0, 0, 0, 0, 0, -3};
  struct {
    double value, guard;
  } rot{0, -1};
  // rot.value takes the place of out[4], so that the X rotation has a guard right behind it.
  EXPECT_EQ(get_world_info(&h, &out[0], &out[1], &out[2], &out[3], &rot.value, &out[5]), 0);
  EXPECT_EQ(rot.value, 1);
  EXPECT_EQ(rot.guard, -1);
  EXPECT_EQ(out[5], -3);  // no Y rotation: unchanged
}

TEST(NamedTags, NullsFirstThenTheHandleState) {
  Handle h;
  // Set up and destroyed again, which gives a handle that exists but no longer accepts calls.
  MetadataHandle off;
  Minit(&off);
  Mdestroy(&off);
  double d = 0;
  uint32_t u = 0;
  const struct {
    const char* what;
    std::function<int()> call;
    int result;
  } cases[] = {
      {"set_width null", [&] { return set_width_tag(&off, nullptr); }, MUNINITIALIZED_POINTER},
      {"set_width null handle", [&] { return set_width_tag(nullptr, &u); }, MUNINITIALIZED_POINTER},
      {"set_pcs off", [&] { return set_pcs_tag(&off, 1); }, MMETADATA_NOT_FOUND},
      {"set_xy off", [&] { return set_xy_origin_tag(&off, 1, 2); }, MMETADATA_NOT_FOUND},
      {"set_som null", [&] { return set_som_tag(nullptr); }, MUNINITIALIZED_POINTER},
      {"set_comment null", [&] { return set_comment_tag(&off, nullptr); }, MUNINITIALIZED_POINTER},
      {"set_input_format null", [&] { return set_input_format_tag(&off, nullptr); }, MUNINITIALIZED_POINTER},
      {"set_no_data null", [&] { return set_no_data_value_tag(&h, nullptr, 1, TYPE_BYTE); }, MUNINITIALIZED_POINTER},
      {"set_lut null", [&] { return set_input_lut_tag(&h, nullptr, 1); }, MUNINITIALIZED_POINTER},
      {"set_version off", [&] { return set_compression_version_tag(&off, nullptr); }, MUNINITIALIZED_POINTER},
      {"get_x_res null", [&] { return get_x_res_tag(&off, nullptr); }, MUNINITIALIZED_POINTER},
      {"get_x_res off", [&] { return get_x_res_tag(&off, &d); }, MMETADATA_NOT_FOUND},
      {"get_x_rot off", [&] { return get_x_rot_tag(&off, &d); }, MMETADATA_NOT_FOUND},
      {"get_x_rot absent", [&] { return get_x_rot_tag(&h, &d); }, MFAIL},
      {"get_lut null dims", [&] { return get_input_lut_tag(&h, nullptr, nullptr, nullptr); }, MUNINITIALIZED_POINTER},
      {"get_no_data absent", [&] { return get_no_data_value_tag(&h, &d); }, MFAIL},
      {"get_no_data off", [&] { return get_no_data_value_tag(&off, &d); }, MMETADATA_NOT_FOUND},
      {"get_author", [&] { return get_author_tag(&h, &d); }, MFAIL},
      {"get_copyright", [&] { return get_copyright_tag(&h, &d); }, MFAIL},
      {"set_author", [&] { return set_author_tag(&h, &d); }, MFAIL},
      {"set_copyright", [&] { return set_copyright_tag(&h, &d); }, MFAIL},
      {"get_author null", [&] { return get_author_tag(&h, nullptr); }, MUNINITIALIZED_POINTER},
      {"set_author off", [&] { return set_author_tag(&off, &d); }, MMETADATA_NOT_FOUND},
      {"world null", [&] { return get_world_info(&h, &d, &d, &d, &d, &d, nullptr); }, MUNINITIALIZED_POINTER},
      {"world off", [&] { return get_world_info(&off, &d, &d, &d, &d, &d, &d); }, MMETADATA_NOT_FOUND},
      {"compare null", [&] { return compare_geo_tags(&h, nullptr); }, MUNINITIALIZED_POINTER},
      {"compare off", [&] { return compare_geo_tags(&h, &off); }, MMETADATA_NOT_FOUND},
  };
  for (const auto& c : cases) EXPECT_EQ(c.call(), c.result) << c.what;
  // The one key is the IMAGE::SOM of a new handle.
  EXPECT_EQ(Mget_num_keys(&h), 1);  // the author and copyright calls changed nothing
}

TEST(NamedTags, NoDataValuePrefersTheDefaultDataValue) {
  Handle h;
  const unsigned char byte = 7;
  const short s = -9;
  // The type picks the key, so the two calls leave both tags side by side and the getter has to
  // choose.
  EXPECT_GE(set_no_data_value_tag(&h, &byte, 1, TYPE_BYTE), 0);
  // The destination is written in the type of the tag found, so its variable has to fit: a byte
  // for the first read, a short once the other tag exists.
  unsigned char gotByte = 0;
  EXPECT_EQ(get_no_data_value_tag(&h, &gotByte), Mget_index(&h, "IMAGE::NO_DATA_VALUE"));
  EXPECT_EQ(gotByte, 7);
  EXPECT_GE(set_no_data_value_tag(&h, &s, 1, TYPE_SSHORT), 0);
  short gotShort = 0;
  EXPECT_EQ(get_no_data_value_tag(&h, &gotShort), Mget_index(&h, "IMAGE::DEFAULT_DATA_VALUE"));
  EXPECT_EQ(gotShort, -9);
}

TEST(NamedTags, WorldInfo) {
  Handle h;
  // -7 and -8 mark the two rotations, which are optional: without their tags the call succeeds and
  // leaves them. A missing Y resolution, by contrast, makes the call fail.
  double v[6] = {0, 0, 0, 0, -7, -8};
  set_xy_origin_tag(&h, 10, 20);
  set_x_res_tag(&h, 0.5);
  EXPECT_EQ(get_world_info(&h, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]), MFAIL);  // no Y resolution
  set_y_res_tag(&h, -0.5);
  EXPECT_EQ(get_world_info(&h, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]), 0);
  EXPECT_EQ(std::vector<double>(v, v + 6), (std::vector<double>{10, 20, 0.5, -0.5, -7, -8}));
  const double rot = 0.25;
  const int one = 1;
  // v[4] keeps its mark after this, since each rotation is taken on its own.
  Mset_tag(&h, "IMAGE::Y_ROTATION", TYPE_DOUBLE, 1, &one, &rot);
  EXPECT_EQ(get_world_info(&h, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]), 0);
  EXPECT_EQ(v[5], 0.25);
  EXPECT_EQ(v[4], -7);
}

TEST(NamedTags, CompareGeoTags) {
  Handle a, b;
  // Tags absent from both handles agree; one present on a single side does not, as the next check
  // shows.
  EXPECT_EQ(compare_geo_tags(&a, &b), 0);
  set_x_res_tag(&a, 2.0);
  EXPECT_EQ(compare_geo_tags(&a, &b), MFAIL);
  set_x_res_tag(&b, 2.0);
  EXPECT_EQ(compare_geo_tags(&a, &b), 0);
  set_x_res_tag(&b, NAN);  // NaN counts as equal
  EXPECT_EQ(compare_geo_tags(&a, &b), 0);

  // b's X resolution stays NaN from here on, and the later results of 0 rely on that counting as
  // equal. Each mismatch is undone before the next tag is tried, so an MFAIL can come only from
  // the tag just changed.
  const uint32_t type = 3;
  const int32_t signedType = 3;
  const int one = 1;
  set_data_type_tag(&a, type);
  // Same number and same size, but signed against unsigned, which counts as a difference.
  Mset_tag(&b, "IMAGE::DATA_TYPE", TYPE_SLONG, 1, &one, &signedType);
  EXPECT_EQ(compare_geo_tags(&a, &b), MFAIL);
  set_data_type_tag(&b, type);
  EXPECT_EQ(compare_geo_tags(&a, &b), 0);

  // Only the first value counts; texts compare as texts; tags without values match only each other.
  const double ab[2] = {1, 2}, ac[2] = {1, 3};
  const int two = 2, zero = 0;
  Mset_tag(&a, "IMAGE::Y_RESOLUTION", TYPE_DOUBLE, 1, &two, ab);
  Mset_tag(&b, "IMAGE::Y_RESOLUTION", TYPE_DOUBLE, 1, &two, ac);
  // The pairs 1, 2 and 1, 3 differ in the second value alone.
  EXPECT_EQ(compare_geo_tags(&a, &b), 0);
  Mset_tag(&a, "GEO::ModelTypeGeoKey", TYPE_ASCII, 0, nullptr, "utm");
  Mset_tag(&b, "GEO::ModelTypeGeoKey", TYPE_ASCII, 0, nullptr, "utm");
  EXPECT_EQ(compare_geo_tags(&a, &b), 0);
  Mset_tag(&b, "GEO::ModelTypeGeoKey", TYPE_ASCII, 0, nullptr, "ut");
  EXPECT_EQ(compare_geo_tags(&a, &b), MFAIL);
  Mset_tag(&b, "GEO::ModelTypeGeoKey", TYPE_ASCII, 0, nullptr, "utm");
  // One dimension of size 0 makes a tag that is present but holds no value.
  Mset_tag(&a, "IMAGE::Z_UNITS", TYPE_SHORT, 1, &zero, ab);
  Mset_tag(&b, "IMAGE::Z_UNITS", TYPE_SHORT, 1, &one, ab);
  EXPECT_EQ(compare_geo_tags(&a, &b), MFAIL);
  Mset_tag(&b, "IMAGE::Z_UNITS", TYPE_SHORT, 1, &zero, ab);
  EXPECT_EQ(compare_geo_tags(&a, &b), 0);
  // Types without values never agree, even when alike.
  Mset_tag(&a, "IMAGE::VERTICAL_UNITS", TYPE_RATIONAL, 0, nullptr, ab);
  Mset_tag(&b, "IMAGE::VERTICAL_UNITS", TYPE_RATIONAL, 0, nullptr, ab);
  EXPECT_EQ(compare_geo_tags(&a, &b), MFAIL);
}

}  // namespace
