/*
 * Puts a caller's string in place of the marker in an embedded page text, and escapes plain text
 * for HTML.
 */
#include "ViewerPage.h"

namespace vdtool {

// The page texts, embedded at build time.
extern const char kViewerHtml[];
extern const char kListHtml[];

namespace {

// Replaces only the first mark, inserting value verbatim; a page without the mark comes back
// unchanged.
std::string withValue(std::string page, const std::string& mark, const std::string& value) {
  const size_t at = page.find(mark);
  if (at != std::string::npos) page.replace(at, mark.size(), value);
  return page;
}

}  // namespace

std::string viewerPageHtml(const std::string& configJson) { return withValue(kViewerHtml, "@CONFIG@", configJson); }

std::string listPageHtml(const std::string& items) { return withValue(kListHtml, "@ITEMS@", items); }

// Goes byte by byte, so UTF-8 sequences pass through intact. Apply it once: a second pass turns
// "&lt;" into "&amp;lt;".
std::string htmlText(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace vdtool
