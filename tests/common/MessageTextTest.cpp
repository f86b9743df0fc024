/*
 * Guards the message formats against drifting from the arguments that callers pass to them, since
 * a mismatch in a printf format is undefined behaviour at run time. Each identifier in the table
 * is looked up, its format is reduced to a list of conversions, and that list is compared with the
 * expected one.
 */
#include <vandrel/common/MessageText.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The printf conversions of a format, each as its length modifier and conversion ("lu", "s", "d").
std::vector<std::string> conversions(const char* format) {
  // Flags, width and precision are dropped, so "%-5.2lu" yields "lu", and "%%" yields nothing
  // because it takes no argument.
  std::vector<std::string> out;
  for (const char* p = format; *p; ++p) {
    if (*p != '%') continue;
    ++p;
    if (*p == '%') continue;
    while (*p && std::strchr("-+ #0123456789.", *p)) ++p;
    // strchr also finds the terminating zero, so both scans test *p first or they would run past
    // the end.
    std::string conv;
    while (*p && std::strchr("hlLqjzt", *p)) conv += *p++;
    if (*p) conv += *p;
    out.push_back(conv);
    // A format ending in a lone % records an empty conversion, which matches no table entry.
    // Leaving here keeps the loop's ++p from stepping over the terminator.
    if (!*p) break;
  }
  return out;
}

struct Expected {
  VD_MESSAGE_ID id;
  std::vector<std::string> args;
};

// The order within args is the order in which the format consumes them. An identifier is checked
// only if it is listed here.
const Expected kTable[] = {
    {VD_MSG_VERSION_THREE, {"lu", "lu", "lu"}},
    {VD_MSG_VERSION_TWO, {"lu", "lu"}},
    {VD_MSG_OUT_OF_MEMORY, {}},
    {VD_MSG_NULL_POINTER, {}},
    {VD_MSG_INVALID_ARGUMENT, {}},
    {VD_MSG_INTERRUPT, {}},
    {VD_MSG_URL_NOT_FILE, {}},
    {VD_MSG_TEMP_NAME_BUFFER, {}},
    {VD_MSG_TEMP_NAME_NONE, {}},
    {VD_MSG_UNIMPLEMENTED, {}},
    {VD_MSG_UNIMPLEMENTED_WHAT, {"s"}},
    {VD_MSG_UNIMPLEMENTED_AT, {"s", "d"}},
    {VD_MSG_IO_READ, {}},
    {VD_MSG_IO_WRITE, {}},
    {VD_MSG_IO_OPEN, {}},
    {VD_MSG_IO_CLOSE, {}},
    {VD_MSG_IO_OTHER, {}},
    {VD_MSG_DATA_FORMAT, {}},
    {VD_MSG_UNSUPPORTED_VERSION, {}},
    {VD_MSG_IO, {}},
    {VD_MSG_DELETE_FAILED, {"s"}},
    {VD_MSG_NO_TRANSFORMER, {"s", "s"}},
    {VD_MSG_TEMP_NOT_DIRECTORY, {"s"}},
    {VD_MSG_TEMP_EXHAUSTED, {"s"}},
    {VD_MSG_INVALID_ARGUMENT_WHAT, {"s"}},
    {VD_MSG_REGISTRY, {"s"}},
};

TEST(MessageText, EveryFormatTakesExactlyTheListedArguments) {
  for (const Expected& e : kTable) {
    const char* text = VD_GetMessageString(e.id);
    ASSERT_NE(text, nullptr) << std::hex << e.id;
    EXPECT_GT(std::strlen(text), 0u) << std::hex << e.id;
    EXPECT_EQ(conversions(text), e.args) << std::hex << e.id << ": " << text;
  }
}

TEST(MessageText, TextsAreStableAndDistinct) {
  for (const Expected& e : kTable) {
    // This compares pointers: a repeated lookup must return the same address, not merely equal
    // text.
    EXPECT_EQ(VD_GetMessageString(e.id), VD_GetMessageString(e.id));
    for (const Expected& other : kTable)
      if (other.id != e.id) {
        // Here the contents are compared, so two identifiers sharing one wording fail.
        EXPECT_STRNE(VD_GetMessageString(e.id), VD_GetMessageString(other.id));
      }
  }
}

TEST(MessageText, UnknownIdentifierStillGivesAText) {
  const char* text = VD_GetMessageString(static_cast<VD_MESSAGE_ID>(0x7777));
  ASSERT_NE(text, nullptr);
  // A caller with an unknown identifier cannot know what to pass, so the fallback text must take
  // no arguments.
  EXPECT_TRUE(conversions(text).empty());
}

}  // namespace
