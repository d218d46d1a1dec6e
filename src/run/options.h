#pragma once
// The command line as options and names. An argument that begins with "--"
// is an option, wherever it stands, and so are -h and -q; "--" ends the
// options. The other arguments are names: the configuration file and the log,
// as they always were.

#include "check/check.h"
#include "platform/platform.h"

namespace zelk {

// What the command line asks for.
enum class Action : uint8_t {
    Usage,    // no name, or the one name "/?": the usage screen
    Help,     // --help or -h anywhere among the options
    Version,  // --version anywhere among the options
    Check,    // --check CONFIG
    Verify,   // --verify CONFIG
    Rotate,   // CONFIG [LOG]
    Refuse,   // an option or name that cannot be used: exit 2, nothing read
};

// Why a command line is refused.
enum class Refusal : uint8_t {
    None,
    Unrecognized,    // an option we do not know
    NeedsValue,      // --check or --at without its value
    AtWithoutCheck,  // --at for a run, which has no moment to move
    ExtraName,       // a name beside --check or --verify
    CheckAndVerify,  // --check and --verify together
};

struct Options {
    Action What = Action::Usage;
    bool Quiet = false;   // no empty line and sign-on line
    bool Strict = false;  // the exit status says whether every block was done
    CheckRequest Check;   // also what --verify looks at
    LineText Config;
    LineText Log;  // empty: the console
    Refusal Refused = Refusal::None;
    LineText Offender;  // the argument (or option name) refused
};

// Reads the host's command line.
Options ReadOptions(const Platform& os);

// The two lines that refuse a command line, for standard error: what is
// wrong, and where to read more. LF line ends.
Text<400> RefusalText(const Options& options);

}  // namespace zelk
