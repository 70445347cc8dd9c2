#include "cloud/cloudprinter.h"

#include <atomic>

namespace {

// Constant-initialised: the facade installs its printer while the program's objects are being made.
std::atomic<CloudPrinter *> s_printer{nullptr};

}  // namespace

CloudPrinter *CloudPrinter::install(CloudPrinter *printer) { return s_printer.exchange(printer); }

CloudPrinter &CloudPrinter::installed() {
    static CloudPrinter none;
    CloudPrinter *p = s_printer.load();
    return p != nullptr ? *p : none;
}
