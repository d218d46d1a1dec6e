#include "run/program_run.h"

#include "run/check.h"
#include "run/usage.h"

namespace zelk {
namespace {

// The log destination: the second argument when there are exactly two,
// otherwise the console.
PathString LogNameFor(const Platform& os) {
    if (os.ArgCount() == 2) return PathString::From(os.Arg(2));
    return PathString::From("CON");
}

bool RotateAllBlocks(RunState& state) {
    Session& run = state.Run;
    for (;;) {
        bool end = false;
        if (!ConfigAtEnd(run, state.Config, StopSite::RunEndTest, end)) return false;
        if (end) break;
        state.Block.SourceCount = 0;
        if (!ReadTargetBlock(run, state.Config, state.Block, state.Override)) return false;
        if (!state.Config.Line.LineHasWords) continue;
        if (!ProbeTarget(run, state.LogName, state.Block, state.Rotation)) return false;
        if (!RotateSource(run, state.LogName, state.Block, state.Override, state.Rotation))
            return false;
    }
    StatusCode status = state.Config.ConfigFile.Close();
    if (status != kOk) return FatalStop(run, status, StopSite::RunConfigClose);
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
    if (first == kCheckOption) return RunCheck(state);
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
