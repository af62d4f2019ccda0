// The machine's global assembly cache in machine.db: the assemblies it holds and the install
// references that keep each of them there.
//
// An assembly is known by its identity: name, version, culture and public key token (the
// name, culture and token compare without regard to case; an empty token is an assembly
// without a strong name). Its file lies below the Windows folder, in "assembly\GAC_MSIL\"
// name "\" version "__" token "\" name ".dll"; the row keeps that Windows path.
// A reference: the scheme (a GUID in braces), the identifier and the non-canonical data the
// installer gave. An assembly installed without a reference has none.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace machine {

struct AssemblyIdentity {
  std::string name;
  std::string version;           // "1.2.3.4"
  std::string culture = "neutral";
  std::string public_key_token;  // lower-case hex digits, empty for none
};

struct AssemblyRecord {
  AssemblyIdentity identity;
  std::string path;  // Windows path of the cached file
};

struct AssemblyReferenceRecord {
  std::string scheme;
  std::string identifier;
  std::string data;
  bool operator==(const AssemblyReferenceRecord&) const = default;
};

void PutAssembly(const AssemblyRecord& record);  // adds or replaces; its references stay
std::optional<AssemblyRecord> FindAssembly(const AssemblyIdentity& identity);
std::vector<AssemblyRecord> Assemblies();  // by name, then version
// Removes the assembly and its references; false when there was none.
bool RemoveAssembly(const AssemblyIdentity& identity);

// Adds the reference unless the assembly has it already (scheme and identifier compare
// without case).
void AddAssemblyReference(const AssemblyIdentity& identity, const AssemblyReferenceRecord& reference);
// False when the assembly had no such reference.
bool RemoveAssemblyReference(const AssemblyIdentity& identity, const AssemblyReferenceRecord& reference);
std::vector<AssemblyReferenceRecord> AssemblyReferences(const AssemblyIdentity& identity);

}  // namespace machine
