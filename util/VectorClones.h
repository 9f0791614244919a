// SONDEL_VECTOR_CLONES before a function builds it twice: once for the
// machine the program was compiled for, and once for machines with 256-bit
// vectors and fused multiply-add (x86-64 level 3); the program picks one
// when it starts. Under ThreadSanitizer the choice would run before the
// sanitizer's runtime is ready, so that build keeps the one version.
#pragma once

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define SONDEL_VECTOR_CLONES __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define SONDEL_VECTOR_CLONES
#endif
