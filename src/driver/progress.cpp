#include "driver/ui.h"

int ProgressPercent(uint32_t done, uint32_t total) {
  if (done > 1000000) {
    done >>= 8;
    total >>= 8;
  }
  if (total == 0) return 0;
  if (done > total) return 100;
  return static_cast<int>(done * 100u / total);
}
