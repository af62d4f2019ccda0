// The layer's COM functions as entry points of the platform's libraries, for
// code that binds them by name.
#include "com/propsys.h"
#include "com/runtime.h"
#include "win32/library.h"

namespace {

using win32::Proc;

// Nothing in this file reads these objects, so their effect comes from their constructors, which
// run during static initialisation. Each pair ties an exported name to a function, and Proc(...)
// brings the addresses to one common type. The real signature is lost there: the compiler cannot
// notice a name paired with the wrong function, and code that binds a name must convert the
// pointer back to the exact signature before calling it.
const win32::Builtins kOle32("ole32.dll", {{"CoInitialize", Proc(&CoInitialize)},
                                           {"CoInitializeEx", Proc(&CoInitializeEx)},
                                           {"CoUninitialize", Proc(&CoUninitialize)},
                                           {"CoGetClassObject", Proc(&CoGetClassObject)},
                                           {"CoCreateInstance", Proc(&CoCreateInstance)},
                                           {"CLSIDFromProgID", Proc(&CLSIDFromProgID)},
                                           {"CLSIDFromString", Proc(&CLSIDFromString)},
                                           {"IIDFromString", Proc(&IIDFromString)},
                                           {"StringFromGUID2", Proc(&StringFromGUID2)},
                                           {"CoFreeUnusedLibraries", Proc(&CoFreeUnusedLibraries)},
                                           {"CoTaskMemAlloc", Proc(&CoTaskMemAlloc)},
                                           {"CoTaskMemFree", Proc(&CoTaskMemFree)},
                                           {"OleInitialize", Proc(&OleInitialize)},
                                           {"OleUninitialize", Proc(&OleUninitialize)},
                                           {"CoCreateGuid", Proc(&CoCreateGuid)},
                                           {"PropVariantClear", Proc(&PropVariantClear)}});

// SHStrDupW returns a copy that its caller frees with CoTaskMemFree, which is bound through the
// ole32.dll table above, so the two must keep using the same allocator.
const win32::Builtins kShlwapi("shlwapi.dll", {{"SHStrDupW", Proc(&SHStrDupW)}});

// Some of these entries work only together: SafeArrayAccessData locks an array until
// SafeArrayUnaccessData is called, and SafeArrayDestroy refuses an array that is still locked. A
// caller that binds one by name needs its counterpart from the same table.
const win32::Builtins kOleAut32("oleaut32.dll", {{"VariantInit", Proc(&VariantInit)},
                                                 {"VariantClear", Proc(&VariantClear)},
                                                 {"VariantCopy", Proc(&VariantCopy)},
                                                 {"VariantCopyInd", Proc(&VariantCopyInd)},
                                                 {"VariantChangeType", Proc(&VariantChangeType)},
                                                 {"SafeArrayCreate", Proc(&SafeArrayCreate)},
                                                 {"SafeArrayCreateVector", Proc(&SafeArrayCreateVector)},
                                                 {"SafeArrayDestroy", Proc(&SafeArrayDestroy)},
                                                 {"SafeArrayGetElement", Proc(&SafeArrayGetElement)},
                                                 {"SafeArrayPutElement", Proc(&SafeArrayPutElement)},
                                                 {"SafeArrayAccessData", Proc(&SafeArrayAccessData)},
                                                 {"SafeArrayUnaccessData", Proc(&SafeArrayUnaccessData)},
                                                 {"SafeArrayGetLBound", Proc(&SafeArrayGetLBound)},
                                                 {"SafeArrayGetUBound", Proc(&SafeArrayGetUBound)},
                                                 {"SafeArrayGetDim", Proc(&SafeArrayGetDim)},
                                                 {"CreateErrorInfo", Proc(&CreateErrorInfo)},
                                                 {"SetErrorInfo", Proc(&SetErrorInfo)},
                                                 {"GetErrorInfo", Proc(&GetErrorInfo)}});

// The string that UuidToStringA allocates must be released with RpcStringFreeA, so these two
// entries have to stay a matching pair. The A suffix marks the versions that take and return 8-bit
// characters.
const win32::Builtins kRpcRt4("rpcrt4.dll", {{"UuidCreate", Proc(&UuidCreate)},
                                             {"UuidToStringA", Proc(&UuidToStringA)},
                                             {"UuidFromStringA", Proc(&UuidFromStringA)},
                                             {"RpcStringFreeA", Proc(&RpcStringFreeA)}});

}  // namespace
