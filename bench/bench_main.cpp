// brenvale against OpenSSL used directly: the same work, the same loopback
// server, in the same run.  Every figure is the median of repeated runs; the
// two clients take turns within each repetition so drift hits both alike.
//
//   brenvale_bench [--smoke] [--mib N] [--repeat N] [--handshakes N]
//                  [--pings N] [--connections N] [--others N[,N...]]
//                  [--only NAME[,NAME...]]
//
// NAME is one of upload, download, roundtrip, handshake, memory, resumption, scaling.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bench_affinity.h"
#include "bench_client.h"
#include "bench_protocol.h"
#include "bench_resumption.h"
#include "bench_scaling.h"
#include "bench_server.h"
#include "bench_work.h"
#include "temp_directory.h"
#include "test_pki.h"

namespace {

// The defaults are the full run. others must keep rising, because runScaling takes its last entry
// as the largest count and compares the last level with the first.
struct Options {
    uint64_t mebibytes = 256;
    uint32_t repeat = 5;
    uint32_t handshakes = 2000;
    uint32_t pings = 20000;
    uint32_t connections = 1000;
    // With these counts the growth lines compare 10000 idle connections with 1, and runScaling
    // asks for 10064 descriptors.
    std::vector<uint32_t> others = {1, 100, 1000, 10000};  // rising
    std::string only;
    std::string sizes;   // empty: every send size
    int clientCpu = -1;   // -1: wherever the scheduler puts them
    int serverCpu = -1;
};

// main prints this whenever parseOptions returns false, so --help ends up here and exits with 2
// just as a mistyped option does.
void usage() {
    std::puts(
        "usage: brenvale_bench [options]\n"
        "  --smoke           a quick run: 4 MiB, one repetition, few connections\n"
        "  --mib N           bytes moved per bulk run, in MiB (default 256)\n"
        "  --repeat N        repetitions; figures are medians (default 5)\n"
        "  --handshakes N    handshakes per run (default 2000)\n"
        "  --pings N         64-byte round trips per run (default 20000)\n"
        "  --connections N   connections held open for the memory figure (default 1000)\n"
        "  --others LIST     rising counts of idle connections held open beside the one\n"
        "                    measured for the scaling figures (default 1,100,1000,10000)\n"
        "  --only LIST       comma-separated: upload,download,roundtrip,handshake,memory,\n"
        "                    resumption,scaling\n"
        "  --sizes LIST      bulk send sizes in bytes, of 16384,1024,64 (default all)\n"
        "  --cpus A,B        pin the clients to processor A and the server to B");
}

// Takes a whole decimal number above zero and leaves out untouched otherwise: "12" passes, while
// "", "12x" and "0" do not. Refusing zero matters later, since a repeat of zero would hand median
// an empty list. A number too large for strtoull comes back as its maximum, which the callers' own
// upper limits turn away.
bool parseNumber(const char *text, uint64_t &out) {
    char *end = nullptr;
    unsigned long long value = std::strtoull(text, &end, 10);
    if (end == text || *end != 0 || value == 0) return false;
    out = value;
    return true;
}

// "1,100,1000": at least one count, each above the one before.
bool parseRisingList(const char *text, std::vector<uint32_t> &out) {
    std::vector<uint32_t> counts;
    std::string list = text;
    // The condition is <= so that the piece after a final comma is looked at too: for "1," start
    // reaches 2, the piece is empty and the list is refused. An empty argument fails the same way
    // in its first round.
    for (size_t start = 0; start <= list.size();) {
        // Without a further comma find gives npos, and min turns that into the end of the text, so
        // the last piece needs no case of its own.
        size_t comma = std::min(list.find(',', start), list.size());
        uint64_t count = 0;
        if (!parseNumber(list.substr(start, comma - start).c_str(), count) || count > 1000000 ||
            (!counts.empty() && count <= counts.back()))
            return false;
        counts.push_back(static_cast<uint32_t>(count));
        start = comma + 1;
    }
    // Assigned only once the whole list has passed, so a refused list leaves the caller's counts
    // as they were.
    out = counts;
    return true;
}

// Reads the arguments from left to right, a later one overriding an earlier one. False means that
// main should print the usage text and stop; options may be partly filled by then.
bool parseOptions(int argc, char **argv, Options &options) {
    for (int i = 1; i < argc; ++i) {
        std::string option = argv[i];
        if (option == "--smoke") {
            // Only the amounts of work change; only, sizes and the processors keep what was given.
            // Order counts: "--smoke --mib 16" moves 16 MiB, while "--mib 16 --smoke" moves 4.
            Options smoke = options;
            smoke.mebibytes = 4;
            smoke.repeat = 1;
            smoke.handshakes = 50;
            smoke.pings = 500;
            smoke.connections = 50;
            smoke.others = {1, 20};
            options = smoke;
            continue;
        }
        // From here on every option takes a value, so one standing last on the command line is
        // refused before argv is read past its end.
        if (option == "--help" || i + 1 >= argc) return false;
        const char *value = argv[++i];
        uint64_t number = 0;
        if (option == "--only") {
            options.only = value;
            continue;
        }
        if (option == "--others") {
            if (!parseRisingList(value, options.others)) return false;
            continue;
        }
        if (option == "--sizes") {
            options.sizes = value;
            continue;
        }
        if (option == "--cpus") {
            // Both processors have to be named. A child process inherits its parent's pinning, so
            // a server without a processor of its own would share the client's.
            if (std::sscanf(value, "%d,%d", &options.clientCpu, &options.serverCpu) != 2 ||
                options.clientCpu < 0 || options.serverCpu < 0)
                return false;
            continue;
        }
        // The remaining options are all counts of at most 32 bits, which makes the casts below
        // lossless. It also bounds --mib: 2^32 MiB is 2^52 bytes, so the byte total in makeRows
        // fits in 64 bits.
        if (!parseNumber(value, number) || number > 0xffffffffu) return false;
        if (option == "--mib") options.mebibytes = number;
        else if (option == "--repeat") options.repeat = static_cast<uint32_t>(number);
        else if (option == "--handshakes") options.handshakes = static_cast<uint32_t>(number);
        else if (option == "--pings") options.pings = static_cast<uint32_t>(number);
        else if (option == "--connections") options.connections = static_cast<uint32_t>(number);
        else return false;
    }
    return true;
}

// An empty list selects everything. The commas put around both sides make only whole entries
// match: "load" is not found in "upload,download", because ",load," does not occur in
// ",upload,download,".
bool inList(const std::string &list, const std::string &name) {
    return list.empty() || ("," + list + ",").find("," + name + ",") != std::string::npos;
}

bool selected(const Options &options, const char *name) { return inList(options.only, name); }

// Sorts its own copy, so the caller's order stays. An even count gives the mean of the middle two:
// 4, 1, 3, 2 yields 2.5. There must be at least one value, or the index below the middle would
// wrap.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// How a ratio is judged: at least the target, or at most it.
enum Direction { AT_LEAST, AT_MOST };

// A row's figure and, for the bulk rows, the client's CPU time per MiB.
struct Measured {
    // A negative figure means that the measurement failed; runRow then gives up the row.
    double figure;
    double cpuPerMebibyte = -1;   // negative: not measured
};

// A negative throughput passes through unchanged, so runRow sees a failed transfer as it sees any
// other failure.
Measured bulk(const BulkFigures &figures) {
    return {figures.mebibytesPerSecond, figures.cpuMillisecondsPerMebibyte};
}

// The client's CPU time per byte may be at most this much of OpenSSL's.
constexpr double CPU_TARGET = 1.05;

// One line of the table: what to measure, how to judge the ratio, and which extra client to run
// beside the two. The order of the fields matters, since makeRows fills them by position and
// leaves the trailing ones to their defaults.
struct Row {
    std::string name;
    std::string unit;
    double target;
    Direction direction;
    // Called once per client and repetition, with the sizes and counts already bound in by
    // makeRows.
    std::function<Measured(const BenchClient &)> measure;
    // A third client in the same rotation, OpenSSL doing one thing the way
    // brenvale does it, and what the ratio against it shows: closes against
    // OpenSSL closing at once, the round trip against OpenSSL waiting in
    // poll, bulk transfers against OpenSSL copying every byte once more.
    const BenchClient &(*beside)() = nullptr;
    const char *besideShows = "";
    // A row of handshakes: it prints the HelloRetryRequests the server sent
    // each client, every one a round trip and a key exchange more.
    bool handshakes = false;
};

// Both servers, for their HelloRetryRequest counts.
const BenchServer *servers[2] = {nullptr, nullptr};

// The counters only grow while the servers run, so runRow takes the difference around each
// measurement. Summing both servers spares it from knowing which one a row talks to.
uint64_t helloRetriesSoFar() {
    uint64_t total = 0;
    for (const BenchServer *server : servers)
        if (server != nullptr) total += benchServerHelloRetries(*server);
    return total;
}

// Set when the set-up or a measurement fails, and turned into exit status 1. A missed target is
// only printed and does not set it.
bool failed = false;

// The medians of each row that ran, OpenSSL's then brenvale's.
std::map<std::string, std::pair<double, double>> medians;

// The comparison uses the full value and only the text is rounded: a target of 1/1.10 is 0.90909,
// so a ratio of 0.9095 is met although the line shows ">= 0.91".
std::string judged(double figure, Direction direction, double target) {
    bool met = direction == AT_LEAST ? figure >= target : figure <= target;
    char text[64];
    std::snprintf(text, sizeof text, "%s %.2f  %s", direction == AT_LEAST ? ">=" : "<=", target,
                  met ? "met" : "MISSED");
    return text;
}

// Runs one row: `repeat` times, the clients in rotating order; prints the
// medians and the ratio brenvale / OpenSSL.
void runRow(const Row &row, uint32_t repeat) {
    // The positions are fixed for the whole function: 0 is OpenSSL, 1 brenvale and 2 the optional
    // third client. The arrays of figures below use the same indices.
    const BenchClient *clients[3] = {&opensslClient(), &brenvaleClient(),
                                     row.beside != nullptr ? &row.beside() : nullptr};
    int count = row.beside != nullptr ? 3 : 2;
    std::vector<double> figures[3], cpu[3];
    uint64_t helloRetries[3] = {0, 0, 0};
    for (uint32_t run = 0; run < repeat; ++run) {
        for (int turn = 0; turn < count; ++turn) {
            // Each repetition starts one client further on. With three clients, run 0 goes 0, 1, 2
            // and run 1 goes 1, 2, 0, so no client keeps the first place.
            int which = (static_cast<int>(run) + turn) % count;
            uint64_t retriesBefore = helloRetriesSoFar();
            Measured measured = row.measure(*clients[which]);
            helloRetries[which] += helloRetriesSoFar() - retriesBefore;
            // One failure ends the row without printing a figure or recording a median, but the
            // rows after it still run.
            if (measured.figure < 0) {
                std::printf("  %s failed in %s: %s\n", row.name.c_str(), clients[which]->name,
                            clients[which]->lastFailure().c_str());
                failed = true;
                return;
            }
            figures[which].push_back(measured.figure);
            // Rows that measure no CPU time leave these lists empty, which is how the CPU lines
            // further down are skipped.
            if (measured.cpuPerMebibyte >= 0) cpu[which].push_back(measured.cpuPerMebibyte);
        }
    }
    double reference = median(figures[0]), ours = median(figures[1]);
    // Kept under the row's name, so that printResumptionGain can set two rows against each other
    // after both have run.
    medians[row.name] = {reference, ours};
    double ratio = ours / reference;
    std::printf("%-40s %12.2f %12.2f %8.3f   %s\n", (row.name + " (" + row.unit + ")").c_str(),
                reference, ours, ratio, judged(ratio, row.direction, row.target).c_str());
    if (count == 3) {
        // reference now means the third client, so the ratio is brenvale's figure over that
        // variant's. It shows how much of the gap remains once OpenSSL does that one thing the
        // same way, and it has no target.
        reference = median(figures[2]);
        std::printf("%-40s %12.2f %12s %8.3f   (no goal: %s)\n",
                    (std::string("  ") + clients[2]->name).c_str(), reference, "",
                    ours / reference, row.besideShows);
    }
    if (row.handshakes) {
        // These are sums over all repetitions, not medians, so they grow with --repeat and
        // --handshakes.
        std::printf("%-40s %12llu %12llu", "  HelloRetryRequests (all runs)",
                    static_cast<unsigned long long>(helloRetries[0]),
                    static_cast<unsigned long long>(helloRetries[1]));
        if (count == 3)
            std::printf("   %s %llu", clients[2]->name,
                        static_cast<unsigned long long>(helloRetries[2]));
        std::printf("\n");
    }
    if (!cpu[0].empty() && !cpu[1].empty()) {
        // reference and ours change meaning here from the row's figure to CPU time, where less is
        // better whichever direction the row itself has.
        reference = median(cpu[0]);
        ours = median(cpu[1]);
        std::printf("%-40s %12.3f %12.3f %8.3f   %s\n", "  CPU (ms/MiB)", reference, ours,
                    ours / reference, judged(ours / reference, AT_MOST, CPU_TARGET).c_str());
        if (count == 3 && !cpu[2].empty()) {
            reference = median(cpu[2]);
            std::printf("%-40s %12.3f %12s %8.3f   (no goal: %s)\n",
                        (std::string("  CPU, ") + clients[2]->name).c_str(), reference, "",
                        ours / reference, row.besideShows);
        }
    }
    // Shows each row as soon as it is done, even when the output goes to a pipe or a file, where
    // it would otherwise sit in the buffer.
    std::fflush(stdout);
}

// Both names serve as row titles and as keys into medians, so makeRows and printResumptionGain
// have to share them.
const char RESUMED_ROW[] = "resumed handshakes + 64 B echo";
const char FULL_WITH_ECHO_ROW[] = "full handshakes + 64 B echo";

// What resuming gains each client: its resumed rate over its full one.
void printResumptionGain() {
    // Either row may be absent, because it was not selected or because it failed; there is no
    // ratio to print then.
    auto resumed = medians.find(RESUMED_ROW), full = medians.find(FULL_WITH_ECHO_ROW);
    if (resumed == medians.end() || full == medians.end()) return;
    // Each client is compared with itself: 3000 resumed against 2000 full handshakes per second
    // gives 1.500.
    std::printf("%-40s %12.3f %12.3f\n", "resumed / full handshakes (ratio)",
                resumed->second.first / full->second.first,
                resumed->second.second / full->second.second);
}

// The median, over the runs, of one figure at one level.
double medianAt(const std::vector<std::vector<ScalingFigures>> &runs, size_t level,
                double ScalingFigures::*figure) {
    // Each run holds one entry per level in the order of --others, so the same index is the same
    // connection count in all of them. The member pointer lets one function serve all three
    // figures.
    std::vector<double> values;
    for (const std::vector<ScalingFigures> &run : runs) values.push_back(run[level].*figure);
    return median(values);
}

// The scaling figures: per level both clients side by side, then how much
// each client's figure moved from the first level to the last.  The goal is
// a cost that grows by at most 10 %: the round trip at most 1.10 times, the
// request rate at least 1/1.10 of its first figure.
void runScaling(const Options &options) {
    // Each connection is a descriptor here and one in the server.
    struct rlimit limit;
    // The list rises, so its last count is the largest. The 64 on top leave room for the measured
    // connection and whatever else the process has open.
    uint64_t needed = static_cast<uint64_t>(options.others.back()) + 64;
    // Checked against the soft limit, which main has already raised as far as it can. Stopping
    // here gives a clear message instead of a connection failing part of the way up.
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur < needed) {
        std::printf("  scaling needs %llu descriptors; the limit is lower\n",
                    static_cast<unsigned long long>(needed));
        failed = true;
        return;
    }
    const BenchClient *clients[2] = {&opensslClient(), &brenvaleClient()};
    std::vector<std::vector<ScalingFigures>> runs[2];
    for (uint32_t run = 0; run < options.repeat; ++run) {
        for (int turn = 0; turn < 2; ++turn) {
            // The two clients swap places from one repetition to the next: OpenSSL goes first in
            // run 0, brenvale in run 1.
            int which = (static_cast<int>(run) + turn) % 2;
            std::vector<ScalingFigures> figures =
                measureScaling(*clients[which], options.others, options.pings);
            // An empty result is measureScaling's sign of failure. The figures of earlier
            // repetitions are dropped with it, and no scaling lines are printed.
            if (figures.empty()) {
                std::printf("  scaling failed in %s: %s\n", clients[which]->name,
                            clients[which]->lastFailure().c_str());
                failed = true;
                return;
            }
            runs[which].push_back(figures);
        }
    }
    // Each kind names the field to read and the limit on its growth. A rate is better when higher,
    // so its limit is the reciprocal, 1/1.10, and its direction is reversed.
    struct Figure {
        const char *name;
        const char *unit;
        double ScalingFigures::*member;
        Direction direction;
        double target;
    } kinds[] = {{"round trip", "us", &ScalingFigures::roundTripMicros, AT_MOST, 1.10},
                 {"64-byte requests", "1/s", &ScalingFigures::requestsPerSecond, AT_LEAST, 1 / 1.10},
                 {"  CPU per request", "us", &ScalingFigures::cpuMicrosPerRequest, AT_MOST, 1.10}};
    size_t last = options.others.size() - 1;
    for (const Figure &kind : kinds) {
        for (size_t level = 0; level <= last; ++level) {
            double reference = medianAt(runs[0], level, kind.member);
            double ours = medianAt(runs[1], level, kind.member);
            std::string name = std::string(kind.name) + ", " + std::to_string(options.others[level]) +
                               " more open (" + kind.unit + ")";
            std::printf("%-40s %12.2f %12.2f %8.3f\n", name.c_str(), reference, ours, ours / reference);
        }
        // Last level over first, for each client by itself: a round trip going from 20 to 21 us
        // gives 1.05, within the 1.10 allowed. With a single level the ratio is that figure over
        // itself.
        double growth[2];
        for (int which = 0; which < 2; ++which)
            growth[which] = medianAt(runs[which], last, kind.member) / medianAt(runs[which], 0, kind.member);
        std::string name = std::string(kind.name) + ", " + std::to_string(options.others[last]) + " / " +
                           std::to_string(options.others[0]);
        // OpenSSL's growth is printed for comparison only; the verdict is on brenvale's.
        std::printf("%-40s %12.3f %12.3f %8s   %s\n", name.c_str(), growth[0], growth[1], "",
                    judged(growth[1], kind.direction, kind.target).c_str());
    }
    std::fflush(stdout);
}

// Builds the rows in the order they will run and be printed, leaving out what --only and --sizes
// do not name. Nothing is measured here: runRow calls the stored functions later.
std::vector<Row> makeRows(const Options &options) {
    uint64_t total = options.mebibytes * 1024 * 1024;
    struct Size {
        uint32_t bytes;
        const char *label;
        double target;
    };
    // The target belongs to the send size and holds for upload and download alike; the smallest
    // sends have the loosest one.
    const Size sizes[] = {{16384, "16 KiB", 0.97}, {1024, "1 KiB", 0.97}, {64, "64 B", 0.80}};
    std::vector<Row> rows;
    for (const Size &size : sizes) {
        // The functions below capture chunk and total by value, since they are called after this
        // function has returned.
        uint32_t chunk = size.bytes;
        if (!inList(options.sizes, std::to_string(chunk))) continue;
        if (selected(options, "upload"))
            rows.push_back({std::string("upload, ") + size.label + " sends", "MiB/s", size.target,
                            AT_LEAST, [=](const BenchClient &c) { return bulk(measureUpload(c, chunk, total)); },
                            opensslCopyingOnceMoreClient, "the copy"});
        if (selected(options, "download"))
            rows.push_back({std::string("download, ") + size.label + " sends", "MiB/s", size.target,
                            AT_LEAST, [=](const BenchClient &c) { return bulk(measureDownload(c, chunk, total)); },
                            opensslCopyingOnceMoreClient, "the copy"});
    }
    // Copied out of options so that the functions below carry just the counts they use.
    uint32_t handshakes = options.handshakes, pings = options.pings,
             connections = options.connections;
    if (selected(options, "handshake"))
        rows.push_back({"full handshakes", "1/s", 0.95, AT_LEAST,
                        [=](const BenchClient &c) { return Measured{measureHandshakes(c, handshakes)}; },
                        opensslClosingAtOnceClient, "the wait at close", true});
    if (selected(options, "roundtrip"))
        rows.push_back({"64-byte round trip", "us", 1.05, AT_MOST,
                        [=](const BenchClient &c) { return Measured{measureRoundTrip(c, pings)}; },
                        opensslWaitingInPollClient, "the way of waiting"});
    if (selected(options, "resumption")) {
        // Resumed and full handshakes do the same echo, so their ratio reflects the handshake and
        // not the extra round trip. The row "full handshakes" above has no echo and would not be a
        // fair divisor.
        rows.push_back({RESUMED_ROW, "1/s", 0.95, AT_LEAST, [=](const BenchClient &c) {
                            return Measured{measureResumedHandshakes(c, handshakes)};
                        }, opensslClosingAtOnceClient, "the wait at close", true});
        rows.push_back({FULL_WITH_ECHO_ROW, "1/s", 0.95, AT_LEAST, [=](const BenchClient &c) {
                            return Measured{measureFullHandshakesWithEcho(c, handshakes)};
                        }, opensslClosingAtOnceClient, "the wait at close", true});
    }
    if (selected(options, "memory")) {
        // The two memory rows each make their own call to measureMemory and keep one field of the
        // result. They name no third client, so runRow alternates between two.
        rows.push_back({"heap per connection", "bytes", 1.10, AT_MOST,
                        [=](const BenchClient &c) { return Measured{measureMemory(c, connections).heapBytes}; }});
        rows.push_back({"resident per connection", "bytes", 1.10, AT_MOST,
                        [=](const BenchClient &c) { return Measured{measureMemory(c, connections).residentBytes}; }});
    }
    return rows;
}

void printMachine() {
    // Stays "unknown" when the file cannot be opened or has no such line, as on processors for
    // which the kernel prints no model name.
    char model[256] = "unknown";
    FILE *file = std::fopen("/proc/cpuinfo", "r");
    char line[512];
    while (file != nullptr && std::fgets(line, sizeof line, file) != nullptr) {
        // The file repeats the line for every processor; the first one is enough, and the break
        // below ends the search.
        if (std::strncmp(line, "model name", 10) != 0) continue;
        const char *colon = std::strchr(line, ':');
        // Skips the colon and the space after it. The copy still holds the line's newline, which
        // the next statement cuts off.
        if (colon != nullptr) std::snprintf(model, sizeof model, "%s", colon + 2);
        model[std::strcspn(model, "\n")] = 0;
        break;
    }
    if (file != nullptr) std::fclose(file);
    std::printf("machine: %ld processors, %s\n", sysconf(_SC_NPROCESSORS_ONLN), model);
}

// Room for the memory figure's connections on both ends.
void raiseDescriptorLimit() {
    struct rlimit limit;
    // A process may raise its soft limit up to the hard one without privileges. A failure is not
    // reported here; runScaling checks what was really reached.
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

}  // namespace

// Order matters here: limits, signals and pinning come first, then the servers, then the clients'
// preparation, and only then the measurements. The exit status is 0 when everything ran, 1 after a
// failure and 2 for bad arguments.
int main(int argc, char **argv) {
    Options options;
    if (!parseOptions(argc, argv, options)) {
        usage();
        return 2;
    }
    // Writing to a connection the server has closed then returns an error that the client can
    // report, instead of ending the benchmark.
    signal(SIGPIPE, SIG_IGN);
    // Has to come before the servers are started: they are forked from this process and inherit
    // the raised limit, and they hold the other end of every connection.
    raiseDescriptorLimit();
    if (options.clientCpu >= 0) pinToProcessor(options.clientCpu);

    // A throwaway authority, whose certificate the clients trust from a file
    // in a temporary folder, and a server certificate for one day.
    TempDirectory directory;
    TestAuthority authority("brenvale bench authority");
    // Carries both the name the clients check and the address they connect to. Both servers use
    // this certificate, so one authority file is enough for them.
    TestCertificate certificate = authority.issue(
        BENCH_SERVER_NAME, {std::string("DNS:") + BENCH_SERVER_NAME, "IP:127.0.0.1"}, -3600, 86400);
    std::string authorityFile = directory.write("ca.pem", authority.root.certificatePem());
    BenchServer server, ticketServer;
    // The hour is the servers' whole lifetime, counted from their start, so a run has to finish
    // within it. The second server is started only if the first one was.
    bool ready = startBenchServer(certificate, 3600, options.serverCpu, server) &&
                 startBenchServer(certificate, 3600, options.serverCpu, ticketServer, true);
    servers[0] = &server;
    servers[1] = &ticketServer;
    BenchTarget target{server.port, authorityFile, ticketServer.port};
    // The OpenSSL variants used beside the rows get no prepare call of their own, so the one for
    // opensslClient has to serve them as well.
    ready = ready && opensslClient().prepare(target) && brenvaleClient().prepare(target);
    if (!ready) {
        std::printf("set-up failed: %s %s\n", opensslClient().lastFailure().c_str(),
                    brenvaleClient().lastFailure().c_str());
        failed = true;
    } else {
        printMachine();
        std::printf("server: 127.0.0.1:%u, TLS 1.3, TLS_AES_128_GCM_SHA256, X25519, ECDSA P-256\n",
                    server.port);
        std::printf("bulk %llu MiB per run, %u repetitions, medians\n\n",
                    static_cast<unsigned long long>(options.mebibytes), options.repeat);
        std::printf("%-40s %12s %12s %8s   %s\n", "benchmark", "OpenSSL", "brenvale", "ratio",
                    "target");
        // The printed columns follow runRow's order, OpenSSL before brenvale.
        for (const Row &row : makeRows(options)) runRow(row, options.repeat);
        // Has to follow the loop, since it reads the medians the rows left behind.
        printResumptionGain();
        // Not a Row, because one measurement yields three figures at several levels instead of a
        // single number.
        if (selected(options, "scaling")) runScaling(options);
    }
    // Reached after a failed set-up as well, so a server that did start is stopped even if the
    // other one did not.
    stopBenchServer(server);
    stopBenchServer(ticketServer);
    return failed ? 1 : 0;
}
