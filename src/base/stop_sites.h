#pragma once
// Every place where a failing operation ends the run with the fatal I/O stop
// has a fixed location, printed as SSSS:OOOO on the "Runtime error" line so
// that a user can tell which operation failed. The segment is the subsystem
// (1 run, 2 configuration, 4 rotation, 5 log), the offset the operation.

#include <cstdint>

namespace zelk {

enum class StopSite : uint8_t {
    BindStreams,        // binding standard input and output
    UsageWrite,         // a line of the usage screen
    SignOnWrite,        // the empty line or the sign-on line
    RunEndTest,         // end test of the configuration file in the run loop
    RunConfigClose,     // closing the configuration file at the end of the run
    ConfigLineRead,     // reading a configuration line
    IdentEndTest,       // end test while searching the identification line
    IdentConfigClose,   // closing a configuration file that failed the check
    SourceListEndTest,  // end test inside a source list
    BlockEndTest,       // end test at the end of a block line
    TargetProbeClose,   // closing the target after its probe
    CopyCreateTarget,   // opening or creating the destination of a copy
    CopyInHost,         // the host's own copy (clone or kernel copy)
    CopyRead,           // reading from the source
    CopyWrite,          // writing to the destination (short writes included)
    CopyFlush,          // flushing the destination to disk; a source changed under the copy
    CopyCommit,         // renaming the destination over the target, closing it and the source
    LogWrite,           // writing a log line (short writes included)
    LogClose,           // closing the log file
    CheckWrite,         // a line of the configuration check's report
    HelpWrite,          // the help text
    Count
};

struct StopLocation {
    StopSite Site;
    uint16_t Segment;
    uint16_t Offset;
};

inline constexpr StopLocation kStopLocations[] = {
    {StopSite::BindStreams, 0x0001, 0x0010},       {StopSite::UsageWrite, 0x0001, 0x0020},
    {StopSite::SignOnWrite, 0x0001, 0x0030},       {StopSite::RunEndTest, 0x0001, 0x0040},
    {StopSite::RunConfigClose, 0x0001, 0x0050},    {StopSite::ConfigLineRead, 0x0002, 0x0010},
    {StopSite::IdentEndTest, 0x0002, 0x0020},      {StopSite::IdentConfigClose, 0x0002, 0x0030},
    {StopSite::SourceListEndTest, 0x0002, 0x0040}, {StopSite::BlockEndTest, 0x0002, 0x0050},
    {StopSite::TargetProbeClose, 0x0004, 0x0010},  {StopSite::CopyCreateTarget, 0x0004, 0x0040},
    {StopSite::CopyInHost, 0x0004, 0x0050},        {StopSite::CopyRead, 0x0004, 0x0060},
    {StopSite::CopyWrite, 0x0004, 0x0070},         {StopSite::CopyFlush, 0x0004, 0x0080},
    {StopSite::CopyCommit, 0x0004, 0x00A0},        {StopSite::LogWrite, 0x0005, 0x0010},
    {StopSite::LogClose, 0x0005, 0x0020},          {StopSite::CheckWrite, 0x0001, 0x0060},
    {StopSite::HelpWrite, 0x0001, 0x0070},
};
static_assert(sizeof(kStopLocations) / sizeof(kStopLocations[0]) ==
              static_cast<unsigned>(StopSite::Count));

constexpr StopLocation LocationOf(StopSite site) {
    return kStopLocations[static_cast<unsigned>(site)];
}

}  // namespace zelk
