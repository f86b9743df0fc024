// The next prime above a number.
#pragma once

#include <vandrel/common/Export.h>

namespace Vandrel {

/// The next prime number.
class VD_API Primes {
 public:
  virtual ~Primes();

  /// The smallest prime above n, or 0 when there is none below 100000 (so for every n from 99991).
  static unsigned long getNext(unsigned long n);
};

}  // namespace Vandrel
