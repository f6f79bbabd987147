// Kernels that run a block of cells side by side can be compiled twice: for
// processors with 256-bit vectors (four doubles at a time) and for any
// x86-64 (two), the first chosen when the program starts on a processor that
// has them. Only AVX2 is asked for, not FMA: every multiply and every add is
// still rounded on its own, so both copies give the same bits for every
// cell, and a run gives the same results on either kind of processor.
#pragma once

//
// Such a kernel computes every case of every cell and selects the one the
// cell's case asks for. Nothing in it reads errno or the floating-point
// exception flags, so the compiler may compute a value before it knows
// whether the cell uses it (KAVRO_ALL_CASES): the values are the same IEEE
// values, the cells of a block go side by side instead of branch by branch.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define KAVRO_WIDE_VECTORS __attribute__((target_clones("avx2", "default")))
#define KAVRO_ALL_CASES __attribute__((optimize("no-trapping-math", "no-math-errno")))
#else
#define KAVRO_WIDE_VECTORS
#define KAVRO_ALL_CASES
#endif
