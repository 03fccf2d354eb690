// timer.exe RUNS FOLDER "COMMAND A" "COMMAND B"
// Starts A and B alternately, RUNS times each, in FOLDER, waiting for each to
// end, and prints the median wall time of each and the ratio A/B.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

double RunOnce(const char* command, const char* folder)
{
    std::string line(command);
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    LARGE_INTEGER frequency, start, end;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    if (!CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, folder, &startup, &process)) {
        std::fprintf(stderr, "cannot start: %s (error %lu)\n", command, GetLastError());
        std::exit(1);
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    QueryPerformanceCounter(&end);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return 1000.0 * static_cast<double>(end.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart);
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    return n % 2 != 0 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: timer.exe RUNS FOLDER \"COMMAND A\" \"COMMAND B\"\n");
        return 2;
    }
    int runs = std::atoi(argv[1]);
    std::vector<double> a, b;
    RunOnce(argv[3], argv[2]);  // warm the caches once for each side
    RunOnce(argv[4], argv[2]);
    for (int i = 0; i < runs; ++i) {
        a.push_back(RunOnce(argv[3], argv[2]));
        b.push_back(RunOnce(argv[4], argv[2]));
    }
    double medianA = Median(a), medianB = Median(b);
    std::printf("%8.2f ms  %8.2f ms  %6.3f\n", medianA, medianB, medianA / medianB);
    return 0;
}
