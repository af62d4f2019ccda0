// For tests of code that reports through handle_unrecoverable_error: runs a
// piece of code with every report answered "continue" and returns the
// reasons reported, oldest first.
#pragma once

#include "win32/msgbox.h"

#include <string>
#include <vector>

namespace gravix_testing {

template <typename F>
std::vector<std::string> reasons_reported(F&& code, int expected_reports_at_most = 16)
{
    tvx::win32::clear_message_boxes();
    for (int i = 0; i < expected_reports_at_most; ++i)
        tvx::win32::queue_message_box_answer(IDYES);
    code();
    std::vector<std::string> reasons;
    for (const auto& box : tvx::win32::shown_message_boxes()) {
        const std::string head = "\n\nReason: \n";
        const auto from = box.text.find(head);
        const auto to = box.text.find("\n\nSource code location: ");
        if (from != std::string::npos && to != std::string::npos)
            reasons.push_back(box.text.substr(from + head.size(), to - from - head.size()));
        else
            reasons.emplace_back();
    }
    tvx::win32::clear_message_boxes();
    return reasons;
}

inline std::string logic_error(const std::string& expression)
{
    return "Logic error detected: \"" + expression + "\" is false.";
}

} // namespace gravix_testing
