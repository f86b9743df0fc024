/*
 * Drives the callback channel and the level and support setters of ImageDecoder through a probe
 * subclass whose decoding methods do nothing. Polls and status reports go either to plain
 * functions or to an object given to setCallbacks, and the tests pin down which of the two is in
 * force after each call. The plain functions take no context argument, so they reach the tests
 * through variables at file level, which the fixture resets before each test.
 */
#include <vandrel/source/ImageDecoder.h>

#include <vandrel/common/Exception.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Vandrel;

namespace {

// A decoder that exposes the protected channel and its fields.
class ProbeDecoder : public ImageDecoder {
 public:
  ProbeDecoder(bool multi = false, bool up = false) {
    multiResolution = multi;
    resUp = up;
  }
  void initialize() override {}
  void decode(ImageBuffer&) override {}
  void finish() override {}
  void poll() { checkInterrupt(); }
  void report(float v) { updateStatus(v); }
  int currentLevel() const { return level; }
  const Rect& currentSupport() const { return support; }
};

int stopAnswer = 0;
int interruptCalls = 0;
int askToStop() {
  ++interruptCalls;
  return stopAnswer;
}
std::vector<float> statusSeen;
void recordStatus(float v) { statusSeen.push_back(v); }

struct CustomCallbacks : VD_ProcessCallbacks {
  int polls = 0;
  std::vector<float> seen;
  bool hasBeenTerminated() override {
    ++polls;
    return true;
  }
  void updateStatus(float v) override { seen.push_back(v); }
};

// An exception of a type other than E is not caught here and fails the test by itself, so false
// means that f returned normally.
template <class E, class F>
bool throwsAs(F f) {
  try {
    f();
  } catch (const E&) {
    return true;
  }
  return false;
}

class ImageDecoderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    stopAnswer = 0;
    interruptCalls = 0;
    statusSeen.clear();
  }
};

}  // namespace

TEST_F(ImageDecoderTest, NewDecoderNeitherStopsNorReports) {
  ProbeDecoder d;
  EXPECT_NO_THROW(d.poll());
  EXPECT_NO_THROW(d.report(0.5f));
  EXPECT_FALSE(d.isMultiResolution());
  EXPECT_FALSE(d.canResUp());
  EXPECT_FALSE(d.isSelective());
}

TEST_F(ImageDecoderTest, InterruptMethodDecidesWhetherCheckInterruptThrows) {
  ProbeDecoder d;
  d.setInterruptMethod(askToStop);
  EXPECT_NO_THROW(d.poll());
  stopAnswer = 1;
  EXPECT_TRUE(throwsAs<Interrupt>([&] { d.poll(); }));
  stopAnswer = -3;  // any non-zero answer stops
  EXPECT_TRUE(throwsAs<Interrupt>([&] { d.poll(); }));
  // One call per poll, for the answers 0, 1 and -3: the answer is asked for anew each time and not
  // remembered.
  EXPECT_EQ(interruptCalls, 3);

  d.setStatusMethod(recordStatus);
  d.report(0.25f);
  d.report(1.0f);
  EXPECT_EQ(statusSeen, (std::vector<float>{0.25f, 1.0f}));
}

TEST_F(ImageDecoderTest, NullCallbacksThrowUntilADefaultMethodIsSetAgain) {
  ProbeDecoder d;
  d.setCallbacks(SmartPointer<VD_ProcessCallbacks>());
  EXPECT_TRUE(throwsAs<NullPointerException>([&] { d.poll(); }));
  EXPECT_TRUE(throwsAs<NullPointerException>([&] { d.report(1); }));
  d.setStatusMethod(recordStatus);
  // No interrupt method was set, so polling works again only because setStatusMethod replaced the
  // null object as a whole, not just its status half.
  EXPECT_NO_THROW(d.poll());
  d.report(2);
  EXPECT_EQ(statusSeen, std::vector<float>{2});
}

TEST_F(ImageDecoderTest, CustomCallbacksServeUntilADefaultMethodIsSet) {
  ProbeDecoder d;
  CustomCallbacks* custom = new CustomCallbacks;
  // This handle keeps the object alive even when the decoder lets go of it below, so custom can
  // still be read at the end.
  const SmartPointer<VD_ProcessCallbacks> handle(custom);
  d.setCallbacks(handle);
  EXPECT_TRUE(throwsAs<Interrupt>([&] { d.poll(); }));
  d.report(3);
  EXPECT_EQ(custom->seen, std::vector<float>{3});

  d.setInterruptMethod(askToStop);  // back to the default object, for status too
  EXPECT_NO_THROW(d.poll());
  d.report(4);
  EXPECT_EQ(custom->polls, 1);
  EXPECT_EQ(custom->seen.size(), 1u);
  EXPECT_EQ(interruptCalls, 1);
}

TEST_F(ImageDecoderTest, SetLevelHonoursTheCapabilities) {
  struct Case {
    bool multi, up;
    int requested, expected;
  };
  const Case cases[] = {
      {false, false, 3, 0}, {false, true, -1, 0},  // single resolution ignores every level
      {true, false, -1, 0}, {true, false, 3, 3},   // no magnification below 0; no check above
      {true, true, -1, -1}, {true, true, 40, 40},
  };
  for (const Case& c : cases) {
    ProbeDecoder d(c.multi, c.up);
    d.setLevel(c.requested);
    EXPECT_EQ(d.currentLevel(), c.expected) << c.multi << c.up << c.requested;
  }
}

TEST_F(ImageDecoderTest, SupportIsStoredUnchecked) {
  ProbeDecoder d;
  // The corners are swapped on both axes, 10 > -5 in x and 10 > 2 in y; the setter neither
  // reorders nor refuses them.
  ImageDecoder::Rect inverted;
  inverted.ul = _point<int>(10, 10, 0);
  inverted.lr = _point<int>(-5, 2, 0);
  d.setSupport(inverted);
  EXPECT_EQ(d.currentSupport(), inverted);
}

TEST_F(ImageDecoderTest, CopiesShareTheDefaultCallbacks) {
  ProbeDecoder a(true, false);
  a.setLevel(2);
  ProbeDecoder b(a);
  // Built with both capabilities off, so the true read from c below can only have come with the
  // assignment.
  ProbeDecoder c;
  c = a;
  EXPECT_EQ(b.currentLevel(), 2);
  EXPECT_TRUE(c.isMultiResolution());

  // b's default object is a's: an interrupt method set through a stops b and c.
  a.setInterruptMethod(askToStop);
  stopAnswer = 1;
  EXPECT_TRUE(throwsAs<Interrupt>([&] { b.poll(); }));
  EXPECT_TRUE(throwsAs<Interrupt>([&] { c.poll(); }));
}
