#include "driver/ui.h"

int ProgressPercent(uint64_t done, uint64_t total) {
  if (total == 0) return 0;
  if (done > total) return 100;
  // Scaled down only as far as done * 100 needs to stay in 64 bits.
  while (done > ~uint64_t{0} / 100) {
    done >>= 8;
    total >>= 8;
  }
  return static_cast<int>(done * 100u / total);
}
