// What the LAN bridge asks of the print facade above it: the current job's file, figures and control, a print
// of an uploaded file, and the nine user print parameters. The facade installs itself once, when it is made;
// before that (a program without the facade) the bridge sees no job and changes nothing.
#pragma once

#include <QString>

class PrintParamater;
struct PrintFileData;
struct PrintParaData;

class LanPrinter {
public:
    virtual ~LanPrinter() = default;
    // The file of the current job ("" without one).
    virtual QString printFileName() = 0;
    // The current job's figures with its parameters; false without a job.
    virtual bool printFileData(PrintFileData &out) = 0;
    // Pauses a job that prints, resumes a paused one; stops a job. True when the job takes the request, false
    // when its phase refuses it (nothing changes).
    virtual bool pausePrint() = 0;
    virtual bool stopPrint() = 0;
    // Hands an uploaded file to the print screens (type 2: started once parsed).
    virtual void printFile(const QString &path, int type) = 0;
    // The nine user parameters of the current job, else of the machine record.
    virtual void printParaData(PrintParaData &out) = 0;
    // The nine values of data into p; limits and the rest of p untouched.
    virtual void applyParaData(PrintParamater &p, const PrintParaData &data) = 0;
    // True when all nine values lie within the stored limits.
    virtual bool checkPrintParamater(const PrintParamater &p) = 0;
    // Applies the values to the job and the machine record and saves them.
    virtual void setPrintParamater(const PrintParamater &p) = 0;

    static void install(LanPrinter *printer);
    // The installed facade, or one that does nothing.
    static LanPrinter &installed();
};
