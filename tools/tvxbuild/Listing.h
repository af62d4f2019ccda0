// The readable setup listing the builder compiles (see tools/README.md for its form).
#pragma once
#include <stdexcept>
#include <string>

#include "script/CompiledScript.h"

namespace tvxbuild {

class ListingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Parses a listing into the loaded-script form; `sourceName` fills default source locations.
// Raises ListingError with the line number of the first problem.
// The number of parameters a statement of the command must give: every parameter up to the
// last one the command needs (parameters after it may be left out and read as empty).
// 0 for a command that needs none or that the builder does not know.
int RequiredParameterCount(const std::string& command);

tarvex::TLoadedScript ParseListing(const std::string& text, const std::string& sourceName);

// Raises ListingError naming the line when [Setup] lacks its ProductCode or RevisionCode or
// gives one that is not a GUID in braces: the engine names the folders of its cache, its undo
// logs and the product's registration after them, and refuses to run such a setup.
void CheckListingCodes(const std::string& text);

}  // namespace tvxbuild
