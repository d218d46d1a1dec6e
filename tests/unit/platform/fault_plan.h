#pragma once
// The plan of faults and the record of calls behind a host's failing-calls
// table, the same for every host: K is the host's enum of its table's
// entries (ending in Count), E the host's error code (errno, a Win32 last
// error), with 0 for none.

#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

namespace zelk::test {

template <typename K>
struct CallRecord {
    K Kind;
    int Nth;   // of its kind, from 1
    int Mark;  // the value of the plan's Mark when it was made
};

template <typename K, typename E>
class FaultPlan {
public:
    // The nth call (from 1) of the kind fails with error; with everyTime,
    // every later one of the kind as well.
    void Fail(K kind, int nth, E error, bool everyTime = false) {
        faults_.push_back(Fault{kind, nth, error, everyTime});
    }
    // Runs action once, just before the next call of the kind is made (or
    // fails): the test's moment between two of the host's calls, to rename
    // a file there, create one or raise a signal.
    void BeforeNext(K kind, std::function<void()> action) {
        actions_.push_back(Action{kind, counts_[Index(kind)] + 1, std::move(action)});
    }
    // Counts and records a call; the error it must fail with, or 0.
    E Enter(K kind) {
        int n = ++counts_[Index(kind)];
        Trace.push_back(CallRecord<K>{kind, n, Mark});
        RunActionAt(kind, n);
        for (const Fault& f : faults_) {
            if (f.Kind == kind && (n == f.Nth || (f.EveryTime && n > f.Nth))) return f.Error;
        }
        return E{};
    }

    std::vector<CallRecord<K>> Trace;
    int Mark = -1;  // set by the test, to tell which of its steps made a call

private:
    struct Fault {
        K Kind;
        int Nth;
        E Error;
        bool EveryTime;
    };
    struct Action {
        K Kind;
        int Nth;
        std::function<void()> Run;
    };
    static size_t Index(K kind) { return static_cast<size_t>(kind); }
    // Taken off the list before it runs: the action may plan further ones.
    void RunActionAt(K kind, int n) {
        for (size_t i = 0; i < actions_.size(); ++i) {
            if (actions_[i].Kind != kind || actions_[i].Nth != n) continue;
            std::function<void()> run = std::move(actions_[i].Run);
            actions_.erase(actions_.begin() + static_cast<std::ptrdiff_t>(i));
            run();
            return;
        }
    }

    std::vector<Fault> faults_;
    std::vector<Action> actions_;
    int counts_[static_cast<size_t>(K::Count)] = {};
};

}  // namespace zelk::test
