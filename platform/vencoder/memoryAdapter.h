// Stands in for the board's memory adapter (the table of physically contiguous memory operations the
// hardware encoder needs). Here the encoder works in ordinary memory, so the table only counts its users.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

struct ScMemOpsS {
    int (*open)(void);  // first entry: called once before the encoder is initialised
    int (*total_size)(void);
    void (*close)(void);  // third entry: called when the encoder is released
    void *(*palloc)(int size);
    void (*pfree)(void *mem);
    void (*flush_cache)(void *mem, int size);
};

// The adapter's operation table; never null here.
struct ScMemOpsS *MemAdapterGetOpsS(void);
// Users of the adapter (open calls not yet closed); for tests.
int MemAdapterOpenCount(void);

#ifdef __cplusplus
}
#endif
