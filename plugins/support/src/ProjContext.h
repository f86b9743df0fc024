#pragma once
// One PROJ context per thread, with PROJ's messages caught instead of printed.

#include <proj.h>

#include <memory>
#include <string>

namespace Vandrel {
namespace Support {

struct PjDeleter {
  void operator()(PJ* p) const { proj_destroy(p); }
};
using Pj = std::unique_ptr<PJ, PjDeleter>;

class ProjContext {
 public:
  /// The calling thread's context, made on first use and destroyed with the thread.
  static ProjContext& current();
  ~ProjContext();
  ProjContext(const ProjContext&) = delete;
  ProjContext& operator=(const ProjContext&) = delete;

  PJ_CONTEXT* get() const { return ctx; }
  /// Any text PROJ accepts (proj_create); null on failure, the reason kept for takeError().
  Pj create(const std::string& text);
  /// A WKT text this library wrote.
  Pj parse(const std::string& wkt);
  /// The object as WKT of the given kind, or null.
  const char* wkt(const PJ* obj, PJ_WKT_TYPE type);
  /// The EPSG code PROJ gives the object with full confidence, else 0.
  int identifyEpsg(const PJ* obj);
  /// The messages and error since the last call, joined; cleared.
  std::string takeError();

 private:
  ProjContext();
  static void log(void* self, int level, const char* message);
  PJ_CONTEXT* ctx = nullptr;
  std::string messages;
};

}  // namespace Support
}  // namespace Vandrel
