// The installer service ("msi.dll"): package databases, installs, the installed-products
// store and run control, under the installer API's names, types and codes.
//
// The functions are registered as the entry points of the built-in module "msi.dll", so the
// engine binds them by name through LoadLibraryA/GetProcAddress (the machine profile can mark
// any of them missing). Handles are 32-bit values from one process-wide table.
//
// What the service carries out of a package: the Directory, Component, File (from the
// cabinet of the Media row covering the file's sequence, embedded as a "#" stream or beside
// the package), Registry, Feature/FeatureComponents, Property and Shortcut tables, on the
// roads install, advertise, reinstall and remove. Conditions, custom actions and the other
// tables are not carried out. Nothing here reads a real patch file: a patch is a newer
// package of the installed product, applied like a reinstall.
#pragma once

#include <cstdint>

#include "win32/types.h"

using MSIHANDLE = uint32_t;
using INSTALLSTATE = int32_t;
using INSTALLUILEVEL = int32_t;

// Persistence modes of MsiOpenDatabaseA (passed in place of the persist path).
#define MSIDBOPEN_READONLY (reinterpret_cast<LPCSTR>(0))
#define MSIDBOPEN_TRANSACT (reinterpret_cast<LPCSTR>(1))
#define MSIDBOPEN_DIRECT (reinterpret_cast<LPCSTR>(2))
#define MSIDBOPEN_CREATE (reinterpret_cast<LPCSTR>(3))
#define MSIDBOPEN_CREATEDIRECT (reinterpret_cast<LPCSTR>(4))

constexpr int32_t MSIMODIFY_REFRESH = 0;
constexpr int32_t MSIMODIFY_INSERT = 1;
constexpr int32_t MSIMODIFY_UPDATE = 2;
constexpr int32_t MSIMODIFY_ASSIGN = 3;
constexpr int32_t MSIMODIFY_REPLACE = 4;
constexpr int32_t MSIMODIFY_DELETE = 6;

constexpr INSTALLSTATE INSTALLSTATE_UNKNOWN = -1;
constexpr INSTALLSTATE INSTALLSTATE_ADVERTISED = 1;
constexpr INSTALLSTATE INSTALLSTATE_DEFAULT = 5;

constexpr uint32_t INSTALLMESSAGE_FATALEXIT = 0x00000000;
constexpr uint32_t INSTALLMESSAGE_ERROR = 0x01000000;
constexpr uint32_t INSTALLMESSAGE_WARNING = 0x02000000;
constexpr uint32_t INSTALLMESSAGE_USER = 0x03000000;
constexpr uint32_t INSTALLMESSAGE_INFO = 0x04000000;
constexpr uint32_t INSTALLMESSAGE_FILESINUSE = 0x05000000;
constexpr uint32_t INSTALLMESSAGE_RESOLVESOURCE = 0x06000000;
constexpr uint32_t INSTALLMESSAGE_OUTOFDISKSPACE = 0x07000000;
constexpr uint32_t INSTALLMESSAGE_ACTIONSTART = 0x08000000;
constexpr uint32_t INSTALLMESSAGE_ACTIONDATA = 0x09000000;
constexpr uint32_t INSTALLMESSAGE_PROGRESS = 0x0A000000;
constexpr uint32_t INSTALLMESSAGE_COMMONDATA = 0x0B000000;
constexpr uint32_t INSTALLMESSAGE_INITIALIZE = 0x0C000000;
constexpr uint32_t INSTALLMESSAGE_TERMINATE = 0x0D000000;
constexpr uint32_t INSTALLMESSAGE_SHOWDIALOG = 0x0E000000;

constexpr int32_t MSIRUNMODE_REBOOTATEND = 6;
constexpr int32_t MSIRUNMODE_REBOOTNOW = 7;

constexpr UINT ERROR_OPEN_FAILED = 110;
constexpr UINT ERROR_INSTALL_USEREXIT = 1602;
constexpr UINT ERROR_INSTALL_FAILURE = 1603;
constexpr UINT ERROR_UNKNOWN_PRODUCT = 1605;
constexpr UINT ERROR_INSTALL_ALREADY_RUNNING = 1618;
constexpr UINT ERROR_INSTALL_PACKAGE_OPEN_FAILED = 1619;
constexpr UINT ERROR_INSTALL_PACKAGE_INVALID = 1620;
constexpr UINT ERROR_BAD_QUERY_SYNTAX = 1615;
constexpr UINT ERROR_FUNCTION_FAILED = 1627;
constexpr UINT ERROR_UNKNOWN_PROPERTY = 1608;
constexpr UINT ERROR_BAD_CONFIGURATION = 1610;
constexpr UINT ERROR_FUNCTION_NOT_CALLED = 1626;
constexpr UINT ERROR_DATATYPE_MISMATCH = 1629;
constexpr UINT ERROR_INVALID_HANDLE_STATE = 1609;
constexpr UINT ERROR_INSTALL_PLATFORM_UNSUPPORTED = 1633;
constexpr UINT ERROR_PATCH_PACKAGE_INVALID = 1636;
constexpr UINT ERROR_PRODUCT_VERSION = 1638;
constexpr UINT ERROR_SUCCESS_REBOOT_INITIATED = 1641;
constexpr UINT ERROR_PATCH_TARGET_NOT_FOUND = 1642;
constexpr UINT ERROR_SUCCESS_REBOOT_REQUIRED = 3010;

// The handler of the installer's messages: the message type in the high byte and the message
// box style in the low 24 bits; answers a dialog result (0 to let the installer decide,
// IDCANCEL to stop the run).
using INSTALLUI_HANDLERA = int32_t (*)(LPVOID context, UINT message_type, LPCSTR message);

// ---- database ----
UINT MsiOpenDatabaseA(LPCSTR path, LPCSTR persist, MSIHANDLE* database);
UINT MsiDatabaseOpenViewA(MSIHANDLE database, LPCSTR query, MSIHANDLE* view);
UINT MsiViewExecute(MSIHANDLE view, MSIHANDLE record);
UINT MsiViewFetch(MSIHANDLE view, MSIHANDLE* record);
UINT MsiViewModify(MSIHANDLE view, int32_t mode, MSIHANDLE record);
UINT MsiViewClose(MSIHANDLE view);
UINT MsiDatabaseCommit(MSIHANDLE database);
MSIHANDLE MsiCreateRecord(UINT fields);
UINT MsiRecordGetFieldCount(MSIHANDLE record);
int32_t MsiRecordGetInteger(MSIHANDLE record, UINT field);  // 0x80000000 for null or text
UINT MsiRecordSetInteger(MSIHANDLE record, UINT field, int32_t value);
UINT MsiRecordSetStringA(MSIHANDLE record, UINT field, LPCSTR value);
UINT MsiRecordGetStringA(MSIHANDLE record, UINT field, LPSTR buffer, DWORD* size);
BOOL MsiRecordIsNull(MSIHANDLE record, UINT field);
UINT MsiGetSummaryInformationA(MSIHANDLE database, LPCSTR path, UINT update_count, MSIHANDLE* summary);
UINT MsiSummaryInfoGetPropertyA(MSIHANDLE summary, UINT property, UINT* type, int32_t* value, FILETIME* time,
                                LPSTR buffer, DWORD* size);
UINT MsiSummaryInfoSetPropertyA(MSIHANDLE summary, UINT property, UINT type, int32_t value, FILETIME* time,
                                LPCSTR text);
UINT MsiSummaryInfoPersist(MSIHANDLE summary);
UINT MsiCloseHandle(MSIHANDLE handle);

// Property types of the summary information (the variant type numbers; the COM layer's
// enumeration holds the same values under the plain names).
namespace msi {
constexpr UINT kTypeEmpty = 0;
constexpr UINT kTypeI2 = 2;
constexpr UINT kTypeI4 = 3;
constexpr UINT kTypeText = 30;
constexpr UINT kTypeFileTime = 64;
}  // namespace msi

// ---- installs ----
UINT MsiInstallProductA(LPCSTR package, LPCSTR command_line);
UINT MsiApplyPatchA(LPCSTR patch, LPCSTR install_package, int32_t install_type, LPCSTR command_line);
UINT MsiOpenPackageA(LPCSTR package, MSIHANDLE* session);
UINT MsiSetPropertyA(MSIHANDLE session, LPCSTR name, LPCSTR value);
UINT MsiDoActionA(MSIHANDLE session, LPCSTR action);
BOOL MsiGetMode(MSIHANDLE session, int32_t mode);

// ---- installed products ----
INSTALLSTATE MsiQueryProductStateA(LPCSTR product);
UINT MsiGetProductInfoA(LPCSTR product, LPCSTR property, LPSTR buffer, DWORD* size);
UINT MsiSourceListAddSourceA(LPCSTR product, LPCSTR user, DWORD reserved, LPCSTR source);

// ---- run control ----
INSTALLUILEVEL MsiSetInternalUI(INSTALLUILEVEL level, HWND* window);
INSTALLUI_HANDLERA MsiSetExternalUIA(INSTALLUI_HANDLERA handler, DWORD filter, LPVOID context);
UINT MsiEnableLogA(DWORD mode, LPCSTR file, DWORD attributes);

namespace msi {

// Makes sure the service's entry points are registered with the library loader (a caller
// that binds them only by name links this library and calls this once).
void EnsureRegistered();

// The same for the queries of the installed-products store (MsiQueryProductStateA,
// MsiGetProductInfoA), which the light library tvxmsistore serves; the loader maps the rest
// of "msi.dll" when one of its entry points is asked for.
void EnsureProductsRegistered();

// Tests: the service's process-wide state (UI handler and level, log, run flags) back to start.
void ResetServiceState();

}  // namespace msi
