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

// Shows a page in a viewer: its file and title, and its links as the viewer's items (the
// input script's "select VIEWER LINK" clicks one); a meta refresh fires the viewer's
// OnMetaRefresh with the delay and URL ("$Delay", "$URL" of its kept values).
void ShowHtmlPage(TControl& viewer, const std::string& file, const std::string& page);

// A click on a link of the viewer's page: OnHotSpotClick with the link in "$Link", whose
// handler sets "$Handled". A link left unhandled that names a local page (no scheme, a
// drive letter or "file:") is followed: it is resolved against the shown page's folder and,
// when that file exists, the viewer shows it.
void FollowHtmlLink(TControl& viewer, const std::string& link);

}  // namespace vcl
