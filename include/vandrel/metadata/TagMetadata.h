/* The tag block: named, typed, dimensioned values kept in a handle, read from and written to a
   FILE stream. Plain C; the functions never throw and report failures as negative result codes. */
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <vandrel/common/Export.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Result codes. Operations that find or store a tag return its slot index (0 or more) instead
    of MSUCCESS. */
enum MetadataResult {
  MSUCCESS = 0,
  MFAIL = -1, /* also: tag not found, key too long, short or damaged block */
  MTAG_EXISTS = -2,
  MALL_TAGS_USED = -3,
  MMETADATA_NOT_FOUND = -4,
  MVERSION_INCOMPATIBLE = -5,
  MUNINITIALIZED_POINTER = -6,
  MBAD_DIMENSION_COUNT = -7,
  MBAD_STORED_DIMENSION_COUNT = -8
};

/** Tag types. Any number is accepted as a type; numbers other than 1-3 and 5-10 have no values. */
enum MetadataTagType {
  TYPE_BYTE = 1,     /* unsigned 8-bit */
  TYPE_SHORT = 2,    /* unsigned 16-bit */
  TYPE_LONG = 3,     /* unsigned 32-bit */
  TYPE_RATIONAL = 4, /* no values */
  TYPE_ASCII = 5,    /* NUL-terminated texts */
  TYPE_FLOAT = 6,
  TYPE_DOUBLE = 7,
  TYPE_SBYTE = 8,
  TYPE_SSHORT = 9,
  TYPE_SLONG = 10,
  TYPE_UNKNOWN = 11 /* no values; the type of a free slot */
};

/** Longest key, in characters. */
#define M_MAX_KEY_LENGTH 100

/** One slot of a handle's table; free while key is null. */
typedef struct MetadataTag {
  char* key;
  int32_t type;
  int32_t numValues; /* product of the dimensions, 1 without dimensions */
  int32_t dims[10];  /* only the first numDims are used */
  int32_t numDims;   /* 0, 1 or 2 */
  void* values;      /* numValues packed values of the type (numeric types) */
  char** texts;      /* numValues texts (TYPE_ASCII) */
} MetadataTag;

/** The caller allocates and frees the handle; Minit and Mdestroy fill and empty it. */
typedef struct MetadataHandle {
  uint16_t version;
  uint16_t minorVersion;
  int32_t numTags;  /* slots in use */
  int32_t capacity; /* slots in the table, grown 100 at a time */
  int32_t state;    /* 0 while initialized, -1 otherwise */
  MetadataTag* tags;
} MetadataHandle;

/** Version 1.0, an empty table of 100 slots and the tag "IMAGE::SOM" in slot 0. When the table
    cannot be obtained the handle is left uninitialized (state -1). */
VD_API void Minit(MetadataHandle* handle);
/** Releases every tag and the table; the handle may be initialized again. */
VD_API void Mdestroy(MetadataHandle* handle);
/** 0 when initialized, -1 when not, -6 for a null handle. */
VD_API int Mis_initialized(const MetadataHandle* handle);
/** Copies every tag of `source` except "IMAGE::SOM" and "IMAGE::EOM" into `destination`. */
VD_API void Mcopy_metadata(MetadataHandle* destination, const MetadataHandle* source);

/** Stores a tag in the lowest free slot, replacing any tag of the same key. `values` holds the
    product of the dimensions packed values of the type; for TYPE_ASCII it is one text that every
    value receives a copy of; for the types without values it must still be non-null. A negative
    dimension or a product beyond 2^31-1 values gives MFAIL. */
VD_API int Mset_tag(MetadataHandle* handle, const char* key, int type, int numDims, const int* dims,
                    const void* values);
VD_API int Mdelete_tag(MetadataHandle* handle, const char* key);
/** Copies one tag, of any type; several texts arrive as copies of the first. */
VD_API int Mcopy_tag(MetadataHandle* destination, const MetadataHandle* source, const char* key);

/** Copies all the tag's values into `destination`, which must have room for them. For TYPE_ASCII
    the destination is an array of numValues `char*` that receives newly allocated copies of the
    texts: the caller releases each of them with free(). */
VD_API int Mget_value(const MetadataHandle* handle, const char* key, void* destination);
/** *numDims receives the number of dimensions and (*dims)[i] dimension i (at most 2 entries). */
VD_API int Mget_value_size(const MetadataHandle* handle, const char* key, int* numDims, int** dims);
VD_API int Mget_value_type(const MetadataHandle* handle, const char* key, int* type);
VD_API int Mget_index(const MetadataHandle* handle, const char* key);
/** numTags, or -4 for a null handle. */
VD_API int Mget_num_keys(const MetadataHandle* handle);
/** The key of slot n (null for a free slot), owned by the handle. */
VD_API const char* Mget_key_n(const MetadataHandle* handle, int n);
/** Stores in (*indices)[0..] the slots whose keys contain `part` and returns how many; the array
    needs room for numTags entries. */
VD_API int Mfind_keys(const MetadataHandle* handle, const char* part, int** indices);
VD_API int Mrename_key(MetadataHandle* handle, const char* oldKey, const char* newKey);

/** Writes the block: FF D1, version, every tag in slot order, FF D2, then flushes the stream.
    MFAIL when a write or the flush fails (a full disk often shows only at the flush). */
VD_API int Mwrite_metadata(const MetadataHandle* handle, FILE* out);
/** Adds the tags of one block up to its "IMAGE::EOM" record. A record whose value count does not
    match its dimensions is refused as damaged (MFAIL), as is the record that takes the whole
    block past 2^20 values or 64 MiB of storage (texts: every copy and 32 bytes each for its
    pointer and allocation); tags stored before a failure stay. */
VD_API int Mread_metadata(MetadataHandle* handle, FILE* in);
/** One line per value of every tag on the standard output. */
VD_API void Mprint(const MetadataHandle* handle);
/** Prints the code's name on the standard output, without a line end. */
VD_API void result_code(int code);
/** The type's name, or "Error: tag_type unknown.". */
VD_API const char* result_tag_type(int type);

#ifdef __cplusplus
}
#endif
