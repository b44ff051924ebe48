/*
 * Measures speed, CPU time and memory through the functions of whichever BenchClient is passed in.
 * A request tells the server how many bytes or rounds follow, and both sides then move exactly
 * that amount; if they disagreed, one would wait for the other. The bulk and ping clocks start
 * after the connection is open, while measureHandshakes times the opening and closing themselves.
 * A client's failure travels up as false, zero or null and ends as a negative figure.
 */
#include "bench_work.h"

#include <malloc.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "bench_protocol.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

bool sendRequest(const BenchClient &client, BenchConnection connection, BenchCommand command,
                 uint32_t chunk, uint64_t total) {
    BenchRequest request{command, chunk, total};
    return client.sendAll(connection, &request, sizeof request);
}

// Wall and CPU clocks started together.
struct Stopwatch {
    Clock::time_point wall = Clock::now();
    double cpu = threadCpuSeconds();

    // Reads the clocks at the moment of the call. 64 MiB in 0.5 s of wall time and 0.1 s of CPU
    // time give 128 MiB/s and 0.1 * 1000 / 64 = 1.5625 ms per MiB. bytes is a divisor, so it has
    // to be above zero.
    BulkFigures figures(uint64_t bytes) const {
        double mebibytes = static_cast<double>(bytes) / (1024.0 * 1024.0);
        return {mebibytes / secondsSince(wall), (threadCpuSeconds() - cpu) * 1000 / mebibytes};
    }
};

constexpr BulkFigures BULK_FAILED = {-1, -1};

}  // namespace

double threadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9;
}

bool receiveExactly(const BenchClient &client, BenchConnection connection, void *buffer,
                    size_t length) {
    auto *bytes = static_cast<unsigned char *>(buffer);
    while (length > 0) {
        // May bring fewer bytes than asked for, so the loop goes on from where it stopped.
        size_t got = client.receiveSome(connection, bytes, length);
        if (got == 0) return false;
        bytes += got;
        length -= got;
    }
    return true;
}

BulkFigures measureUpload(const BenchClient &client, uint32_t chunk, uint64_t total) {
    BenchConnection connection = client.open();
    if (connection == nullptr) return BULK_FAILED;
    std::vector<unsigned char> data(chunk, 0xa5);
    BulkFigures result = BULK_FAILED;
    if (sendRequest(client, connection, COMMAND_UPLOAD, chunk, total)) {
        // Started after the handshake and the request, so neither is in the figures.
        Stopwatch stopwatch;
        uint64_t left = total;
        bool ok = true;
        while (ok && left > 0) {
            size_t piece = left < chunk ? static_cast<size_t>(left) : chunk;
            ok = client.sendAll(connection, data.data(), piece);
            left -= piece;
        }
        // Sends can return while data still waits in socket buffers. Waiting for the server's byte
        // puts the delivery of all of it inside the measured time.
        unsigned char done = 0;
        if (ok && receiveExactly(client, connection, &done, 1)) result = stopwatch.figures(total);
    }
    client.close(connection);
    return result;
}

BulkFigures measureDownload(const BenchClient &client, uint32_t chunk, uint64_t total) {
    BenchConnection connection = client.open();
    if (connection == nullptr) return BULK_FAILED;
    std::vector<unsigned char> buffer(chunk);
    BulkFigures result = BULK_FAILED;
    if (sendRequest(client, connection, COMMAND_DOWNLOAD, chunk, total)) {
        Stopwatch stopwatch;
        uint64_t left = total;
        while (left > 0) {
            // Never asks for more than is left, so the subtraction below cannot wrap. An early end
            // leaves left above zero, and the result stays BULK_FAILED.
            size_t want = left < chunk ? static_cast<size_t>(left) : chunk;
            size_t got = client.receiveSome(connection, buffer.data(), want);
            if (got == 0) break;
            left -= got;
        }
        if (left == 0) result = stopwatch.figures(total);
    }
    client.close(connection);
    return result;
}

double roundTripOn(const BenchClient &client, BenchConnection connection, uint32_t rounds) {
    constexpr size_t PING = 64;
    unsigned char ping[PING] = {1}, pong[PING];
    std::vector<double> times;
    times.reserve(rounds);
    // One request covers all the rounds, so each timed round carries only the ping and its answer.
    // After a failure the server may still expect the remaining pings, and the connection is not
    // ready for another request.
    bool ok = sendRequest(client, connection, COMMAND_ECHO, PING, rounds);
    for (uint32_t round = 0; ok && round < rounds; ++round) {
        Clock::time_point start = Clock::now();
        ok = client.sendAll(connection, ping, PING) && receiveExactly(client, connection, pong, PING);
        times.push_back(secondsSince(start) * 1e6);
    }
    if (!ok || times.empty()) return -1;
    // Puts only the middle element in its sorted place, which is cheaper than a full sort. With an
    // even count it is the upper of the two middle values: 10, 12, 15 and 900 give 15, so one slow
    // round hardly matters.
    std::nth_element(times.begin(), times.begin() + times.size() / 2, times.end());
    return times[times.size() / 2];
}

double measureRoundTrip(const BenchClient &client, uint32_t rounds) {
    BenchConnection connection = client.open();
    if (connection == nullptr) return -1;
    double result = roundTripOn(client, connection, rounds);
    client.close(connection);
    return result;
}

double measureHandshakes(const BenchClient &client, uint32_t count) {
    Clock::time_point start = Clock::now();
    for (uint32_t made = 0; made < count; ++made) {
        BenchConnection connection = client.open();
        if (connection == nullptr) return -1;
        client.close(connection);
    }
    // The connections are made one after another: 200 in 0.5 s give 400 per second.
    return count / secondsSince(start);
}

namespace {

double heapInUse() {
    struct mallinfo2 info = mallinfo2();
    // Large blocks that malloc maps separately are counted in hblkhd and not in uordblks, so both
    // are needed.
    return static_cast<double>(info.uordblks + info.hblkhd);
}

double residentBytes() {
    long pages = 0, resident = 0;
    FILE *file = std::fopen("/proc/self/statm", "r");
    if (file == nullptr) return 0;
    if (std::fscanf(file, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(file);
    // The second field of statm counts resident pages, hence the page size. If it can't be read,
    // the result is 0.
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE));
}

}  // namespace

bool pingOnce(const BenchClient &client, BenchConnection connection) {
    unsigned char ping[64] = {2}, pong[64];
    return sendRequest(client, connection, COMMAND_ECHO, sizeof ping, 1) &&
           client.sendAll(connection, ping, sizeof ping) &&
           receiveExactly(client, connection, pong, sizeof pong);
}

MemoryFigures measureMemory(const BenchClient &client, uint32_t count) {
    std::vector<BenchConnection> open;
    open.reserve(count);  // the list's own growth stays out of the figure
    // Hands free heap pages back to the system first. Connections could otherwise fill pages that
    // were already resident, and the growth would look too small.
    malloc_trim(0);
    double heapBefore = heapInUse(), residentBefore = residentBytes();
    bool ok = true;
    while (ok && open.size() < count) {
        BenchConnection connection = client.open();
        ok = connection != nullptr;
        // Listed before the ping, so a connection whose ping fails is still closed below.
        if (ok) open.push_back(connection);
        ok = ok && pingOnce(client, connection);
    }
    // Taken before the closing loop, while the connections still hold their memory. A heap growth
    // of 5,000,000 bytes over 1000 connections gives 5000 each; count has to be above zero.
    MemoryFigures figures{(heapInUse() - heapBefore) / count,
                          (residentBytes() - residentBefore) / count};
    for (BenchConnection connection : open) client.close(connection);
    if (!ok) figures = MemoryFigures{-1, -1};
    return figures;
}
