/*
 * Exercises the static clipboard calls: text moves only between open and close, and a later insert
 * replaces the earlier one. The stored text stays after closing until clear removes it. While one
 * thread has the clipboard open, another cannot open it, and destroying a ClipBoard object closes
 * it.
 */
#include <vandrel/util/ClipBoard.h>

#include <gtest/gtest.h>

#include <thread>

using namespace Vandrel;

namespace {

TEST(ClipBoard, TextGoesOnAndOffWhileOpen) {
  ClipBoard::insert("ignored");  // not open
  ASSERT_TRUE(ClipBoard::open(nullptr));
  EXPECT_EQ(ClipBoard::extractText(), "");
  ClipBoard::clear();
  ClipBoard::insert("first");
  ClipBoard::insert("second");
  // A null text is ignored and leaves the stored one in place.
  ClipBoard::insert(nullptr);
  EXPECT_EQ(ClipBoard::extractText(), "second");
  ClipBoard::close();
  EXPECT_EQ(ClipBoard::extractText(), "");  // closed: nothing can be read
  ASSERT_TRUE(ClipBoard::open(nullptr));
  EXPECT_EQ(ClipBoard::extractText(), "second");  // the text outlives the close
  ClipBoard::clear();
  EXPECT_EQ(ClipBoard::extractText(), "");
  ClipBoard::close();
}

TEST(ClipBoard, OneThreadAtATimeAndTheObjectClosesIt) {
  auto openElsewhere = [] {
    bool opened = false;
    std::thread([&] {
      opened = ClipBoard::open(nullptr);
      if (opened)
        ClipBoard::close();
      else
        ClipBoard::clear();  // not open here: does nothing
    }).join();
    return opened;
  };
  {
    ClipBoard board;
    ASSERT_TRUE(ClipBoard::open(nullptr));
    ClipBoard::insert("kept");
    EXPECT_FALSE(openElsewhere());
    ClipBoard::close();  // another thread's close would not count; this one does
    EXPECT_TRUE(openElsewhere());
    // Left open on purpose: the end of the block destroys board, which must close it.
    ASSERT_TRUE(ClipBoard::open(nullptr));
  }
  EXPECT_TRUE(openElsewhere());
  ASSERT_TRUE(ClipBoard::open(nullptr));
  EXPECT_EQ(ClipBoard::extractText(), "kept");
  ClipBoard::close();
}

}  // namespace
