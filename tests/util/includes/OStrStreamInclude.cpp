// Compiled alone with every warning an error: the array stream wrapper's header must warn nothing
// in its includers, and give its buffer as the standard array stream buffer.
#include <vandrel/util/OStrStream.h>

#include <type_traits>

static_assert(std::is_same_v<decltype(std::declval<const Vandrel::OStrStream&>().rdbuf()), std::strstreambuf*>);

int main() {
  Vandrel::OStrStream s;
  static_cast<std::ostream&>(s) << 42;
  return s.rdbuf() != nullptr && s.pcount() == 2 ? 0 : 1;
}
