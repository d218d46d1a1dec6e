#include "run/program_run.h"

#include "check/check.h"
#include "check/verify.h"
#include "run/usage.h"

namespace zelk {
namespace {

// Each block that ends in a line with words: the target probe and the copy.
class Rotator final : public BlockObserver {
public:
    explicit Rotator(RunState& state) : state_(state) {}

    bool OnBlockEnd(const ConfigState&, const TargetBlock& block, OverrideState& override,
                    bool actedOn) override {
        if (!actedOn) return true;
        Session& run = state_.Run;
        FileHandle probe = kNoFile;
        return ProbeTarget(run, state_.LogName, block, probe) &&
               RotateSource(run, state_.LogName, block, override, state_.Rotation, probe);
    }

private:
    RunState& state_;
};

bool RotateAllBlocks(RunState& state) {
    Session& run = state.Run;
    Rotator rotator(state);
    if (!ReadAllBlocks(run, run.Os(), state.Config, state.Block, state.Override, rotator))
        return false;
    return EndRun(run, 0);
}

// Standard error only; nothing is read or written.
[[nodiscard]] bool RefuseCommandLine(Session& run, const Options& command) {
    Text<400> text = RefusalText(command);
    (void)run.Os().WriteConsole(text.Chars, text.Length);
    return EndRun(run, 2);
}

bool Run(RunState& state) {
    Session& run = state.Run;
    Platform& os = run.Os();
    StatusCode status = os.BindStandardStreams();
    if (status != kOk) return FatalStop(run, status, StopSite::BindStreams);
    state.Command = ReadOptions(os);
    const Options& command = state.Command;
    switch (command.What) {
        case Action::Usage:
            return ShowUsage(run);
        case Action::Help:
            return ShowHelp(run);
        case Action::Version:
            return ShowVersion(run);
        case Action::Refuse:
            return RefuseCommandLine(run, command);
        case Action::Check:
        case Action::Verify:
        case Action::Rotate:
            break;
    }
    run.ConsoleIsJournal = os.StandardErrorIsJournal();
    if (command.What == Action::Check)
        return RunCheck(run, command.Check, state.Config, state.Block, state.Override);
    if (command.What == Action::Verify)
        return RunVerify(run, command.Check, state.Config, state.Block, state.Override);
    if (!command.Quiet && !SignOn(run)) return false;
    state.LogName = command.Log.Empty() ? PathString::From("CON") : PathString::From(command.Log);
    if (!OpenConfig(run, state.Config, state.LogName, command.Config)) return false;
    return RotateAllBlocks(state);
}

// What --strict makes of an end the run chose itself.
uint16_t StrictExitCode(const RunState& state) {
    const Session& run = state.Run;
    if (!state.Command.Strict || state.Command.What != Action::Rotate || run.ExitCode != 0)
        return run.ExitCode;
    return run.NotDone || run.LogFellBack ? 1 : 0;
}

}  // namespace

uint16_t RunProgram(RunState& state) {
    (void)Run(state);
    state.Run.ExitCode = StrictExitCode(state);
    return state.Run.ExitCode;
}

}  // namespace zelk
