#pragma once

#include <ctime>

namespace QuillmereBench
{
// CPU seconds of the calling thread: what a benchmark costs, without the
// time other processes on a busy machine take from it.
inline double ThreadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}
} // namespace QuillmereBench
