#include "RandomSession.h"
#include "RealtimeProbe.h"
#include "TestSeed.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace
{
// Keeps the optimiser from removing an allocation whose result is unused.
void escape(void* pointer) { asm volatile("" : : "g"(pointer) : "memory"); }

int blocksFromEnvironment(int fallback)
{
    if (const char* text = std::getenv("QUILLMERE_RELIABILITY_BLOCKS"))
        return std::max(1, std::atoi(text));
    return fallback;
}
} // namespace

// The detector must see every way into the allocator and the locks, and
// nothing outside its scope: otherwise "no violations" below would prove
// nothing.
TEST(RealtimeProbe, SeesEveryAllocationFreeAndLockInsideItsScopeOnly)
{
    struct Case
    {
        const char* name;
        std::function<void()> action;
        bool allocates, frees, locks;
    };
    std::mutex stdMutex;
    juce::CriticalSection criticalSection;
    const std::vector<Case> cases = {
        {"new/delete", [] { auto* p = new int(1); escape(p); delete p; }, true, true, false},
        {"new[]/delete[]", [] { auto* p = new float[100]; escape(p); delete[] p; }, true, true, false},
        {"aligned new", [] { auto* p = new (std::align_val_t(64)) char[64]; escape(p); ::operator delete[](p, std::align_val_t(64)); }, true, true, false},
        {"nothrow new", [] { auto* p = new (std::nothrow) int(2); escape(p); delete p; }, true, true, false},
        {"malloc/free", [] { void* p = std::malloc(32); escape(p); std::free(p); }, true, true, false},
        {"calloc", [] { void* p = std::calloc(4, 8); escape(p); std::free(p); }, true, true, false},
        {"realloc", [] { void* p = std::realloc(nullptr, 8); escape(p); p = std::realloc(p, 4096); escape(p); std::free(p); }, true, true, false},
        {"posix_memalign", [] { void* p = nullptr; (void) posix_memalign(&p, 64, 128); escape(p); std::free(p); }, true, true, false},
        {"std::vector growth", [] { std::vector<int> v; for (int i = 0; i < 100; ++i) v.push_back(i); escape(v.data()); }, true, true, false},
        {"std::string", [] { std::string s(200, 'x'); escape(s.data()); }, true, true, false},
        {"juce::String", [] { juce::String s = juce::String(12345.678) + " Hz"; escape(&s); }, true, true, false},
        {"std::mutex", [&] { stdMutex.lock(); stdMutex.unlock(); }, false, false, true},
        {"std::mutex try_lock", [&] { if (stdMutex.try_lock()) stdMutex.unlock(); }, false, false, true},
        {"juce::CriticalSection", [&] { const juce::ScopedLock lock(criticalSection); }, false, false, true},
        {"nothing", [] { volatile int x = 1; x = x + 1; }, false, false, false},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        RealtimeProbe::resetCounts();
        c.action(); // outside: not counted
        EXPECT_EQ(RealtimeProbe::counts().total(), 0u);

        {
            RealtimeProbe::Scope inside;
            c.action();
        }
        const auto counts = RealtimeProbe::counts();
        EXPECT_EQ(counts.allocations > 0, c.allocates);
        EXPECT_EQ(counts.frees > 0, c.frees);
        EXPECT_EQ(counts.locks > 0, c.locks);
    }

    // Only the thread inside the scope counts.
    RealtimeProbe::resetCounts();
    std::atomic<bool> go{false};
    std::thread other([&] { while (!go) {} auto* p = new int(3); escape(p); delete p; });
    {
        RealtimeProbe::Scope inside;
        go = true;
        other.join();
    }
    // join() itself neither allocates nor locks; the other thread's pair is not ours.
    EXPECT_EQ(RealtimeProbe::counts().allocations, 0u);
    RealtimeProbe::resetCounts();
}

namespace
{
// Counts what the audio thread does inside processBlock and, separately,
// inside its own between-block automation.
class ProbeObserver final : public Reliability::AudioThreadObserver
{
public:
    void enterProcess() override { before = RealtimeProbe::counts(); scope = std::make_unique<RealtimeProbe::Scope>(); }
    void leaveProcess() override { add(process); }
    void enterAutomation() override { before = RealtimeProbe::counts(); scope = std::make_unique<RealtimeProbe::Scope>(); }
    void leaveAutomation() override { add(automation); }

    RealtimeProbe::Counts process, automation;

private:
    void add(RealtimeProbe::Counts& into)
    {
        scope.reset(); // the probe's own unique_ptr is freed outside the scope
        const auto now = RealtimeProbe::counts();
        into.allocations += now.allocations - before.allocations;
        into.frees += now.frees - before.frees;
        into.locks += now.locks - before.locks;
    }

    RealtimeProbe::Counts before;
    std::unique_ptr<RealtimeProbe::Scope> scope;
};
} // namespace

namespace
{
struct RealtimeRun
{
    Reliability::SessionResult result;
    ProbeObserver observer;
};

void printRun(const RealtimeRun& run)
{
    const auto& result = run.result;
    std::printf("blocks %lld, samples %lld, state restores %lld, preset loads %lld, learn edits %lld, "
                "automation moves %lld\n",
                static_cast<long long>(result.blocks), static_cast<long long>(result.samples),
                static_cast<long long>(result.stateRestores), static_cast<long long>(result.presetLoads),
                static_cast<long long>(result.learnEdits), static_cast<long long>(result.automationMoves));
    std::printf("inside processBlock: %llu allocations, %llu frees, %llu locks\n",
                static_cast<unsigned long long>(run.observer.process.allocations),
                static_cast<unsigned long long>(run.observer.process.frees),
                static_cast<unsigned long long>(run.observer.process.locks));
    std::printf("audio-thread automation (setValueNotifyingHost): %llu allocations, %llu frees, %llu locks\n",
                static_cast<unsigned long long>(run.observer.automation.allocations),
                static_cast<unsigned long long>(run.observer.automation.frees),
                static_cast<unsigned long long>(run.observer.automation.locks));
    if (run.observer.process.total() > 0)
        RealtimeProbe::printViolations(stdout);
}

void runWithProbe(RealtimeRun& run, bool learn, const char* salt)
{
    auto processor = std::make_unique<QuillmereAudioProcessor>();
    Reliability::SessionOptions options;
    options.seed = reliabilitySeed(salt);
    options.blocks = blocksFromEnvironment(6000);
    options.learn = learn;

    RealtimeProbe::resetCounts();
    run.result = Reliability::runRandomSession(*processor, options, run.observer);
    printRun(run);

    EXPECT_EQ(run.result.blocks, options.blocks);
    EXPECT_EQ(run.result.dirtyBlocks, 0);
    EXPECT_EQ(run.result.oddReadOuts, 0);
    EXPECT_GT(run.result.playHeadCalls, 0);
    EXPECT_EQ(run.result.playHeadCallsWithoutFlush, 0); // denormals flushed inside processBlock
    // The framework's own parameter notification takes its listener locks
    // (as it does for every host automation change); it must not allocate.
    EXPECT_EQ(run.observer.automation.allocations, 0u);
    EXPECT_EQ(run.observer.automation.frees, 0u);
}
} // namespace

// Long randomised play (notes, bend, controllers, all 128 keys into the
// arpeggiator, tempo changes, odd buffers, rate changes) while a host
// automation thread and the message thread (state restores, preset loads,
// renames, read-outs) use the same processor: processBlock must never
// allocate, free or lock.
TEST(RealtimeSafety, ProcessBlockNeverAllocatesFreesOrLocks)
{
    RealtimeRun run;
    runWithProbe(run, false, "realtime");
    EXPECT_EQ(run.observer.process.allocations, 0u);
    EXPECT_EQ(run.observer.process.frees, 0u);
    EXPECT_EQ(run.observer.process.locks, 0u);
}

// The same with MIDI-learn bindings made before and during the run, so that
// controllers move parameters from inside processBlock.
TEST(RealtimeSafety, LearnedControllersNeitherAllocateNorLockInProcessBlock)
{
    RealtimeRun run;
    runWithProbe(run, true, "realtime-learn");
    EXPECT_EQ(run.observer.process.allocations, 0u);
    EXPECT_EQ(run.observer.process.frees, 0u);
    EXPECT_EQ(run.observer.process.locks, 0u);
}
