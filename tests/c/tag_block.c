/* The tag block functions from C: write a block to a file, read it into a fresh handle. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vandrel/metadata/NamedTags.h>
#include <vandrel/metadata/TagMetadata.h>

/* Failed checks are counted, not fatal, so one run reports them all; the count decides the exit
   code. */
static int failures = 0;

/* Evaluates the condition once, which matters because many checks wrap calls that change the
   handle. The do-while makes the macro a single statement, also in an if without braces. */
#define CHECK(cond)                                              \
  do {                                                           \
    if (!(cond)) {                                               \
      fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #cond); \
      ++failures;                                                \
    }                                                            \
  } while (0)

int main(void) {
  MetadataHandle out, in;
  const uint32_t width = 640;
  const int dims[2] = {2, 3};
  const short table[6] = {1, -2, 3, -4, 5, -6};
  short back[6] = {0};
  uint32_t gotWidth = 0;
  double x = 0, y = 0;
  char* comment = NULL;
  int numDims = 0, gotDims[2] = {0, 0};
  int* dimsOut = gotDims;
  FILE* f = tmpfile();

  CHECK(f != NULL);
  Minit(&out);
  CHECK(Mis_initialized(&out) == MSUCCESS);
  /* The setters return the position of the tag. The first one gets 1 because a fresh handle
     already holds an entry at 0, which is why six keys are expected after five setters. */
  CHECK(set_width_tag(&out, &width) == 1);
  CHECK(set_xy_origin_tag(&out, 1.5, -2.5) == 2);
  CHECK(set_comment_tag(&out, "from C") == 3);
  CHECK(Mset_tag(&out, "TABLE", TYPE_SSHORT, 2, dims, table) == 4);
  CHECK(set_eom_tag(&out) == 5);
  CHECK(Mwrite_metadata(&out, f) == MSUCCESS);
  /* The same stream is read next; C requires repositioning between writing and reading. */
  rewind(f);

  Minit(&in);
  CHECK(Mread_metadata(&in, f) == MSUCCESS);
  CHECK(Mget_num_keys(&in) == 6);
  CHECK(get_width_tag(&in, &gotWidth) == 1 && gotWidth == 640);
  /* This getter reports 0 for success, not a position. Both numbers are exact in binary, so == is
     fitting. */
  CHECK(get_xy_origin_tag(&in, &x, &y) == 0 && x == 1.5 && y == -2.5);
  CHECK(get_comment_tag(&in, &comment) == 3 && comment != NULL && strcmp(comment, "from C") == 0);
  /* The getter hands over an allocated string that the caller must free. */
  free(comment);
  CHECK(Mget_value(&in, "TABLE", back) == 4 && memcmp(back, table, sizeof back) == 0);
  CHECK(Mget_value_size(&in, "TABLE", &numDims, &dimsOut) == 0 && numDims == 2 && gotDims[1] == 3);
  CHECK(compare_geo_tags(&out, &in) == 0);
  CHECK(strcmp(result_tag_type(TYPE_SSHORT), "TYPE_SSHORT") == 0);

  Mdestroy(&in);
  Mdestroy(&out);
  CHECK(Mis_initialized(&out) == MFAIL);
  fclose(f);
  return failures == 0 ? 0 : 1;
}
