#pragma once
// One run of the program, from the command line to the exit code.

#include "config/config_file.h"
#include "config/target_block.h"
#include "rotation/rotation.h"
#include "session/session.h"

namespace zelk {

// Everything a run keeps, in one place, built by main (or by a test) and
// handed down. Nothing here is allocated on the heap but the names of a
// block's source folders (RotationState::Entries), kept for the next block.
struct RunState {
    explicit RunState(Platform& os) : Run(os) {}
    Session Run;
    PathString LogName;
    ConfigState Config;
    TargetBlock Block;
    OverrideState Override;
    RotationState Rotation;
};

// Runs the program over a fresh state and returns the exit code.
uint16_t RunProgram(RunState& state);

}  // namespace zelk
