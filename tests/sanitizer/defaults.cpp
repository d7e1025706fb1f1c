// Settings of AddressSanitizer, LeakSanitizer and UndefinedBehaviorSanitizer for the
// sanitizer build (DRAVO_SANITIZE=ON). They are compiled into every binary of that build,
// so ctest, a test binary run by hand and the programs the tests start (dravo,
// dravo-settings, ird-sandbox) all report alike. ASAN_OPTIONS, LSAN_OPTIONS and
// UBSAN_OPTIONS in the environment still override them.

// Any finding ends the process with an error, so a test cannot pass over it.
extern "C" const char* __asan_default_options() {
  return "detect_leaks=1:check_initialization_order=1:strict_init_order=1:"
         "detect_stack_use_after_return=1:abort_on_error=0";
}

extern "C" const char* __ubsan_default_options() { return "print_stacktrace=1:halt_on_error=1"; }

// Leaks are looked for in our code only. The ODBC driver manager and the drivers it loads
// (psqlODBC, sqliteodbc, FreeTDS) keep process-wide caches they never free, and some free
// nothing when a connection ends; the same holds for Xlib and fontconfig, which FLTK loads.
// Their allocations are reported with their own library in the stack and are not ours to
// fix.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libodbc.so\n"
         "leak:libodbcinst.so\n"
         "leak:psqlodbc\n"
         "leak:libsqlite3odbc\n"
         "leak:libtdsodbc\n"
         "leak:libltdl.so\n"
         "leak:libX11.so\n"
         "leak:libfontconfig.so\n";
}
