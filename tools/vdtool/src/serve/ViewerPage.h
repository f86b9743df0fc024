#pragma once
// The pages `vdtool serve` shows, built into the tool (src/serve/viewer.html and list.html).

#include <string>

namespace vdtool {

/// The viewer page with its configuration (a JSON object) in place.
std::string viewerPageHtml(const std::string& configJson);
/// The page listing several images; items are the list's <li> elements.
std::string listPageHtml(const std::string& items);
/// Text made safe inside HTML.
std::string htmlText(const std::string& text);

}  // namespace vdtool
