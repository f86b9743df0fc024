/*
 * Checks ImageSource as a handle on a shared implementation: comparison, name and locality,
 * forwarded getters, and the behaviour with no implementation at all. Most tests wrap an in-memory
 * implementation directly. Those that open by file name go through the global registry, so they
 * clear it to stay independent of other tests.
 */
#include <vandrel/source/ImageSource.h>

#include <vandrel/common/Exception.h>
#include <vandrel/file/FileSpecification.h>
#include <vandrel/file/URL.h>
#include <vandrel/source/ImageDecoder.h>
#include <vandrel/source/ImageProperties.h>
#include <vandrel/source/ImageSourceImpRegistry.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "support/ExpectThrow.h"
#include "support/MemoryFormat.h"

using namespace Vandrel;
using vdtest::CallLog;
using vdtest::MemoryImage;
using vdtest::MemorySourceImp;

namespace {

// Each call builds a new object, so two calls with the same location give sources that compare
// unequal.
SmartPointer<ImageSourceImp> impAt(const char* location) {
  return SmartPointer<ImageSourceImp>(new MemorySourceImp(MemoryImage(), std::make_shared<CallLog>(), URL(location)));
}

// A source class that reports a size of its own.
class CroppedSource : public ImageSource {
 public:
  using ImageSource::ImageSource;
  _dimension<int> getDimensions() const override { return _dimension<int>(64, 32); }
};

}  // namespace

TEST(ImageSource, EqualityIsIdentityOfTheImplementation) {
  const SmartPointer<ImageSourceImp> imp = impAt("file:///images/a.mem");
  const ImageSource a(imp);
  const ImageSource b(imp);
  EXPECT_TRUE(a == b);
  EXPECT_EQ(a.imp().get(), imp.get());
  EXPECT_FALSE(a == ImageSource(impAt("file:///images/a.mem")));  // same location, another object
  // Two handles without an implementation hold the same null and therefore compare equal.
  EXPECT_TRUE(ImageSource() == ImageSource());

  ImageSource c;
  c = a;
  EXPECT_TRUE(c == a);
  c = ImageSource();
  EXPECT_FALSE(c == a);

  // Opened twice through the registry: two implementations.
  auto log = std::make_shared<CallLog>();
  ImageSourceImpRegistry::installFactory(new vdtest::MemoryFactory({MemoryImage()}, log));
  const ImageSource first(FileSpecification("/images/scene.mem"));
  const ImageSource second(FileSpecification("/images/scene.MEM"));
  // The sources opened above stay usable after this, since they hold their implementations
  // themselves and do not need the factory any more.
  ImageSourceImpRegistry::clear();
  EXPECT_FALSE(first == second);
  // The log keeps the spelling of the file name as given, so the second opening is entered as
  // "scene.MEM" and does not count here.
  EXPECT_EQ(log->count("create scene.mem"), 1);
  EXPECT_EQ(first.getName(), "scene.mem");
  EXPECT_TRUE(first.isLocal());
}

TEST(ImageSource, NameAndLocality) {
  struct Case {
    const char* location;
    std::string name;
    bool local;
  };
  const Case cases[] = {
      {"file:///images/a.mem", "a.mem", true},
      {"http://server/images/", "", false},      // no file component
      {"images/a.mem", "a.mem", false},          // no protocol
      {"FILE:///images/a.mem", "a.mem", false},  // the protocol compares with case
  };
  for (const Case& c : cases) {
    const ImageSource s(impAt(c.location));
    EXPECT_EQ(s.getName(), c.name) << c.location;
    EXPECT_EQ(s.isLocal(), c.local) << c.location;
  }
}

TEST(ImageSource, ForwardsToTheImplementation) {
  MemoryImage m;
  m.width = 320;
  m.height = 240;
  m.levels = 3;
  // Borrowed pointer to the implementation inside s, valid only while something still owns that
  // implementation.
  MemorySourceImp* raw = nullptr;
  const SmartPointer<ImageSource> s = vdtest::memorySource(m, std::make_shared<CallLog>(), &raw);
  EXPECT_EQ(s->getWidth(), 320);
  EXPECT_EQ(s->getHeight(), 240);
  EXPECT_EQ(s->getNumLevels(), 3);
  EXPECT_TRUE(s->getGeoInfo() == m.geo);
  EXPECT_EQ(s->getMetadata(), nullptr);  // not overridden by the plug-in
  EXPECT_FALSE(s->isEditable());
  // Comparing addresses shows that the reference leads to the implementation's own object, not to
  // a copy.
  EXPECT_EQ(&s->getProperties(), &raw->getProperties());
  EXPECT_TRUE(s->getColorSpace() == ColorSpace(ColorSpace::RGB));
  EXPECT_EQ(&s->getDefaultPixel(), &raw->getDefaultPixel());
  // The caller owns the decoder. The implementation's lastDecoder is only compared by address.
  std::unique_ptr<ImageDecoder> d(s->createDecoder());
  EXPECT_EQ(d.get(), raw->lastDecoder);

  // Width and height go through the virtual getDimensions.
  const CroppedSource cropped(s->imp());
  // The wrapped implementation still reports 320 x 240, so 64 can only come from the override.
  EXPECT_EQ(cropped.getWidth(), 64);
  EXPECT_EQ(cropped.getHeight(), 32);
}

TEST(ImageSource, WithoutImplementationEveryQuestionThrows) {
  const ImageSource s;
  // Wrapping each call in a lambda lets one loop check them all, and a failure in one does not
  // keep the others from running.
  const std::function<void()> questions[] = {
      [&] { s.getNumLevels(); },         [&] { s.getName(); },       [&] { s.getLocation(); },
      [&] { s.getDimensions(); },        [&] { s.getWidth(); },      [&] { s.getGeoInfo(); },
      [&] { s.getMetadata(); },          [&] { s.isEditable(); },    [&] { s.isLocal(); },
      [&] { s.getProperties(); },        [&] { s.getColorSpace(); }, [&] { s.getDefaultPixel(); },
      [&] { delete s.createDecoder(); },
  };
  for (const auto& q : questions) EXPECT_THROW(q(), NullPointerException);
  // Asking for the implementation itself is the exception: it returns the empty pointer without
  // throwing.
  EXPECT_EQ(s.imp().get(), nullptr);
}

TEST(ImageSource, OpeningAnUnknownFileReportsTheRegistry) {
  // A factory left installed by another test could accept the .mem suffix and let the opening
  // succeed.
  ImageSourceImpRegistry::clear();
  EXPECT_THROW_MSG(ImageSource s(FileSpecification("/images/a.mem")), Exception, "Unrecognized file type.");
}
