// Heap use of the whole process (see heapcount.cpp).
#pragma once

namespace heapcount {
long long live();
long long peak();
// The peak starts again from what is live now.
void resetPeak();
}  // namespace heapcount
