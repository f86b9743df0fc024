#include "ProjContext.h"

#include <algorithm>
#include <cstdlib>

namespace Vandrel {
namespace Support {

namespace {
// PROJ's messages can be long (a whole WKT is sometimes quoted); the start says what went wrong.
constexpr std::size_t kMaxMessages = 600;
}  // namespace

ProjContext& ProjContext::current() {
  thread_local ProjContext context;
  return context;
}

ProjContext::ProjContext() : ctx(proj_context_create()) {
  proj_log_func(ctx, this, &ProjContext::log);
  proj_log_level(ctx, PJ_LOG_ERROR);
  // Grids are never fetched from the network behind the caller's back.
  proj_context_set_enable_network(ctx, 0);
}

ProjContext::~ProjContext() { proj_context_destroy(ctx); }

void ProjContext::log(void* self, int, const char* message) {
  auto* c = static_cast<ProjContext*>(self);
  if (!message || c->messages.size() >= kMaxMessages) return;
  try {
    if (!c->messages.empty()) c->messages += "; ";
    c->messages.append(message, 0, kMaxMessages - std::min(kMaxMessages, c->messages.size()));
  } catch (...) {
    // A message lost to a failed allocation: nothing may unwind through PROJ's C interface.
  }
}

Pj ProjContext::create(const std::string& text) {
  messages.clear();
  proj_context_errno(ctx);
  return Pj(proj_create(ctx, text.c_str()));
}

Pj ProjContext::parse(const std::string& wkt) {
  Pj p(proj_create_from_wkt(ctx, wkt.c_str(), nullptr, nullptr, nullptr));
  if (!p) p.reset(proj_create(ctx, wkt.c_str()));
  return p;
}

const char* ProjContext::wkt(const PJ* obj, PJ_WKT_TYPE type) { return proj_as_wkt(ctx, obj, type, nullptr); }

int ProjContext::identifyEpsg(const PJ* obj) {
  int code = 0;
  int* confidence = nullptr;
  PJ_OBJ_LIST* list = proj_identify(ctx, obj, "EPSG", nullptr, &confidence);
  // Full confidence, and no second candidate as sure as the first.
  const int n = list ? proj_list_get_count(list) : 0;
  if (n > 0 && confidence && confidence[0] == 100 && (n == 1 || confidence[1] < 100)) {
    Pj best(proj_list_get(ctx, list, 0));
    const char* c = best ? proj_get_id_code(best.get(), 0) : nullptr;
    if (c) code = std::atoi(c);
  }
  proj_int_list_destroy(confidence);
  proj_list_destroy(list);
  messages.clear();
  return code;
}

std::string ProjContext::takeError() {
  std::string out = messages;
  const int err = proj_context_errno(ctx);
  if (out.empty() && err) out = proj_context_errno_string(ctx, err);
  if (out.empty()) out = "PROJ gives no reason";
  messages.clear();
  return out;
}

}  // namespace Support
}  // namespace Vandrel
