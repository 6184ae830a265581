/* Sizes and offsets of the public records as a C compiler lays them out; a
 * C++ test compares them with its own, so both languages share one layout. */
#include <stddef.h>

#include "dvmux.h"

#define ADD(value) (n < cap ? (out[n++] = (value)) : 0)

int dvmux_test_c_layout(size_t *out, int cap) {
    int n = 0;
#include "record_layout.inc"
    return n;
}
