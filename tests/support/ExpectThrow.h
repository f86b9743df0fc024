// Assertions on the library's exceptions: the type thrown and its text.
#pragma once

#include <optional>
#include <string>

#include <vandrel/common/Exception.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vdtest {

/// The exception of type E that f throws, or nothing. Any other exception of the library is a
/// test failure (with its text) instead of an anonymous escape from the test body.
template <class E, class F>
std::optional<E> thrownBy(F&& f) {
  try {
    try {
      f();
    } catch (const E& e) {
      return e;
    }
  } catch (const Vandrel::Exception& other) {
    ADD_FAILURE() << "another exception was thrown: " << (other.what() ? other.what() : "(no text)");
  }
  return std::nullopt;
}

inline std::string textOf(const Vandrel::Exception& e) { return e.what() ? e.what() : "(no text)"; }

}  // namespace vdtest

/// Passes when the statement throws ExceptionType whose text matches `expected`: a text, compared
/// whole, or a matcher such as ::testing::HasSubstr(part).
#define EXPECT_THROW_MSG(statement, ExceptionType, expected)                       \
  do {                                                                             \
    const auto vd_thrown_ = ::vdtest::thrownBy<ExceptionType>([&] { statement; }); \
    if (vd_thrown_)                                                                \
      EXPECT_THAT(::vdtest::textOf(*vd_thrown_), expected) << #statement;          \
    else                                                                           \
      ADD_FAILURE() << #statement << " threw no " #ExceptionType;                  \
  } while (false)

/// The same for an IOException that must also be of the given type.
#define EXPECT_IO_ERROR(statement, ioType, expected)                                        \
  do {                                                                                      \
    const auto vd_thrown_ = ::vdtest::thrownBy<::Vandrel::IOException>([&] { statement; }); \
    if (vd_thrown_) {                                                                       \
      EXPECT_EQ(vd_thrown_->type(), ioType) << #statement;                                  \
      EXPECT_THAT(::vdtest::textOf(*vd_thrown_), expected) << #statement;                   \
    } else {                                                                                \
      ADD_FAILURE() << #statement << " threw no IOException";                               \
    }                                                                                       \
  } while (false)
