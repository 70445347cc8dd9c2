// The sequence tests' program. Without arguments of its own it runs its GoogleTest cases (the short form in
// ./test.sh). The long form runs many seeds and reports each disagreement with its events:
//
//   printsequence_tests --from FIRST --count N [--events K]   # seeds FIRST .. FIRST+N-1, K events each
//   printsequence_tests --seed S [--events K]                 # one seed again, its events printed
//
// It prints one line per hundred sequences, a report per disagreement, and at the end the events by kind, the
// states they settled in, the moments they landed in (the printer moving or at rest) and the number of
// sequences, events and disagreements; it exits 1 when there was a disagreement. The short form prints the
// moments its cases' events landed in when it ends.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLoggingCategory>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "sequencedriver.h"

namespace seq {

namespace {
std::unique_ptr<Rig> g_rig;

class RigEnvironment : public ::testing::Environment {
public:
    void TearDown() override {
        if (g_rig) {
            std::printf("%s\n", qPrintable(g_rig->landingTable()));
        }
        freeSharedRig();
    }
};
}  // namespace

Rig &sharedRig() {
    if (!g_rig) {
        g_rig.reset(new Rig());
    }
    return *g_rig;
}

void freeSharedRig() { g_rig.reset(); }

}  // namespace seq

namespace {

struct LongForm {
    bool wanted = false;
    long from = 1;
    long count = 1;
    int events = seq::kEventsPerSequence;
    bool verbose = false;
};

bool parseLongForm(int argc, char **argv, LongForm *f) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--from" && hasValue) {
            f->from = std::atol(argv[++i]);
            f->wanted = true;
        } else if (a == "--count" && hasValue) {
            f->count = std::atol(argv[++i]);
            f->wanted = true;
        } else if (a == "--seed" && hasValue) {
            f->from = std::atol(argv[++i]);
            f->count = 1;
            f->wanted = true;
            f->verbose = true;
        } else if (a == "--events" && hasValue) {
            f->events = std::atoi(argv[++i]);
        }
    }
    return f->wanted;
}

int runLongForm(const LongForm &f) {
    seq::Rig &rig = seq::sharedRig();
    if (!rig.problem().isEmpty()) {
        std::fprintf(stderr, "the rig cannot run: %s\n", qPrintable(rig.problem()));
        return 2;
    }
    long sequences = 0;
    long events = 0;
    long disagreements = 0;
    QStringList failed;
    std::map<QString, long> kinds;   // events by kind
    std::map<QString, long> states;  // the print's states they settled in (paused: before or at a layer)
    for (long s = f.from; s < f.from + f.count; ++s) {
        const seq::Outcome out = rig.runSeed(static_cast<uint32_t>(s), f.events);
        ++sequences;
        events += out.events;
        for (const seq::Outcome::Step &step : out.applied) {
            QString kind = step.event.text();
            kind = kind.section(' ', 0, kind.startsWith("cloud link") || kind.startsWith("USB stick") ? 2 : 1);
            ++kinds[kind];
            QString state = seq::phaseName(step.settled);
            if (step.settled == seq::Phase::Paused) {
                state += step.layer == 0 ? " before the first layer" : " at a layer";
            }
            ++states[state];
        }
        if (!out.ok) {
            ++disagreements;
            failed << QString::number(s);
            std::printf("%s\n\n", qPrintable(out.report));
        } else if (f.verbose) {
            std::printf("seed %ld: %d events, no disagreement\n%s\n", s, out.events, qPrintable(out.trace));
        }
        if (sequences % 100 == 0) {
            std::printf("%ld sequences, %ld events, %ld disagreements\n", sequences, events, disagreements);
        }
        std::fflush(stdout);
    }
    std::printf("events by kind:\n");
    for (const auto &k : kinds) {
        std::printf("  %-28s %ld\n", qPrintable(k.first), k.second);
    }
    std::printf("settled in:\n");
    for (const auto &k : states) {
        std::printf("  %-28s %ld\n", qPrintable(k.first), k.second);
    }
    std::printf("%s\n", qPrintable(rig.landingTable()));
    std::printf("sequences %ld (seeds %ld..%ld), events %ld, disagreements %ld%s%s\n", sequences, f.from,
                f.from + f.count - 1, events, disagreements, failed.isEmpty() ? "" : ": seeds ",
                qPrintable(failed.join(' ')));
    seq::freeSharedRig();
    return disagreements == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    // The engine's debug lines would bury a disagreement's report; warnings stay.
    QLoggingCategory::setFilterRules("tessaron.*.debug=false");
    LongForm f;
    if (parseLongForm(argc, argv, &f)) {
        const int rc = runLongForm(f);
        return rc;
    }
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new seq::RigEnvironment());
    return RUN_ALL_TESTS();
}
