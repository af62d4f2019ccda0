// "Edit XML File", and the reading of XML settings that "Get XML File Settings" asks for.
#pragma once
#include <cstdint>
#include <span>
#include <string>

#include "script/CommandTable.h"

namespace tarvex {

class TScriptRun;

// "Edit XML File": edits the file directly, with file-system redirection off. A file that
// is not well-formed XML stays as it is (a setup-log line says so); an error while writing
// the file is raised to the dispatcher.
void EditXmlFileStatement(TScriptRun& run);

// The text found for the statement at `index`: parameter 2 the file, 3 the element path, 4
// the attribute name (empty: the element text). Empty for a missing file, a file without a
// root or with another root; a file that cannot be read as XML raises xml::EXmlFileError.
std::string GetXmlFileSetting(const TScriptRun& run, int32_t index);

std::span<const TCommandEntry> XmlStatementRows();

}  // namespace tarvex
