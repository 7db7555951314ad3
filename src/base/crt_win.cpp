// The symbols that the compiler emits calls to by itself, for a module that
// links no runtime library: block copies and fills, 64-bit division on i686,
// the stack probe for frames larger than a page, and the operator delete
// that a virtual destructor refers to.
#include <stddef.h>
#include <stdint.h>

#include "fs/prims.h"

extern "C" {

void* memcpy(void* dest, const void* src, size_t n) {
  MemCopy(dest, src, n);
  return dest;
}

void* memset(void* dest, int c, size_t n) {
  MemFill(dest, c, n);
  return dest;
}

void* memmove(void* dest, const void* src, size_t n) {
  volatile uint8_t* d = static_cast<uint8_t*>(dest);
  const uint8_t* s = static_cast<const uint8_t*>(src);
  if (d < s) {
    for (size_t i = 0; i < n; i++) d[i] = s[i];
  } else {
    for (size_t i = n; i > 0; i--) d[i - 1] = s[i - 1];
  }
  return dest;
}

int memcmp(const void* a, const void* b, size_t n) {
  const uint8_t* x = static_cast<const uint8_t*>(a);
  const uint8_t* y = static_cast<const uint8_t*>(b);
  for (size_t i = 0; i < n; i++)
    if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
  return 0;
}

#if defined(__i386__)
// Shift-and-subtract division; the module divides 64-bit values only in
// file positions and time conversion, never in a hot loop.
static uint64_t DivMod64(uint64_t n, uint64_t d, uint64_t* rem) {
  uint64_t q = 0, r = 0;
  for (int i = 63; i >= 0; i--) {
    r = (r << 1) | ((n >> i) & 1);
    if (r >= d) {
      r -= d;
      q |= 1ull << i;
    }
  }
  if (rem) *rem = r;
  return q;
}

uint64_t __udivdi3(uint64_t n, uint64_t d) { return DivMod64(n, d, nullptr); }

uint64_t __umoddi3(uint64_t n, uint64_t d) {
  uint64_t r;
  DivMod64(n, d, &r);
  return r;
}

int64_t __divdi3(int64_t n, int64_t d) {
  const bool neg = (n < 0) != (d < 0);
  const uint64_t q =
      DivMod64(n < 0 ? 0 - static_cast<uint64_t>(n) : n, d < 0 ? 0 - static_cast<uint64_t>(d) : d, nullptr);
  return neg ? -static_cast<int64_t>(q) : static_cast<int64_t>(q);
}

int64_t __moddi3(int64_t n, int64_t d) {
  uint64_t r;
  DivMod64(n < 0 ? 0 - static_cast<uint64_t>(n) : n, d < 0 ? 0 - static_cast<uint64_t>(d) : d, &r);
  return n < 0 ? -static_cast<int64_t>(r) : static_cast<int64_t>(r);
}

uint64_t __udivmoddi4(uint64_t n, uint64_t d, uint64_t* rem) { return DivMod64(n, d, rem); }

// Touches each page of a large frame in order so that the guard page grows
// the stack; the size arrives in eax and the caller adjusts esp itself. In a
// section of its own, which the link drops while no frame needs it (the
// module's i686 frames are probed inline).
__asm__(
    ".section .text$chkstk_ms,\"x\"\n"
    ".globl ___chkstk_ms\n"
    "___chkstk_ms:\n"
    "  pushl %ecx\n"
    "  pushl %eax\n"
    "  cmpl $0x1000, %eax\n"
    "  leal 12(%esp), %ecx\n"
    "  jb 2f\n"
    "1:\n"
    "  subl $0x1000, %ecx\n"
    "  orl $0, (%ecx)\n"
    "  subl $0x1000, %eax\n"
    "  cmpl $0x1000, %eax\n"
    "  ja 1b\n"
    "2:\n"
    "  subl %eax, %ecx\n"
    "  orl $0, (%ecx)\n"
    "  popl %eax\n"
    "  popl %ecx\n"
    "  ret\n"
    ".text\n");
#else
__asm__(
    ".globl ___chkstk_ms\n"
    "___chkstk_ms:\n"
    "  pushq %rcx\n"
    "  pushq %rax\n"
    "  cmpq $0x1000, %rax\n"
    "  leaq 24(%rsp), %rcx\n"
    "  jb 2f\n"
    "1:\n"
    "  subq $0x1000, %rcx\n"
    "  orq $0, (%rcx)\n"
    "  subq $0x1000, %rax\n"
    "  cmpq $0x1000, %rax\n"
    "  ja 1b\n"
    "2:\n"
    "  subq %rax, %rcx\n"
    "  orq $0, (%rcx)\n"
    "  popq %rax\n"
    "  popq %rcx\n"
    "  ret\n");
#endif

}  // extern "C"

void operator delete(void* p) noexcept { MemFree(p); }
void operator delete(void* p, size_t) noexcept { MemFree(p); }
