// What this machine charges for the two things a change of the board does beyond a bare echo
// and cannot do without while its files are written off the event loop: a system call, and
// waking a sleeping thread (the writer, then the loop again). Measured as the best of several
// rounds:
// - a system call that does nothing (getppid);
// - a wake of a thread sleeping on another core: half the round trip of two threads handing a
//   token back and forth through eventfds, one on each of two cores this process may use;
// - the same with both threads on one core (a switch, no wake of another core).
// Baseline: the system call; the ratio of each wake to it is printed beside the figure.
//
// usage: bench_thread_wake [round trips per round, default 20000]
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRounds = 5;

double microsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

void pinTo(int cpu) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    sched_setaffinity(0, sizeof set, &set);
}

// The cores this process may run on, in order.
std::vector<int> allowedCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> cores;
    if (sched_getaffinity(0, sizeof set, &set) != 0) return cores;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &set)) cores.push_back(cpu);
    return cores;
}

double systemCallMicros(int calls) {
    double best = 1e300;
    for (int round = 0; round < kRounds; ++round) {
        const auto start = Clock::now();
        for (int i = 0; i < calls; ++i) syscall(SYS_getppid);
        best = std::min(best, microsSince(start) / calls);
    }
    return best;
}

// Half a round trip between a thread on `mine` and one on `theirs`: one wake.
double wakeMicros(int mine, int theirs, int trips) {
    const int there = eventfd(0, EFD_CLOEXEC);
    const int back = eventfd(0, EFD_CLOEXEC);
    if (there < 0 || back < 0) {
        std::fprintf(stderr, "bench_thread_wake: the system gives no eventfd\n");
        std::exit(1);
    }
    std::thread partner([&] {
        pinTo(theirs);
        std::uint64_t value = 0;
        for (int i = 0; i < kRounds * trips; ++i) {
            if (read(there, &value, sizeof value) != sizeof value) return;
            value = 1;
            if (write(back, &value, sizeof value) != sizeof value) return;
        }
    });
    pinTo(mine);
    double best = 1e300;
    for (int round = 0; round < kRounds; ++round) {
        const auto start = Clock::now();
        for (int i = 0; i < trips; ++i) {
            std::uint64_t value = 1;
            // Stopping half way would leave the partner waiting for ever, so a failed hand-over
            // ends the benchmark.
            if (write(there, &value, sizeof value) != sizeof value || read(back, &value, sizeof value) != sizeof value) {
                std::fprintf(stderr, "bench_thread_wake: an eventfd hand-over failed\n");
                std::exit(1);
            }
        }
        best = std::min(best, microsSince(start) / trips / 2);
    }
    partner.join();
    close(there);
    close(back);
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    const int trips = argc > 1 ? std::max(100, std::atoi(argv[1])) : 20000;
    const std::vector<int> cores = allowedCores();
    if (cores.empty()) {
        std::fprintf(stderr, "bench_thread_wake: the cores this process may use are unknown\n");
        return 1;
    }
    const double call = systemCallMicros(trips * 10);
    std::printf("a system call that does nothing           %7.2f us\n", call);
    if (cores.size() > 1) {
        const double across = wakeMicros(cores[0], cores[1], trips);
        std::printf("a wake of a thread on another core        %7.2f us | %5.1fx a system call\n", across, across / call);
    } else {
        std::printf("a wake of a thread on another core        (this process may use one core only)\n");
    }
    const double same = wakeMicros(cores[0], cores[0], trips);
    std::printf("a switch to a thread on the same core     %7.2f us | %5.1fx a system call\n", same, same / call);
    return 0;
}
