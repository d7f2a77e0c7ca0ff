// Fontconfig keeps a few caches for the life of the process that the leak
// checker counts once text has been laid out; they are the library's, not
// ours. One definition per test program.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
