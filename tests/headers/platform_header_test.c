/* One platform header on its own (PLATFORM_HEADER names it), compiled as strict C99 and, copied,
 * as C++: it brings every type it uses, declares its functions with prototypes, and may be
 * included twice. Compiling is the test; the program only links the library. */
#include PLATFORM_HEADER
#include PLATFORM_HEADER

int main(void) { return 0; }
