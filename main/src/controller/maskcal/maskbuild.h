// Numbers to mask: the measured grid interpolated to the mask file's size, and the mask expanded to the panel
// as the run-length image of the QSPI exposure output. Reads and writes files only through maskfile/.
#pragma once

#include <vector>

#include "maskfile/maskfile.h"

class MaskBuilder {
public:
    // Rebuilds the mask file from the calibration grid file at outRows x outCols: 0; -1 when the grid file
    // is missing or cannot be opened; -3 when it holds no grid; -4 when no mask could be built from it. A
    // mask imported without a grid file stays.
    static int rebuildFromGrid(int outRows, int outCols);
    // Interpolates an inRows x inCols grid (row-major) to outRows x outCols and writes it as the mask file:
    // 0; -2 when the sizes leave no gaps to fill; -3 when the panel is not divisible by the target.
    static int interpolate(const unsigned char *cells, int outRows, int outCols, int inRows, int inCols);
    // The same with whole factors: every gap gets factor - 1 values. Nothing calls it.
    static int interpolateByFactors(const unsigned char *cells, int rowFactor, int colFactor, int inRows,
                                    int inCols);

    // The image bytes for a grid and a panel of width x height pixels (empty for an unusable panel).
    static std::vector<unsigned char> encodePanelImage(const MengMask &mask, int width, int height);
    // The panel mask image of the mask in use as a new array (delete[]) and its length; null when the panel
    // size is unusable.
    static unsigned char *panelImage(int &length);
};
