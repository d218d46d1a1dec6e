#pragma once
// One run of the program, from the command line to the exit code.

#include "config/config_file.h"
#include "config/target_block.h"
#include "rotation/rotation.h"
#include "run/options.h"
#include "session/session.h"

namespace zelk {

// Everything a run keeps, in one place, built by main (or by a test) and
// handed down. Nothing here is allocated on the heap but the names of a
// block's source folders (RotationState::Entries), kept for the next block.
struct RunState {
    // Every member starts as zeros: main keeps the state in the program's
    // zeroed storage, built at compile time, and binds the host to Run.
    constexpr RunState() = default;
    explicit RunState(Platform& os) : Run(os) {}
    // In this order, the parts a block touches at both ends share pages
    // (the block's end with the rotation's start, the rotation's end with
    // the configuration's start), and the reader's buffer comes last.
    Session Run;
    Options Command;
    PathString LogName;
    OverrideState Override;
    TargetBlock Block;
    RotationState Rotation;
    ConfigState Config;
};

// Runs the program over a fresh state and returns the exit code. With
// --strict, a run that ends by itself ends with 1 when a report said that
// something was not done or a log line went to the console instead.
uint16_t RunProgram(RunState& state);

}  // namespace zelk
