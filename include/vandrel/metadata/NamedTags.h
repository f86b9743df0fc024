/* The well-known tags of the toolkit's images under fixed keys, types and shapes. Plain C.
   Every function takes the handle first: a null handle or a null pointer argument gives -6, then an
   uninitialized handle -4. Setters return the slot index of the stored tag; getters the slot index
   of the tag read, or -1 when it is absent.

   Texts: a text getter stores in *text a newly allocated copy of the tag's first text, which the
   caller releases with free() (the same rule as Mget_value for TYPE_ASCII tags). A getter whose
   destination is one value (or a fixed number of them) never writes more than that: it copies the
   first bytes of the stored values, however many the tag holds, and answers -1 when the tag is a
   text where a number is expected or a number where a text is expected. */
#pragma once

#include <stdint.h>

#include <vandrel/common/Export.h>
#include <vandrel/metadata/TagMetadata.h>

#ifdef __cplusplus
extern "C" {
#endif

VD_API int set_som_tag(MetadataHandle* handle);
VD_API int set_eom_tag(MetadataHandle* handle);
VD_API int set_pcs_tag(MetadataHandle* handle, unsigned short pcs);
VD_API int set_datum_tag(MetadataHandle* handle, unsigned short datum);
VD_API int set_bits_per_sample_tag(MetadataHandle* handle, unsigned short bits);
VD_API int set_units_tag(MetadataHandle* handle, unsigned short units);
/** Stored as one TYPE_DOUBLE tag of dimensions {2}: x then y. */
VD_API int set_xy_origin_tag(MetadataHandle* handle, double x, double y);
VD_API int set_x_res_tag(MetadataHandle* handle, double resolution);
VD_API int set_y_res_tag(MetadataHandle* handle, double resolution);
VD_API int set_z_res_tag(MetadataHandle* handle, double resolution);
VD_API int set_comment_tag(MetadataHandle* handle, const char* comment);
VD_API int set_width_tag(MetadataHandle* handle, const uint32_t* width);
VD_API int set_height_tag(MetadataHandle* handle, const uint32_t* height);
/** Stored without dimensions (one value). */
VD_API int set_input_format_tag(MetadataHandle* handle, const char* format);
VD_API int set_input_name_tag(MetadataHandle* handle, const char* name);
VD_API int set_input_file_size_tag(MetadataHandle* handle, const double* size);
/** "IMAGE::NO_DATA_VALUE" for TYPE_BYTE values, "IMAGE::DEFAULT_DATA_VALUE" for any other type. */
VD_API int set_no_data_value_tag(MetadataHandle* handle, const void* values, int count, int type);
VD_API int set_transparent_data_value_tag(MetadataHandle* handle, const void* values, int count, int type);
/** 3 times n bytes, dimensions {3, n}. */
VD_API int set_input_lut_tag(MetadataHandle* handle, const unsigned char* lut, int n);
/** Three signed 32-bit values. */
VD_API int set_compression_version_tag(MetadataHandle* handle, const int32_t* version);
VD_API int set_creation_date_tag(MetadataHandle* handle, const char* date);
VD_API int set_target_compression_ratio_tag(MetadataHandle* handle, const float* ratio);
VD_API int set_compression_nlev_tag(MetadataHandle* handle, const uint32_t* levels);
VD_API int set_compression_weight_tag(MetadataHandle* handle, const float* weight);
VD_API int set_compression_kweight_tag(MetadataHandle* handle, const float* weight);
VD_API int set_compression_gamma_tag(MetadataHandle* handle, const float* gamma);
VD_API int set_compression_block_size_tag(MetadataHandle* handle, const uint32_t* size);
/** Stores the byte 0 under "IMAGE::NO_DITHER". */
VD_API int set_dither_tag(MetadataHandle* handle);
VD_API int set_color_scheme_tag(MetadataHandle* handle, uint32_t scheme);
VD_API int set_data_type_tag(MetadataHandle* handle, uint32_t type);

VD_API int get_pcs_tag(const MetadataHandle* handle, unsigned short* pcs);
VD_API int get_datum_tag(const MetadataHandle* handle, unsigned short* datum);
VD_API int get_bits_per_sample_tag(const MetadataHandle* handle, unsigned short* bits);
VD_API int get_units_tag(const MetadataHandle* handle, unsigned short* units);
/** The tag's first two values; 0 on success (not the slot index), -1 when the tag is absent. */
VD_API int get_xy_origin_tag(const MetadataHandle* handle, double* x, double* y);
VD_API int get_x_res_tag(const MetadataHandle* handle, double* resolution);
VD_API int get_y_res_tag(const MetadataHandle* handle, double* resolution);
VD_API int get_z_res_tag(const MetadataHandle* handle, double* resolution);
/** Every stored value, as Mget_value: the destination must have room for all of them. */
VD_API int get_x_rot_tag(const MetadataHandle* handle, void* rotation);
VD_API int get_y_rot_tag(const MetadataHandle* handle, void* rotation);
VD_API int get_comment_tag(const MetadataHandle* handle, char** comment);
VD_API int get_width_tag(const MetadataHandle* handle, uint32_t* width);
VD_API int get_height_tag(const MetadataHandle* handle, uint32_t* height);
VD_API int get_input_format_tag(const MetadataHandle* handle, char** format);
VD_API int get_input_name_tag(const MetadataHandle* handle, char** name);
VD_API int get_input_file_size_tag(const MetadataHandle* handle, double* size);
/** "IMAGE::DEFAULT_DATA_VALUE", or "IMAGE::NO_DATA_VALUE" when that one is absent; every stored
    value, as Mget_value. */
VD_API int get_no_data_value_tag(const MetadataHandle* handle, void* values);
VD_API int get_transparent_data_value_tag(const MetadataHandle* handle, void* values);
/** Every stored byte, as Mget_value; *numDims and (*dims)[0..1] receive the tag's dimensions. */
VD_API int get_input_lut_tag(const MetadataHandle* handle, unsigned char* lut, int* numDims, int** dims);
/** The first three values. */
VD_API int get_compression_version_tag(const MetadataHandle* handle, int32_t* version);
VD_API int get_creation_date_tag(const MetadataHandle* handle, char** date);
VD_API int get_target_compression_ratio_tag(const MetadataHandle* handle, float* ratio);
VD_API int get_compression_nlev_tag(const MetadataHandle* handle, uint32_t* levels);
VD_API int get_compression_weight_tag(const MetadataHandle* handle, float* weight);
VD_API int get_compression_kweight_tag(const MetadataHandle* handle, float* weight);
VD_API int get_compression_gamma_tag(const MetadataHandle* handle, float* gamma);
VD_API int get_compression_block_size_tag(const MetadataHandle* handle, uint32_t* size);
VD_API int get_dither_tag(const MetadataHandle* handle, unsigned char* dither);
VD_API int get_color_scheme_tag(const MetadataHandle* handle, uint32_t* scheme);
VD_API int get_data_type_tag(const MetadataHandle* handle, uint32_t* type);

/** No author or copyright tag exists: after the common checks these always return -1. */
VD_API int get_author_tag(const MetadataHandle* handle, void* author);
VD_API int get_copyright_tag(const MetadataHandle* handle, void* copyright);
VD_API int set_author_tag(const MetadataHandle* handle, void* author);
VD_API int set_copyright_tag(const MetadataHandle* handle, void* copyright);

/** Origin and resolutions are required (-1 without them); an absent rotation leaves its
    destination unchanged. 0 on success. */
VD_API int get_world_info(const MetadataHandle* handle, double* xOrigin, double* yOrigin, double* xResolution,
                          double* yResolution, double* xRotation, double* yRotation);
/** 0 when both handles hold the same georeferencing tags with equal first values, -1 otherwise. */
VD_API int compare_geo_tags(const MetadataHandle* a, const MetadataHandle* b);

#ifdef __cplusplus
}
#endif
