// Kernels that run a block of cells side by side are compiled three times:
// for processors with 512-bit vectors (AVX-512: eight doubles at a time,
// and masked loads and stores), with 256-bit vectors (four) and for any
// x86-64 (two), the widest chosen when the program starts on a processor
// that has it. No fused multiply-add is asked for, and the build turns off
// the contraction of a multiply and an add into one (-ffp-contract=off),
// which AVX-512 would otherwise allow: every multiply and every add is
// still rounded on its own, so every copy gives the same bits for every
// cell, and a run gives the same results on any kind of processor.
#pragma once

//
// Such a kernel computes every case of every cell and selects the one the
// cell's case asks for. Nothing in it reads errno or the floating-point
// exception flags, so the compiler may compute a value before it knows
// whether the cell uses it (KAVRO_ALL_CASES): the values are the same IEEE
// values, the cells of a block go side by side instead of branch by branch.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define KAVRO_WIDE_VECTORS __attribute__((target_clones("avx512f", "avx2", "default")))
#define KAVRO_ALL_CASES __attribute__((optimize("no-trapping-math", "no-math-errno")))
#else
#define KAVRO_WIDE_VECTORS
#define KAVRO_ALL_CASES
#endif
