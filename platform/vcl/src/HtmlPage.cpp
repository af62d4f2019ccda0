#include "vcl/HtmlPage.h"

#include <cctype>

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
    const std::string lower = Lower(tag);
    size_t at = 0;
    while ((at = lower.find(name, at)) != std::string::npos) {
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
        if (delay < 100000) delay = delay * 10 + (content[p] - '0');
        ++p;
        ++digits;
    }
    if (!digits) return;
    info.refreshDelay = static_cast<int32_t>(delay);
    const std::string lower = Lower(content);
    const size_t url = lower.find("url", p);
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
            if (end == std::string::npos) break;
            p = end + 3;
            continue;
        }
        const size_t close = page.find('>', p);
        if (close == std::string::npos) break;
        const std::string tag = page.substr(p + 1, close - p - 1);
        size_t nameEnd = 0;
        while (nameEnd < tag.size() && !std::isspace(static_cast<unsigned char>(tag[nameEnd])) && tag[nameEnd] != '/')
            ++nameEnd;
        const std::string name = Lower(tag.substr(0, nameEnd));
        if (name == "title" && !titleSeen) {
            titleSeen = true;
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
    viewer.Unmodelled["$Title"] = info.title;
    if (info.refreshDelay) {
        viewer.Unmodelled["$Delay"] = std::to_string(*info.refreshDelay);
        viewer.Unmodelled["$URL"] = info.refreshUrl;
        viewer.Fire("OnMetaRefresh");
    }
}

}  // namespace vcl
