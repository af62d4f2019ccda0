// Local groups and users, shares and access rights. All work directly; none has a result
// variable and their failures are not reported to the script.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "script/CommandTable.h"

namespace tarvex {

// One entry of an access list.
struct TAccessEntry {
    uint8_t type = 0;   // 0 allowed, 1 denied
    uint8_t flags = 0;  // inheritance
    uint32_t mask = 0;
    std::string sid;  // SID bytes
    bool operator==(const TAccessEntry&) const = default;
};

// An object's access list as bytes and back: nullopt is no list at all.
std::vector<uint8_t> AccessListBytes(const std::vector<TAccessEntry>& entries);
std::optional<std::vector<TAccessEntry>> AccessListEntries(const uint8_t* acl);

std::span<const TCommandEntry> AccountStatementRows();

}  // namespace tarvex
