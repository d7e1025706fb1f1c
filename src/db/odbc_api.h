#pragma once
// The ODBC API: unixODBC's headers on Linux, the Windows driver manager's (odbc32) on Windows,
// whose <sql.h> needs <windows.h> before it.
#ifdef _WIN32
#include <windows.h>
#endif
#include <sql.h>
#include <sqlext.h>
