/*
 * Keeps one process-wide pointer to the print facade, written by install and read afresh on each
 * installed() call, with an inert object answering while the pointer is null.
 */
#include "lanbridge/lanprinter.h"

#include <atomic>

namespace {

class NoPrinter : public LanPrinter {
public:
    QString printFileName() override { return QString(); }
    bool printFileData(PrintFileData &) override { return false; }
    bool pausePrint() override { return false; }
    bool stopPrint() override { return false; }
    void printFile(const QString &, int) override {}
    // Leaves the record as the caller passed it, so fields read afterwards need their values set
    // beforehand.
    void printParaData(PrintParaData &) override {}
    void applyParaData(PrintParamater &, const PrintParaData &) override {}
    bool checkPrintParamater(const PrintParamater &) override { return false; }
    void setPrintParamater(const PrintParamater &) override {}
};

// Constant-initialised: the facade installs itself while the program's objects are being made.
std::atomic<LanPrinter *> s_printer{nullptr};

}  // namespace

void LanPrinter::install(LanPrinter *printer) { s_printer = printer; }

LanPrinter &LanPrinter::installed() {
    static NoPrinter none;
    LanPrinter *p = s_printer.load();
    return p != nullptr ? *p : none;
}
