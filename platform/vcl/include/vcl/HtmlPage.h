// The HTML viewer's page scan: what a wizard dialog needs of a page, its title, its meta
// refresh and its links. The viewer draws nothing here; the scan takes any bytes.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vcl {

class TControl;

struct THtmlPageInfo {
    std::string title;               // text of the first <title>, blanks collapsed
    std::optional<int32_t> refreshDelay;  // seconds of <meta http-equiv="refresh" content="N; url=...">
    std::string refreshUrl;
    std::vector<std::string> links;  // href of every <a>, in order
};

THtmlPageInfo ScanHtmlPage(const std::string& page);

// Shows a page in a viewer: its file and title; a meta refresh fires the viewer's
// OnMetaRefresh with the delay and URL ("$Delay", "$URL" of its kept values).
void ShowHtmlPage(TControl& viewer, const std::string& file, const std::string& page);

}  // namespace vcl
