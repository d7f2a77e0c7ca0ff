// Leaks the leak checker of sanitized builds must not blame on us; linked into
// every program of such a build (one definition per program).
// - libewf 20140813 never frees the buffer of a chunk that is missing or fails
//   its checksum; the E01 device asks for such chunks as seldom as it can.
// - fontconfig keeps caches for the life of the process once Qt has laid out text.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libewf_chunk_data_initialize\n"
         "leak:libfontconfig.so\n";
}
