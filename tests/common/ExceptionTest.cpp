/*
 * Checks which text the exception classes report and who owns it. Comparing what() as a pointer
 * tells a copied text from the shared one of the message service, while comparing it as a string
 * checks the content. The ownership tests destroy objects in different orders, so a text shared by
 * mistake would be released too early or twice. The rest covers catching by base class and cutting
 * overlong text.
 */
#include <vandrel/common/Exception.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace Vandrel;

namespace {

std::string text(VD_MESSAGE_ID id) { return VD_GetMessageString(id); }

// Each case stores a std::string copy, because the temporary exception and its text are gone when
// the loop runs. Known I/O types add their own message; 5 maps to the "other" text, while 0 and 9
// add nothing, yet the separating space stays.
TEST(Exception, TextsOfEachConstructor) {
  struct Case {
    std::string actual;
    std::string expected;
  } cases[] = {
      {Interrupt().what(), text(VD_MSG_INTERRUPT)},
      {OutOfMemoryException().what(), text(VD_MSG_OUT_OF_MEMORY)},
      {NullPointerException().what(), text(VD_MSG_NULL_POINTER)},
      {NullPointerException(std::string("np")).what(), "np"},
      {InvalidArgumentException().what(), text(VD_MSG_INVALID_ARGUMENT)},
      {InvalidArgumentException("x").what(), "Invalid argument: x"},
      {UnimplementedException().what(), text(VD_MSG_UNIMPLEMENTED)},
      {UnimplementedException("f").what(), "Not implemented: f"},
      {UnimplementedException("a.cpp", 7).what(), "Not implemented: a.cpp, line 7"},
      {IOException().what(), text(VD_MSG_IO)},
      {IOException(WriteError).what(), text(VD_MSG_IO) + " " + text(VD_MSG_IO_WRITE)},
      {IOException(static_cast<IOExceptionType>(5)).what(), text(VD_MSG_IO) + " " + text(VD_MSG_IO_OTHER)},
      {IOException(static_cast<IOExceptionType>(0)).what(), text(VD_MSG_IO) + " "},
      {IOException(static_cast<IOExceptionType>(9)).what(), text(VD_MSG_IO) + " "},
      {IOException("abc", ReadError).what(), text(VD_MSG_IO_READ) + " abc"},
      {IOException("c", CloseError).what(), text(VD_MSG_IO_CLOSE) + " c"},
      {DataFormatException().what(), text(VD_MSG_DATA_FORMAT)},
      {DataFormatException(false).what(), text(VD_MSG_DATA_FORMAT)},
      {DataFormatException("d").what(), text(VD_MSG_DATA_FORMAT) + " d"},
      {UnsupportedVersionException().what(), text(VD_MSG_UNSUPPORTED_VERSION)},
      {UnsupportedVersionException("v").what(), text(VD_MSG_UNSUPPORTED_VERSION) + " v"},
      {GeometryException().what(), "Geometry Exception"},
      {GeometryException("g").what(), "g"},
      {Exception(VD_MSG_IO_OPEN).what(), text(VD_MSG_IO_OPEN)},
      {Exception(std::string("s")).what(), "s"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected);
}

TEST(Exception, NullTextStaysNullThroughCopies) {
  // The cast selects the pointer constructor. Null must come back as null and not as an empty
  // string, also after copying and assigning.
  const Exception e(static_cast<const char*>(nullptr));
  EXPECT_EQ(e.what(), nullptr);
  const Exception copy(e);
  EXPECT_EQ(copy.what(), nullptr);
  Exception assigned("x");
  // The target had a text before, so assignment must also replace an existing text by null.
  assigned = e;
  EXPECT_EQ(assigned.what(), nullptr);
}

TEST(Exception, CopiesOwnTheirTextAndSelfAssignmentKeepsIt) {
  Exception a("first");
  Exception b(a);
  // Different addresses show that the copy has a text of its own.
  EXPECT_NE(a.what(), b.what());
  EXPECT_STREQ(b.what(), "first");
  Exception& self = a;
  // An assignment that released its own text before copying would lose it here.
  a = self;
  EXPECT_STREQ(a.what(), "first");
  IOException io("f", OpenError);
  IOException io2;
  io2 = io;
  // Assignment has to carry the I/O type along with the text.
  EXPECT_EQ(io2.type(), OpenError);
  EXPECT_STREQ(io2.what(), io.what());
}

TEST(Exception, OutOfMemoryRefersToTheServiceText) {
  const OutOfMemoryException e;
  // Compares addresses: the exception points at the service's text and needs no memory of its own.
  EXPECT_EQ(e.what(), VD_GetMessageString(VD_MSG_OUT_OF_MEMORY));
  OutOfMemoryException copy(e);
  EXPECT_EQ(copy.what(), e.what());
  OutOfMemoryException other;
  other = copy;
  EXPECT_EQ(other.what(), e.what());
  // Assigning through the base makes it own a copy; nothing is freed that it does not own.
  Exception& base = other;
  base = Exception("owned");
  EXPECT_STREQ(other.what(), "owned");
}

// An out-of-memory exception given a text of its own through the base: copies and assignments of
// it, destroyed in any order, each keep a text that lives as long as they do.
TEST(Exception, OutOfMemoryWithItsOwnTextNeverSharesIt) {
  // Builds an out-of-memory exception that owns its text, by assigning through the base class.
  const auto owning = [] {
    auto e = std::make_unique<OutOfMemoryException>();
    static_cast<Exception&>(*e) = Exception("owned text");
    return e;
  };
  // Both orders are needed: destroying the original first exposes copies that point into it, the
  // other order exposes copies that release its text.
  for (const bool originalFirst : {true, false}) {
    SCOPED_TRACE(originalFirst ? "original destroyed first" : "copy destroyed first");
    auto original = owning();
    auto copied = std::make_unique<OutOfMemoryException>(*original);
    // This target still refers to the service's text, while overOwned below already owns one that
    // the assignment has to replace.
    auto assigned = std::make_unique<OutOfMemoryException>();
    *assigned = *original;
    auto overOwned = owning();
    *overOwned = *copied;
    EXPECT_NE(copied->what(), original->what());
    if (originalFirst) {
      original.reset();
      EXPECT_STREQ(copied->what(), "owned text");
      EXPECT_STREQ(assigned->what(), "owned text");
      EXPECT_STREQ(overOwned->what(), "owned text");
    } else {
      copied.reset();
      assigned.reset();
      overOwned.reset();
      EXPECT_STREQ(original->what(), "owned text");
    }
  }
  // A copy of one that refers to the service's text still refers to it: nothing is allocated.
  auto referring = std::make_unique<OutOfMemoryException>();
  // The target owns a text that must give way to the shared pointer; the address comparison below
  // holds even though the source is destroyed by then.
  auto target = owning();
  *target = *referring;
  referring.reset();
  EXPECT_EQ(target->what(), VD_GetMessageString(VD_MSG_OUT_OF_MEMORY));
}

TEST(Exception, HierarchyCatches) {
  // EXPECT_THROW also accepts derived types, so this proves the inheritance and not the exact
  // class.
  EXPECT_THROW(throw UnsupportedVersionException("v"), DataFormatException);
  EXPECT_THROW(throw UnsupportedVersionException(), Exception);
  EXPECT_THROW(throw IOException(ReadError), Exception);
  EXPECT_THROW(throw GeometryException(), Exception);
}

TEST(Exception, LongFormattedTextIsTruncatedToTheBuffer) {
  const std::string huge(5000, 'x');
  const InvalidArgumentException e(huge.c_str());
  const std::string what = e.what();
  // The full text would have 18 + 5000 = 5018 characters; 999 remain, with the prefix intact.
  EXPECT_EQ(what.size(), 999u);
  EXPECT_EQ(what.rfind("Invalid argument: x", 0), 0u);
}

}  // namespace
