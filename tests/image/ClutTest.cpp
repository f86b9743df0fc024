/*
 * Checks a colour table: how it is laid out, how entries are written and read, and how the index
 * nearest to a colour is found. The sample type given at construction decides which pointer type
 * may be used later, and a mismatch is refused before the index is looked at. The search returns
 * -1 when there is nothing to match or nothing close enough. Copies have their own entries and
 * must keep answering after the table they came from is gone.
 */
#include <vandrel/image/Clut.h>

#include <gtest/gtest.h>

#include <string>

#include <vandrel/common/Exception.h>
#include <vandrel/image/Pixel.h>

#include "support/ExpectThrow.h"

using namespace Vandrel;

namespace {

// Takes the expected text from the exception class itself, so the tests do not depend on how that
// class words its message around the argument.
std::string invalidArgument(const char* what) { return InvalidArgumentException(what).what(); }

TEST(Clut, NearestEntryBySquaredDistanceWithTiesToTheFirst) {
  const unsigned char blackWhite[] = {0, 0, 0, 255, 255, 255};
  const Clut clut(ColorSpace(ColorSpace::RGB), 2, ImageBufferInfo::UInt8, blackWhite);
  // For {200, 10, 200} the squared distance to black is 40000 + 100 + 40000 = 80100 and to white
  // 3025 + 60025 + 3025 = 66075, so white wins. The grey values 128 and 127 lie on either side of
  // the middle.
  struct Case {
    unsigned char colour[3];
    int index;
  } cases[] = {{{100, 100, 100}, 0}, {{200, 10, 200}, 1}, {{128, 128, 128}, 1}, {{127, 127, 127}, 0}};
  for (const Case& c : cases) EXPECT_EQ(clut.getIndex(c.colour), c.index);

  // Entries 0 and 1 are equal, both at squared distance 3 from {6, 6, 6}, and the third is at 27.
  // The first of the equal ones must be returned.
  const unsigned short twins[] = {5, 5, 5, 5, 5, 5, 9, 9, 9};
  const Clut same(ColorSpace(ColorSpace::RGB), 3, ImageBufferInfo::UInt16, twins);
  const unsigned short six[] = {6, 6, 6};
  EXPECT_EQ(same.getIndex(six), 0);
}

TEST(Clut, ColourTooFarFromEveryEntryHasNoIndex) {
  const float entries[] = {0, 0, 0, 1, 1, 1};
  const Clut clut(ColorSpace(ColorSpace::RGB), 2, ImageBufferInfo::Float32, entries);
  // The nearest entry is still about 1e12 away in squared distance, so being the best match is not
  // enough for an index.
  const float far[] = {1e6f, 0, 0};
  EXPECT_EQ(clut.getIndex(far), -1);
  const float near[] = {0.9f, 1, 1};
  EXPECT_EQ(clut.getIndex(near), 1);
  // A table without a look-up object, or without entries, answers -1.
  EXPECT_EQ(Clut().getIndex(near), -1);
  EXPECT_EQ(Clut(ColorSpace(ColorSpace::RGB), 0, ImageBufferInfo::Float32, nullptr).getIndex(near), -1);
}

TEST(Clut, ConstructionLaysOutEntriesAndRefusesOtherSampleTypes) {
  ImageBufferInfo::SampleType refused[] = {ImageBufferInfo::UInt32, ImageBufferInfo::Float64,
                                           static_cast<ImageBufferInfo::SampleType>(7)};
  for (ImageBufferInfo::SampleType t : refused)
    EXPECT_THROW_MSG(Clut(ColorSpace(ColorSpace::RGB), 2, t, nullptr), Exception, "Illegal sample type");
  // A negative length is refused, whereas a length of 0 makes a valid table without entries.
  EXPECT_THROW(Clut(ColorSpace(ColorSpace::RGB), -1, ImageBufferInfo::UInt8, nullptr), InvalidArgumentException);

  const Clut gray(ColorSpace(ColorSpace::Grayscale), 4, ImageBufferInfo::UInt16, nullptr);
  EXPECT_EQ(gray.getLength(), 4);
  EXPECT_EQ(gray.getProperties().stride(), 1);
  EXPECT_EQ(gray.getProperties().bitsPerSample(), 8);
  // One grey sample of two bytes: the entry size follows the sample type, not the bits per sample
  // reported above.
  EXPECT_EQ(gray.entrySize(), 2u);
  EXPECT_FALSE(gray.empty());
  // The type of this pointer selects the getEntry() overload, and the call makes it point at the
  // entry.
  const unsigned short* entry = nullptr;
  gray.getEntry(3, entry);
  EXPECT_EQ(entry[0], 0);  // zero-filled
  EXPECT_TRUE(Clut().empty());
}

TEST(Clut, SetEntryChecksTypeBeforeIndexAndLeavesTableUnchanged) {
  const unsigned char two[] = {1, 2, 3, 4, 5, 6};
  Clut clut(ColorSpace(ColorSpace::RGB), 2, ImageBufferInfo::UInt8, two);
  const unsigned char c8[] = {7, 8, 9};
  const unsigned short c16[] = {7, 8, 9};
  const float cf[] = {7, 8, 9};
  struct Case {
    // Lambdas without captures convert to a plain function pointer. Each row is handed all three
    // colours and uses at most one.
    void (*call)(Clut&, const unsigned char*, const unsigned short*, const float*);
    const char* text;
  } cases[] = {
      {[](Clut& c, const unsigned char* a, const unsigned short*, const float*) { c.setEntry(2, a); },
       "LUT index out of bounds."},
      {[](Clut& c, const unsigned char* a, const unsigned short*, const float*) { c.setEntry(-1, a); },
       "LUT index out of bounds."},
      {[](Clut& c, const unsigned char*, const unsigned short* b, const float*) { c.setEntry(0, b); },
       "Attempt to add incompatible data type to LUT"},
      {[](Clut& c, const unsigned char*, const unsigned short* b, const float*) { c.setEntry(9, b); },
       "Attempt to add incompatible data type to LUT"},
      {[](Clut& c, const unsigned char*, const unsigned short*, const float* f) { c.setEntry(1, f); },
       "Attempt to add incompatible data type to LUT"},
      {[](Clut& c, const unsigned char*, const unsigned short*, const float*) { c.setEntry(0, Pixel()); },
       "Attempt to add incompatible data type to LUT"},
      {[](Clut& c, const unsigned char*, const unsigned short*, const float*) {
         // This pixel passes the type check, unlike the default one above, so the index 5 is what
         // gets reported.
         c.setEntry(5, Pixel(ImageBufferInfo()));
       },
       "LUT index out of bounds."},
  };
  for (const Case& c : cases)
    EXPECT_THROW_MSG(c.call(clut, c8, c16, cf), InvalidArgumentException, invalidArgument(c.text));
  // Entry 1 still starts with its first value 4, so none of the refused calls wrote to it.
  const unsigned char* entry = nullptr;
  clut.getEntry(1, entry);
  EXPECT_EQ(entry[0], 4);
  EXPECT_THROW(clut.getEntry(2, entry), InvalidArgumentException);
  const float* wrong = nullptr;
  EXPECT_THROW(clut.getEntry(0, wrong), InvalidArgumentException);

  clut.setEntry(1, c8);
  clut.getEntry(1, entry);
  EXPECT_EQ(entry[2], 9);
  clut.setEntry(0, Pixel(c8, ImageBufferInfo()));
  clut.getEntry(0, entry);
  EXPECT_EQ(entry[1], 8);
}

TEST(Clut, CopiesOwnTheirTableAndTheirLookUpServesThem) {
  const unsigned char blackWhite[] = {0, 0, 0, 255, 255, 255};
  // Held by pointer so that the original can be destroyed in the middle of the test.
  auto original = std::make_unique<Clut>(ColorSpace(ColorSpace::RGB), 2, ImageBufferInfo::UInt8, blackWhite);
  Clut copy(*original);
  EXPECT_NE(copy.getTable(), original->getTable());
  const unsigned char grey[] = {0, 0, 0};
  original->setEntry(0, grey);
  original.reset();  // a look-up still bound to the original would read freed memory here
  const unsigned char light[] = {200, 200, 200};
  // The squared distance is 3 * 55 * 55 = 9075 to white and 120000 to black.
  EXPECT_EQ(copy.getIndex(light), 1);

  // Starts with one entry, so taking over an empty table has to clear the length and the entries
  // already there.
  Clut assigned(ColorSpace(ColorSpace::Grayscale), 1, ImageBufferInfo::UInt8, nullptr);
  assigned = Clut();
  EXPECT_TRUE(assigned.empty());
  EXPECT_EQ(assigned.getLength(), 0);
  EXPECT_EQ(assigned.getIndex(light), -1);
  // With source and target the same, the entries must not be released before they are copied.
  Clut& self = copy;
  copy = self;
  EXPECT_EQ(copy.getIndex(light), 1);
}

}  // namespace
