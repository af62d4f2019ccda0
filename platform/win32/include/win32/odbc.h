// ODBC data-source configuration over the machine's data-source store. A data source can
// be configured only for a driver that is installed: listed as "Installed" under
// HKEY_LOCAL_MACHINE\SOFTWARE\ODBC\ODBCINST.INI\ODBC Drivers.
#pragma once

#include "win32/types.h"

constexpr WORD ODBC_ADD_DSN = 1;
constexpr WORD ODBC_CONFIG_DSN = 2;
constexpr WORD ODBC_REMOVE_DSN = 3;
constexpr WORD ODBC_ADD_SYS_DSN = 4;
constexpr WORD ODBC_CONFIG_SYS_DSN = 5;
constexpr WORD ODBC_REMOVE_SYS_DSN = 6;

// `attributes`: "name=value" texts each ended by NUL, the list ended by a second NUL; the
// data source is named by its "DSN" attribute. Adding replaces a data source of that name;
// removing one that does not exist fails. FALSE on failure.
BOOL SQLConfigDataSource(HWND parent, WORD request, LPCSTR driver, LPCSTR attributes);
