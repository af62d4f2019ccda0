// Installer properties and package edits: the queue of properties the statements collect for
// the next installer run, the reserved-property list, the edits made to the package before
// each run, the rewrite of an installed product's source list, the purge of the installer's
// temporary-package list and small helpers of the runner.
//
// The installer's calls are bound by name from "msi.dll" at first use (MsiApi). All package
// edits open the package in direct mode, commit and close it; values reach the database only
// as record fields of parameterised queries.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "msi/msi.h"
#include "rtl/strings.h"
#include "win32/registry.h"

namespace tarvex {

// ---- the installer's entry points, bound by name (null when the machine lacks one) ----
struct TMsiApi {
    decltype(&MsiOpenDatabaseA) OpenDatabase = nullptr;
    decltype(&MsiDatabaseOpenViewA) OpenView = nullptr;
    decltype(&MsiViewExecute) ViewExecute = nullptr;
    decltype(&MsiViewFetch) ViewFetch = nullptr;
    decltype(&MsiViewModify) ViewModify = nullptr;
    decltype(&MsiViewClose) ViewClose = nullptr;
    decltype(&MsiDatabaseCommit) Commit = nullptr;
    decltype(&MsiCreateRecord) CreateRecord = nullptr;
    decltype(&MsiRecordGetInteger) RecordGetInteger = nullptr;
    decltype(&MsiRecordSetInteger) RecordSetInteger = nullptr;
    decltype(&MsiRecordSetStringA) RecordSetString = nullptr;
    decltype(&MsiRecordGetStringA) RecordGetString = nullptr;
    decltype(&MsiGetSummaryInformationA) GetSummaryInformation = nullptr;
    decltype(&MsiSummaryInfoGetPropertyA) SummaryGet = nullptr;
    decltype(&MsiSummaryInfoSetPropertyA) SummarySet = nullptr;
    decltype(&MsiSummaryInfoPersist) SummaryPersist = nullptr;
    decltype(&MsiCloseHandle) CloseHandle = nullptr;
    decltype(&MsiInstallProductA) InstallProduct = nullptr;
    decltype(&MsiApplyPatchA) ApplyPatch = nullptr;
    decltype(&MsiOpenPackageA) OpenPackage = nullptr;
    decltype(&MsiSetPropertyA) SetProperty = nullptr;
    decltype(&MsiDoActionA) DoAction = nullptr;
    decltype(&MsiGetMode) GetMode = nullptr;
    decltype(&MsiQueryProductStateA) QueryProductState = nullptr;
    decltype(&MsiGetProductInfoA) GetProductInfo = nullptr;
    decltype(&MsiSourceListAddSourceA) SourceListAddSource = nullptr;
    decltype(&MsiSetInternalUI) SetInternalUI = nullptr;
    decltype(&MsiSetExternalUIA) SetExternalUI = nullptr;
    decltype(&MsiEnableLogA) EnableLog = nullptr;
};
// Bound at each call from the loader (cheap), so a profile change between tests is seen.
TMsiApi MsiApi();

// ---- the property queue ----
// Appends to the pending properties (name and value lines, in queueing order; a value keeps
// every CR LF as "$NEWLINE$"). A property queued from a password parameter is marked secret:
// its name is hidden in the installer's log and in the setup log.
void AddPendingMsiProperty(const std::string& name, const std::string& value, bool secret = false);
void QueueMsiProperty(const std::string& name, const std::string& value, bool secret = false);
// The pending lines (name, value alternating).
rtl::TStringList& QueuedMsiProperties();
// Names queued as secrets in this process.
bool IsSecretMsiProperty(const std::string& name);
// The secret properties the last package edit left out of the package (name, value), for the
// installer call's command line; taken once.
std::vector<std::pair<std::string, std::string>> TakeSecretMsiProperties();
// A password parameter's value, expanded only (a path's rules would change a secret); every
// variable it names is marked secret, so that its value is hidden wherever the logs show it.
std::string ExpandSecretParam(const std::string& raw);
// Marks a variable whose value is a secret (a wizard password edit's variable): its value is
// hidden wherever the installer road writes it.
void MarkSecretVariable(const std::string& name);

// ---- per-run package state ----
// Set by Transform Instance.
extern bool MsiNewInstance;
// The component IDs of a new instance were regenerated in this script run.
extern bool MsiComponentIdsRegenerated;
// The package edited for a new instance (recorded for the engine cache).
std::string& EditedPackagePath();
// The start of a script run: the regenerated flag and the edited-package path cleared.
void ResetMsiRunState();

// ---- package edits ----
// Writes the pending properties into the package's Property table and forgets them. False
// (the pending properties kept) when the package cannot be opened or written.
bool ApplyPendingMsiProperties(const std::string& package);
// Triples: Directory_ key, name, description / ProgId, new ProgId, description.
bool UpdateMsiShortcuts(const std::string& package, const rtl::TStringList& list);
bool UpdateMsiProgIds(const std::string& package, const rtl::TStringList& list);
// "Win32", "ia64" or "x64".
bool SetPackagePlatform(const std::string& package, const std::string& targetPlatform);
bool MarkPackageNoElevation(const std::string& package);
bool RegeneratePackageComponentIds(const std::string& package);

// ---- the installed product's registry ----
void UpdateProductSourceLists(const std::string& productCode, const std::string& packageFolder,
                              const std::string& dataFolder, const std::string& mediaFolder);
void RewriteSourceList(const std::string& productsKey, HKEY root, const std::string& productCode,
                       const std::string& packageFolder, const std::string& dataFolder, const std::string& mediaFolder);
void PurgeTempPackages(const std::string& productCode);

// ---- helpers ----
// The reserved installer properties in their order (the empty name is one of them).
const std::vector<std::string>& ReservedMsiProperties();
bool IsReservedMsiProperty(const std::string& name);
// A variable's value (script text) expanded once, doubled backslashes made single, a network
// path's leading pair kept.
std::string NormalizeUncPath(const std::string& text);
// The same for text expanded already (a queued property's value, a value from outside): nothing
// is expanded again.
std::string CollapseUncPath(const std::string& expanded);
std::array<uint64_t, 4> ParseProgressRecord(const std::string& text);
bool IsSamePackageCode(const std::string& productCode, const std::string& packageCode);
// The installer's installed state of the product (-1 when the installer is missing).
int32_t MsiQueryProductState(const std::string& productCode);

}  // namespace tarvex
