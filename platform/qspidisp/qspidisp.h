// Stands in for the board's QSPI display output (CreateQspiDispOutport and the object it returns), through
// which an exposure panel on a QSPI bus is fed. The board build links the board library instead (CMake switch
// TESSARON_STANDIN_QSPIDISP off). Here an
// output keeps nothing on a bus: every operation is recorded in this process (qspidisp::record) so tests can
// read which photos were sent and when the output was enabled, disabled and released.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QspiDispOutport QspiDispOutport;
struct QspiDispOutport {
    // Set before init: 1 when the panel takes run-length coded lines (the clear image is coded so), and the
    // picture's rotation in quarter turns.
    int rleLines;
    int rotation;
    // 0, or -1 when the output cannot be brought up.
    int (*init)(QspiDispOutport *self);
    void (*deinit)(QspiDispOutport *self);
    // Shows length bytes; 0, or -1 when the output is not initialised or the data is empty.
    int (*sendPhoto)(QspiDispOutport *self, const unsigned char *data, int length);
    // Switches the panel output on (non-zero) or off (0); 0, or -1 when the output is not initialised.
    int (*setEnable)(QspiDispOutport *self, int enable);
    void *priv;
};

// A new output with its operations set, nothing brought up yet; null when it cannot be made.
QspiDispOutport *CreateQspiDispOutport(void);
// Releases the output (nothing for null); an initialised output is taken down first.
void DestroyQspiDispOutport(QspiDispOutport *port);

#ifdef __cplusplus
}

#include <string>
#include <vector>

namespace qspidisp {

struct Record {
    // In order: "create", "init rle=<n> rotation=<n>", "photo <bytes>", "enable", "disable", "deinit",
    // "destroy"; a refused call is recorded with " refused" appended.
    std::vector<std::string> events;
    std::vector<std::vector<unsigned char>> photos;  // every photo shown, whole
    int livePorts = 0;                               // created and not yet released
};

// What the outputs of this process did since the last reset.
Record record();
// Forgets the record (live ports stay counted) and any failure asked for.
void reset();

enum class Failure { None, Create, Init };
// Outputs created from now on fail at creation (CreateQspiDispOutport gives null) or in init.
void setFailure(Failure failure);

}  // namespace qspidisp
#endif
