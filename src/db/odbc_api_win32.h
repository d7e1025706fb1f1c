#pragma once
// The ODBC API of the Windows driver manager (odbc32): its headers need <windows.h> first.
#include <windows.h>
// After windows.h:
#include <sql.h>
#include <sqlext.h>
