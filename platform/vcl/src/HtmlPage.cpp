/*
 * Reads the title, links and refresh request out of HTML text, puts them on a viewer control and
 * follows links from one local page to the next. ScanHtmlPage walks the tags once and collects the
 * results; ShowHtmlPage copies them to the viewer and fires its refresh event. FollowHtmlLink
 * first offers the click to the viewer's handler, then resolves the link against CurrentFile,
 * loads that file and shows it, which makes it the base for the next link.
 */
#include "vcl/HtmlPage.h"

#include <cctype>
#include <fstream>
#include <iterator>

#include "machine/paths.h"
#include "vcl/Backend.h"
#include "vcl/Components.h"

namespace vcl {

namespace {

constexpr size_t kMaxLinks = 1000;

std::string Lower(std::string_view s) {
    std::string r(s);
    for (char& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return r;
}

// The value of attribute `name` in the text of one tag (quoted or bare); nullopt when absent.
std::optional<std::string> Attribute(const std::string& tag, const std::string& name) {
    // Lowering keeps the length, so positions found in `lower` also hold in `tag`, whose case the
    // value keeps. `name` has to be passed in lower case.
    const std::string lower = Lower(tag);
    size_t at = 0;
    while ((at = lower.find(name, at)) != std::string::npos) {
        // Whitespace must stand before the name, so looking for "href" passes over "data-href=".
        const bool startsWord = at > 0 && std::isspace(static_cast<unsigned char>(lower[at - 1]));
        size_t p = at + name.size();
        while (p < lower.size() && std::isspace(static_cast<unsigned char>(lower[p]))) ++p;
        if (!startsWord || p >= lower.size() || lower[p] != '=') {
            at += name.size();
            continue;
        }
        ++p;
        while (p < lower.size() && std::isspace(static_cast<unsigned char>(lower[p]))) ++p;
        if (p >= tag.size()) return std::string();
        if (tag[p] == '"' || tag[p] == '\'') {
            const char q = tag[p];
            const size_t end = tag.find(q, p + 1);
            // Without a closing quote the value runs to the end of the tag.
            return tag.substr(p + 1, end == std::string::npos ? std::string::npos : end - p - 1);
        }
        size_t end = p;
        while (end < tag.size() && !std::isspace(static_cast<unsigned char>(tag[end])) && tag[end] != '>') ++end;
        return tag.substr(p, end - p);
    }
    return std::nullopt;
}

std::string Collapse(const std::string& s) {
    std::string out;
    bool blank = false;
    for (char c : s) {
        if (std::isspace(static_cast<unsigned char>(c))) {
            // A run of whitespace is only remembered here and written before the next visible
            // character, so none is left at either end: " a  b " becomes "a b".
            blank = !out.empty();
            continue;
        }
        if (blank) out += ' ';
        blank = false;
        out += c;
    }
    return out;
}

// "N; url=..." of a refresh: the delay and the URL.
void ParseRefresh(const std::string& content, THtmlPageInfo& info) {
    size_t p = 0;
    while (p < content.size() && std::isspace(static_cast<unsigned char>(content[p]))) ++p;
    int64_t delay = 0;
    size_t digits = 0;
    while (p < content.size() && std::isdigit(static_cast<unsigned char>(content[p]))) {
        // Digits past the limit are still skipped but no longer added, which keeps the value
        // within int32_t: "12345678" gives 123456.
        if (delay < 100000) delay = delay * 10 + (content[p] - '0');
        ++p;
        ++digits;
    }
    // Without a number the delay stays unset, so ScanHtmlPage still accepts a later refresh.
    if (!digits) return;
    info.refreshDelay = static_cast<int32_t>(delay);
    const std::string lower = Lower(content);
    const size_t url = lower.find("url", p);
    // A bare "5" is a complete refresh: the delay is set and the URL stays empty.
    if (url == std::string::npos) return;
    size_t q = lower.find('=', url);
    if (q == std::string::npos) return;
    ++q;
    while (q < content.size() && std::isspace(static_cast<unsigned char>(content[q]))) ++q;
    std::string value = content.substr(q);
    if (!value.empty() && (value.front() == '"' || value.front() == '\'')) {
        const char quote = value.front();
        const size_t end = value.find(quote, 1);
        value = value.substr(1, end == std::string::npos ? std::string::npos : end - 1);
    }
    while (!value.empty() && std::isspace(static_cast<unsigned char>(value.back()))) value.pop_back();
    info.refreshUrl = value;
}

}  // namespace

THtmlPageInfo ScanHtmlPage(const std::string& page) {
    THtmlPageInfo info;
    bool titleSeen = false;
    size_t p = 0;
    while ((p = page.find('<', p)) != std::string::npos) {
        if (page.compare(p, 4, "<!--") == 0) {
            const size_t end = page.find("-->", p + 4);
            // A comment that is never closed hides the rest of the page; what was collected before
            // it is kept.
            if (end == std::string::npos) break;
            p = end + 3;
            continue;
        }
        const size_t close = page.find('>', p);
        if (close == std::string::npos) break;
        const std::string tag = page.substr(p + 1, close - p - 1);
        size_t nameEnd = 0;
        // Stopping at '/' gives a closing tag such as "/a" an empty name, so it matches none of
        // the cases below.
        while (nameEnd < tag.size() && !std::isspace(static_cast<unsigned char>(tag[nameEnd])) && tag[nameEnd] != '/')
            ++nameEnd;
        const std::string name = Lower(tag.substr(0, nameEnd));
        if (name == "title" && !titleSeen) {
            titleSeen = true;
            // `end` counts from just after the opening tag, which makes it the length to take;
            // when no closing tag is found, npos takes the rest of the page.
            const size_t end = Lower(page.substr(close + 1)).find("</title");
            info.title = Collapse(page.substr(close + 1, end));
        } else if (name == "meta") {
            const auto equiv = Attribute(tag, "http-equiv");
            if (equiv && Lower(*equiv) == "refresh" && !info.refreshDelay) {
                if (const auto content = Attribute(tag, "content")) ParseRefresh(*content, info);
            }
        } else if (name == "a" && info.links.size() < kMaxLinks) {
            if (const auto href = Attribute(tag, "href")) info.links.push_back(*href);
        }
        p = close + 1;
    }
    return info;
}

void ShowHtmlPage(TControl& viewer, const std::string& file, const std::string& page) {
    const THtmlPageInfo info = ScanHtmlPage(page);
    viewer.CurrentFile = file;
    viewer.DocumentTitle = info.title;
    viewer.Items = info.links;
    // One flag for each link, so Selected stays parallel to Items and no choice carries over from
    // the previous page.
    viewer.Selected.assign(viewer.Items.size(), false);
    viewer.Unmodelled["$Title"] = info.title;
    if (info.refreshDelay) {
        viewer.Unmodelled["$Delay"] = std::to_string(*info.refreshDelay);
        viewer.Unmodelled["$URL"] = info.refreshUrl;
        viewer.Fire("OnMetaRefresh");
    }
}

namespace {

// The local file a link names, resolved against the page's file; empty for a link with a
// scheme other than "file:".
std::string LocalTarget(const std::string& page, std::string link) {
    const std::string lower = Lower(link);
    if (lower.rfind("file:", 0) == 0) {
        link = link.substr(5);
        while (!link.empty() && link[0] == '/') link.erase(0, 1);
        if (link.size() > 1 && link[1] == '|') link[1] = ':';
    } else if (const size_t colon = link.find(':'); colon != std::string::npos && colon != 1) {
        return {};
    }
    // The fragment and the query are the page's business, not the file's.
    link = link.substr(0, link.find_first_of("#?"));
    // Decoding comes after the cut at '#' and '?', so "a%23b.htm" names a file with '#' in it. A
    // '%' without two hex digits after it is kept as it stands.
    std::string decoded;
    for (size_t i = 0; i < link.size(); ++i) {
        if (link[i] == '%' && i + 2 < link.size() && std::isxdigit(static_cast<unsigned char>(link[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(link[i + 2]))) {
            decoded += static_cast<char>(std::stoi(link.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            decoded += link[i] == '/' ? '\\' : link[i];
        }
    }
    // A link such as "#top" has nothing left by now, and the caller then keeps the current page.
    if (decoded.empty()) return {};
    const bool absolute = (decoded.size() > 1 && decoded[1] == ':') || decoded.rfind("\\\\", 0) == 0;
    if (absolute) return decoded;
    // A page path starting with '/' is a host path, so the separators turned into backslashes
    // above are turned back before joining.
    if (!page.empty() && page[0] == '/')
        for (char& c : decoded)
            if (c == '\\') c = '/';
    // The link replaces the page's file name: "C:\help\index.htm" with "img/a.htm" gives
    // "C:\help\img\a.htm".
    const size_t slash = page.find_last_of("\\/");
    return slash == std::string::npos ? decoded : page.substr(0, slash + 1) + decoded;
}

}  // namespace

void FollowHtmlLink(TControl& viewer, const std::string& link) {
    viewer.Unmodelled["$Link"] = link;
    // Cleared before the event, so a "True" from an earlier click cannot stop this one; a handler
    // sets it to keep the link from being opened here.
    viewer.Unmodelled["$Handled"] = "False";
    viewer.Fire("OnHotSpotClick");
    if (viewer.Unmodelled["$Handled"] == "True") return;
    const std::string file = LocalTarget(viewer.CurrentFile, link);
    if (file.empty()) return;
    // The shown page may be a host file (a page the viewer was given by path on this system).
    const std::filesystem::path host = file[0] == '/' ? std::filesystem::path(file) : machine::ResolveAnsi(file).host;
    std::ifstream in(host, std::ios::binary);
    std::error_code ec;
    // The error_code overload returns false for a missing file instead of throwing. Leaving here
    // keeps the viewer's current page, since nothing of it has been replaced yet.
    if (host.empty() || !std::filesystem::is_regular_file(host, ec) || !in) {
        UiLog("the page " + file + " cannot be opened");
        return;
    }
    const std::string page((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ShowHtmlPage(viewer, file, page);
    if (TForm* form = viewer.OwningForm(); form && form->Observer) form->Observer->ControlChanged(viewer, "CurrentFile");
}

}  // namespace vcl
