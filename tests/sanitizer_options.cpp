// Linked into every program of the sanitized build: the sanitizer options they
// run with, whoever starts them (CTest, scripts/fuzz.sh or a developer by
// hand). Options given in ASAN_OPTIONS or UBSAN_OPTIONS come on top.
//
// detect_stack_use_after_return also catches a pointer into a stack frame that
// has ended, strict_string_checks a string function given unterminated input,
// check_initialization_order a global read before it was set up; a report of
// undefined behaviour comes with the stack it happened on.
extern "C" const char* __asan_default_options()
{
    return "detect_stack_use_after_return=1:strict_string_checks=1:check_initialization_order=1";
}

extern "C" const char* __ubsan_default_options()
{
    return "print_stacktrace=1";
}
