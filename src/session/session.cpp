#include "session/session.h"

namespace zelk {
bool EndRun(Session& session, uint16_t exitCode) {
    session.Ended = true;
    session.ExitCode = exitCode;
    return false;
}

Text<40> RuntimeErrorLine(StatusCode status, StopSite site) {
    StopLocation where = LocationOf(site);
    Text<40> line = Text<40>::From("Runtime error ");
    // Statuses above 999 do not occur; the three digits are the low ones.
    AppendDecimal(line, status, 3);
    line.Append(" at ");
    AppendHex(line, where.Segment, 4);
    line.Push(':');
    AppendHex(line, where.Offset, 4);
    line.Append(".\r\n");
    return line;
}

bool FatalStop(Session& session, StatusCode status, StopSite site) {
    Text<40> line = RuntimeErrorLine(status, site);
    // Nothing is left to do if even this line cannot be written.
    (void)session.Os().WriteStdout(line.Chars, line.Length);
    return EndRun(session, status);
}

}  // namespace zelk
