// The service's entry points as the built-in module "msi.dll".
#include "msi/msi.h"
#include "win32/library.h"

namespace msi {

namespace {

using win32::Proc;

const win32::Builtins kMsi(
    "msi.dll",
    {{"MsiOpenDatabaseA", Proc(&MsiOpenDatabaseA)},
     {"MsiDatabaseOpenViewA", Proc(&MsiDatabaseOpenViewA)},
     {"MsiViewExecute", Proc(&MsiViewExecute)},
     {"MsiViewFetch", Proc(&MsiViewFetch)},
     {"MsiViewModify", Proc(&MsiViewModify)},
     {"MsiViewClose", Proc(&MsiViewClose)},
     {"MsiDatabaseCommit", Proc(&MsiDatabaseCommit)},
     {"MsiCreateRecord", Proc(&MsiCreateRecord)},
     {"MsiRecordGetFieldCount", Proc(&MsiRecordGetFieldCount)},
     {"MsiRecordGetInteger", Proc(&MsiRecordGetInteger)},
     {"MsiRecordSetInteger", Proc(&MsiRecordSetInteger)},
     {"MsiRecordSetStringA", Proc(&MsiRecordSetStringA)},
     {"MsiRecordGetStringA", Proc(&MsiRecordGetStringA)},
     {"MsiRecordIsNull", Proc(&MsiRecordIsNull)},
     {"MsiGetSummaryInformationA", Proc(&MsiGetSummaryInformationA)},
     {"MsiSummaryInfoGetPropertyA", Proc(&MsiSummaryInfoGetPropertyA)},
     {"MsiSummaryInfoSetPropertyA", Proc(&MsiSummaryInfoSetPropertyA)},
     {"MsiSummaryInfoPersist", Proc(&MsiSummaryInfoPersist)},
     {"MsiCloseHandle", Proc(&MsiCloseHandle)},
     {"MsiInstallProductA", Proc(&MsiInstallProductA)},
     {"MsiApplyPatchA", Proc(&MsiApplyPatchA)},
     {"MsiOpenPackageA", Proc(&MsiOpenPackageA)},
     {"MsiSetPropertyA", Proc(&MsiSetPropertyA)},
     {"MsiDoActionA", Proc(&MsiDoActionA)},
     {"MsiGetMode", Proc(&MsiGetMode)},
     {"MsiSourceListAddSourceA", Proc(&MsiSourceListAddSourceA)},
     {"MsiSetInternalUI", Proc(&MsiSetInternalUI)},
     {"MsiSetExternalUIA", Proc(&MsiSetExternalUIA)},
     {"MsiEnableLogA", Proc(&MsiEnableLogA)}});

}  // namespace

void EnsureRegistered() {
    // The registration above runs when this library is loaded; calling here keeps the library
    // linked into programs that bind the entry points only by name.
    (void)kMsi;
}

}  // namespace msi
