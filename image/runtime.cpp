// The one function that the compiler may call on its own in a program built
// without the C runtime. Linked into the Windows programs only: on the host
// the C library provides it.
#include <stddef.h>

extern "C" {

// GCC may lower zeroing a record to a memset call even in a freestanding
// build, and without the C runtime nobody else provides one. "used": that call
// is emitted only during link-time code generation, after LTO has already
// dropped whatever nothing called yet, so the definition must be kept.
__attribute__((used)) void* memset(void* destination, int value, size_t count)
{
    unsigned char* bytes = static_cast<unsigned char*>(destination);
    while (count-- != 0)
        *bytes++ = static_cast<unsigned char>(value);
    return destination;
}

}
