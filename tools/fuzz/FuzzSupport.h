#pragma once
// Shared by the fuzz targets: a failed property ends the run as a crash, so
// libFuzzer keeps the input that found it.

#include <cstdio>
#include <cstdlib>

#define FUZZ_REQUIRE(cond)                                                             \
    do {                                                                               \
        if (!(cond)) {                                                                 \
            std::fprintf(stderr, "%s:%d: property failed: %s\n", __FILE__, __LINE__, #cond); \
            std::abort();                                                              \
        }                                                                              \
    } while (0)
