// The options of the sanitizer build, linked into each of its programs and libraries: the
// sanitizer runtimes ask for them at start-up, so they hold for a suite run by CTest, a tool
// run during the build and a program a test starts alike. Options set in the environment
// (ASAN_OPTIONS and the others) come after these and win.
extern "C" {

__attribute__((visibility("default"), used)) const char* __asan_default_options() {
    return "detect_leaks=1:detect_stack_use_after_return=0:check_initialization_order=1";
}

__attribute__((visibility("default"), used)) const char* __lsan_default_options() {
    return "suppressions=" KV_SANITIZER_DIR "/lsan.supp:print_suppressions=0";
}

__attribute__((visibility("default"), used)) const char* __ubsan_default_options() {
    return "print_stacktrace=1:suppressions=" KV_SANITIZER_DIR "/ubsan.supp";
}

}
