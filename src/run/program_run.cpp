#include "run/program_run.h"

#include "check/check.h"
#include "run/usage.h"

namespace zelk {
namespace {

// The log destination: the second argument when there are exactly two,
// otherwise the console.
PathString LogNameFor(const Platform& os) {
    if (os.ArgCount() == 2) return PathString::From(os.Arg(2));
    return PathString::From("CON");
}

// Each block that ends in a line with words: the target probe and the copy.
class Rotator final : public BlockObserver {
public:
    explicit Rotator(RunState& state) : state_(state) {}

    bool OnBlockEnd(const ConfigState&, const TargetBlock& block, OverrideState& override,
                    bool actedOn) override {
        if (!actedOn) return true;
        Session& run = state_.Run;
        return ProbeTarget(run, state_.LogName, block) &&
               RotateSource(run, state_.LogName, block, override, state_.Rotation);
    }

private:
    RunState& state_;
};

bool RotateAllBlocks(RunState& state) {
    Session& run = state.Run;
    Rotator rotator(state);
    if (!ReadAllBlocks(run, run.Os, state.Config, state.Block, state.Override, rotator))
        return false;
    return EndRun(run, 0);
}

bool Run(RunState& state) {
    Session& run = state.Run;
    Platform& os = run.Os;
    StatusCode status = os.BindStandardStreams();
    if (status != kOk) return FatalStop(run, status, StopSite::BindStreams);
    if (os.ArgCount() == 0) return ShowUsage(run);
    LineText first = os.Arg(1);
    if (IsHelpOption(first)) return ShowHelp(run);
    if (first == kCheckOption) return RunCheck(run, state.Config, state.Block, state.Override);
    if (!SignOn(run)) return false;
    if (first == "--version") return EndRun(run, 0);
    state.LogName = LogNameFor(os);
    if (!OpenConfig(run, state.Config, state.LogName, first)) return false;
    return RotateAllBlocks(state);
}

}  // namespace

uint16_t RunProgram(RunState& state) {
    (void)Run(state);
    return state.Run.ExitCode;
}

}  // namespace zelk
