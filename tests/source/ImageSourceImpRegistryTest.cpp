/*
 * Drives the static registry that files factories under suffixes, mime types and format ids, and
 * opens files through them. Scripted factories accept, refuse or return null, and each notes in a
 * shared trace when it is asked and when it is destroyed, so the tests can read search order and
 * ownership from that trace. The registry is global state, so the fixture empties it before and
 * after each test. Expected search orders follow from the keys, not from the order of
 * installation.
 */
#include <vandrel/source/ImageSourceImpRegistry.h>

#include <vandrel/common/Exception.h>
#include <vandrel/file/FileSpecification.h>
#include <vandrel/source/ImageSource.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/ExpectThrow.h"

using namespace Vandrel;

namespace {

// The registry only hands implementations on; it never asks them anything.
class OpaqueImp : public ImageSourceImp {
 public:
  explicit OpaqueImp(std::string made) : madeBy(std::move(made)) {}
  const URL& getLocation() override { throw UnimplementedException(); }
  _dimension<int> getDimensions() override { return _dimension<int>(1, 1); }
  int getNumLevels() override { return 1; }
  const GeoInfo& getGeoInfo() override { throw UnimplementedException(); }
  bool isEditable() override { return false; }
  const ImageProperties& getProperties() override { throw UnimplementedException(); }
  const Pixel& getDefaultPixel() override { throw UnimplementedException(); }
  ImageDecoder* createDecoder() override { return nullptr; }
  // Name of the factory that built this object; it shows whose answer the registry returned.
  std::string madeBy;
};

// Refuse throws DataFormatException and Null returns an empty pointer. The two are kept apart
// because a search without a suffix goes on after a refusal but ends at a null.
enum class Answer { Accept, Refuse, Null };

// Names are appended in call order and repeated when a factory is asked twice. Factories share
// ownership of the trace, so their destructors can still write to it whenever the registry lets go
// of them.
struct Trace {
  std::vector<std::string> tried;
  std::vector<std::string> destroyed;
};

// A factory that answers every file the same way and notes each call in a shared trace.
class ScriptedFactory : public ImageSourceImpFactory {
 public:
  // The ids come in as plain ints so that a test can write {7, -12}; each is cast to the enum
  // below.
  ScriptedFactory(std::string n, Answer a, std::shared_ptr<Trace> t, std::vector<std::string> exts,
                  std::vector<std::string> mimes = {}, std::vector<int> ids = {})
      : name(std::move(n)), answer(a), trace(std::move(t)) {
    // The key lists are inherited members, so they are filled in the body rather than in the
    // initializer list. They must be complete before the factory is handed to installFactory.
    extensions = std::move(exts);
    mimeTypes = std::move(mimes);
    for (int id : ids) formatIDs.push_back(static_cast<VDImageFormatID>(id));
  }
  ~ScriptedFactory() override { trace->destroyed.push_back(name); }
  SmartPointer<ImageSourceImp> create(const FileSpecification&) override {
    // Noted before the answer is chosen, so a factory that throws still shows up as tried.
    trace->tried.push_back(name);
    switch (answer) {
      case Answer::Refuse: throw DataFormatException("not mine");
      case Answer::Null: return SmartPointer<ImageSourceImp>();
      default: return SmartPointer<ImageSourceImp>(new OpaqueImp(name));
    }
  }
  std::string name;

 private:
  Answer answer;
  std::shared_ptr<Trace> trace;
};

// The cast is unchecked: pass only a non-null implementation made by a ScriptedFactory. The name
// is returned by value, so it outlives a temporary pointer given as the argument.
std::string madeBy(const SmartPointer<ImageSourceImp>& imp) { return static_cast<OpaqueImp*>(imp.get())->madeBy; }

// A failed lookup yields an empty pointer, which becomes "(none)" so that a wrong result fails
// with a readable text instead of a null dereference.
std::string nameOf(const SmartPointer<ImageSourceImpFactory>& f) {
  return f.get() ? static_cast<ScriptedFactory*>(f.get())->name : "(none)";
}

class ImageSourceImpRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override { ImageSourceImpRegistry::clear(); }
  void TearDown() override { ImageSourceImpRegistry::clear(); }
  std::shared_ptr<Trace> trace = std::make_shared<Trace>();
};

}  // namespace

TEST_F(ImageSourceImpRegistryTest, EmptyRegistryKnowsNothing) {
  EXPECT_THROW_MSG(ImageSourceImpRegistry::create(FileSpecification("/d/a.jpg")), Exception, "Unrecognized file type.");
  EXPECT_FALSE(ImageSourceImpRegistry::supportsExt("jpg"));
  EXPECT_FALSE(ImageSourceImpRegistry::supportsMime("image/jpeg"));
  EXPECT_FALSE(ImageSourceImpRegistry::supportsFormat(static_cast<VDImageFormatID>(0)));
  EXPECT_EQ(ImageSourceImpRegistry::getFactoryForExt("jpg").get(), nullptr);

  ImageSourceImpRegistry::installFactory(nullptr);  // makes the (empty) table, installs nothing
  EXPECT_THROW_MSG(ImageSourceImpRegistry::create(FileSpecification("/d/a")), Exception, "Unrecognized file type.");
}

TEST_F(ImageSourceImpRegistryTest, KeysMatchWithoutRegardToCase) {
  ImageSourceImpRegistry::installFactory(
      new ScriptedFactory("upper", Answer::Accept, trace, {"PYX", "Jpeg"}, {"Image/X-Pyxon"}, {7, -12}));
  // Case is mixed on both sides: "PYX" was installed and is found as "pYx", "Jpeg" is found as
  // "JPEG".
  for (const char* ext : {"pyx", "PYX", "pYx", "jpeg", "JPEG"}) {
    EXPECT_TRUE(ImageSourceImpRegistry::supportsExt(ext)) << ext;
    EXPECT_EQ(nameOf(ImageSourceImpRegistry::getFactoryForExt(ext)), "upper") << ext;
  }
  EXPECT_TRUE(ImageSourceImpRegistry::supportsMime("image/x-pyxon"));
  EXPECT_EQ(nameOf(ImageSourceImpRegistry::getFactoryForMime("IMAGE/X-PYXON")), "upper");

  EXPECT_EQ(ImageSourceImpRegistry::getFactoryForExt("tif").get(), nullptr);
  EXPECT_FALSE(ImageSourceImpRegistry::supportsExt("tif"));   // a failed lookup adds no entry
  EXPECT_FALSE(ImageSourceImpRegistry::supportsExt(".pyx"));  // given without the dot
  EXPECT_FALSE(ImageSourceImpRegistry::supportsMime("pyx"));  // the key forms stay apart

  EXPECT_TRUE(ImageSourceImpRegistry::supportsFormat(static_cast<VDImageFormatID>(7)));
  // 70 starts with the digit of the installed 7, and 12 below differs from -12 only in sign;
  // neither may match.
  EXPECT_FALSE(ImageSourceImpRegistry::supportsFormat(static_cast<VDImageFormatID>(70)));
  EXPECT_EQ(nameOf(ImageSourceImpRegistry::getFactory(static_cast<VDImageFormatID>(-12))), "upper");
  EXPECT_EQ(ImageSourceImpRegistry::getFactory(static_cast<VDImageFormatID>(12)).get(), nullptr);
}

TEST_F(ImageSourceImpRegistryTest, ALaterFactoryWinsSharedKeysOnly) {
  ImageSourceImpRegistry::installFactory(new ScriptedFactory("A", Answer::Accept, trace, {"pyx", "px3"}));
  ImageSourceImpRegistry::installFactory(
      new ScriptedFactory("B", Answer::Accept, trace, {"pyx"}, {"image/image-x-pyxon"}));
  EXPECT_EQ(nameOf(ImageSourceImpRegistry::getFactoryForExt("pyx")), "B");
  EXPECT_EQ(nameOf(ImageSourceImpRegistry::getFactoryForExt("px3")), "A");
  // B took over "pyx", but A is still filed under "px3" and so stays alive.
  EXPECT_TRUE(trace->destroyed.empty());

  // A loses its last key: destroyed then, not before.
  ImageSourceImpRegistry::installFactory(new ScriptedFactory("C", Answer::Accept, trace, {"PX3"}));
  EXPECT_EQ(trace->destroyed, std::vector<std::string>{"A"});
  EXPECT_EQ(nameOf(ImageSourceImpRegistry::getFactoryForExt("px3")), "C");
}

TEST_F(ImageSourceImpRegistryTest, ClearKeepsFactoriesCallersHold) {
  ImageSourceImpRegistry::installFactory(new ScriptedFactory("A", Answer::Accept, trace, {"pyx"}, {"m/a"}, {3}));
  ImageSourceImpRegistry::installFactory(new ScriptedFactory("B", Answer::Accept, trace, {"zvr"}));
  // A is filed under a suffix, a mime type and a format id; this pointer is a further owner beside
  // those three entries.
  SmartPointer<ImageSourceImpFactory> held = ImageSourceImpRegistry::getFactoryForMime("m/a");
  ImageSourceImpRegistry::clear();
  EXPECT_FALSE(ImageSourceImpRegistry::supportsExt("pyx"));
  EXPECT_FALSE(ImageSourceImpRegistry::supportsMime("m/a"));
  EXPECT_FALSE(ImageSourceImpRegistry::supportsFormat(static_cast<VDImageFormatID>(3)));
  EXPECT_EQ(trace->destroyed, std::vector<std::string>{"B"});  // one object, one destruction
  EXPECT_EQ(held->getExtensions(), std::vector<std::string>{"pyx"});
  // Dropping the last owner destroys A, which is why it follows B in the trace.
  held = SmartPointer<ImageSourceImpFactory>();
  EXPECT_EQ(trace->destroyed, (std::vector<std::string>{"B", "A"}));
}

TEST_F(ImageSourceImpRegistryTest, SuffixChoosesOneFactoryWhoseErrorsPassThrough) {
  ImageSourceImpRegistry::installFactory(new ScriptedFactory("other", Answer::Accept, trace, {"zvr"}));
  ImageSourceImpRegistry::installFactory(new ScriptedFactory("pyx", Answer::Refuse, trace, {"pyx"}));
  // With a known suffix the refusal reaches the caller instead of starting a search, although
  // "other" would have accepted the file. The exception class puts its own prefix before "not
  // mine".
  EXPECT_THROW_MSG(ImageSourceImpRegistry::create(FileSpecification("/d/a.PYX")), DataFormatException,
                   "Data format error. not mine");
  EXPECT_EQ(trace->tried, std::vector<std::string>{"pyx"});

  // No factory for the suffix: nobody else is asked.
  EXPECT_THROW_MSG(ImageSourceImpRegistry::create(FileSpecification("/d/a.tif")), Exception, "Unrecognized file type.");
  EXPECT_EQ(trace->tried.size(), 1u);

  // The dot in the directory name must not be taken for the start of a suffix; only the last path
  // component counts.
  EXPECT_EQ(madeBy(ImageSourceImpRegistry::create(FileSpecification("/d.x/a.zvr"))), "other");
}

TEST_F(ImageSourceImpRegistryTest, FileWithoutSuffixIsOfferedInKeyOrder) {
  // Key order: ext= entries, then fmtid=, then mime=; within a group by the folded rest.
  ImageSourceImpRegistry::installFactory(new ScriptedFactory("mime-only", Answer::Accept, trace, {}, {"a/b"}));
  // The factories are installed in exactly the reverse of the expected search order, so a search
  // by installation order would fail here.
  ImageSourceImpRegistry::installFactory(new ScriptedFactory("id-only", Answer::Refuse, trace, {}, {}, {5}));
  ImageSourceImpRegistry::installFactory(new ScriptedFactory("zz", Answer::Refuse, trace, {"zz"}));
  ImageSourceImpRegistry::installFactory(new ScriptedFactory("Bb", Answer::Refuse, trace, {"Bb", "yy"}));
  // A name ending in a dot has an empty suffix and is searched like a name with no dot at all.
  for (const char* name : {"/d/plain", "/d.dir/trailing."}) {
    trace->tried.clear();
    EXPECT_EQ(madeBy(ImageSourceImpRegistry::create(FileSpecification(name))), "mime-only") << name;
    // Bb is filed under two keys and tried under each.
    EXPECT_EQ(trace->tried, (std::vector<std::string>{"Bb", "Bb", "zz", "id-only", "mime-only"})) << name;
  }
}

TEST_F(ImageSourceImpRegistryTest, FirstFactoryToReturnDecidesEvenWithNull) {
  // The keys a, b and c fix the order: the refusal under "a" lets the search go on, the null under
  // "b" ends it, and "accepts" is never asked.
  ImageSourceImpRegistry::installFactory(new ScriptedFactory("refuses", Answer::Refuse, trace, {"a"}));
  ImageSourceImpRegistry::installFactory(new ScriptedFactory("null", Answer::Null, trace, {"b"}));
  ImageSourceImpRegistry::installFactory(new ScriptedFactory("accepts", Answer::Accept, trace, {"c"}));
  EXPECT_THROW_MSG(ImageSourceImpRegistry::create(FileSpecification("/d/plain")), Exception, "Unrecognized file type.");
  EXPECT_EQ(trace->tried, (std::vector<std::string>{"refuses", "null"}));
  // The same null answer for a file with the suffix.
  EXPECT_THROW_MSG(ImageSourceImpRegistry::create(FileSpecification("/d/x.b")), Exception, "Unrecognized file type.");
}

// A factory that empties the registry while it is being searched must not pull the table away
// from under the search.
TEST_F(ImageSourceImpRegistryTest, FactoryThatClearsTheRegistryDuringTheSearch) {
  // After clear() returns, create still uses the factory's own name and trace, so the search must
  // keep the factory alive as well as the table.
  struct Clearing : ScriptedFactory {
    using ScriptedFactory::ScriptedFactory;
    SmartPointer<ImageSourceImp> create(const FileSpecification& f) override {
      ImageSourceImpRegistry::clear();
      return ScriptedFactory::create(f);
    }
  };
  // Two keys for the same factory mean the search has to step past another of its entries after
  // the registry was emptied, before it reaches "last" under "c".
  ImageSourceImpRegistry::installFactory(new Clearing("clearing", Answer::Refuse, trace, {"a", "b"}));
  ImageSourceImpRegistry::installFactory(new ScriptedFactory("last", Answer::Accept, trace, {"c"}));
  EXPECT_EQ(madeBy(ImageSourceImpRegistry::create(FileSpecification("/d/plain"))), "last");
  // The clear did take effect for later lookups, even though the running search still reached
  // "last".
  EXPECT_FALSE(ImageSourceImpRegistry::supportsExt("c"));
}
