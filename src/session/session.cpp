#include "session/session.h"

namespace zelk {
namespace {

void PutDecimal3(Text<40>& t, unsigned value) {
    t.Push(static_cast<char>('0' + value / 100 % 10));
    t.Push(static_cast<char>('0' + value / 10 % 10));
    t.Push(static_cast<char>('0' + value % 10));
}

void PutHex4(Text<40>& t, uint16_t value) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    for (int shift = 12; shift >= 0; shift -= 4) t.Push(kDigits[(value >> shift) & 0xF]);
}

}  // namespace

bool EndRun(Session& session, uint16_t exitCode) {
    session.Ended = true;
    session.ExitCode = exitCode;
    return false;
}

Text<40> RuntimeErrorLine(StatusCode status, StopSite site) {
    StopLocation where = LocationOf(site);
    Text<40> line = Text<40>::From("Runtime error ");
    // Statuses above 999 do not occur; the three digits are the low ones.
    PutDecimal3(line, status);
    line.Append(" at ");
    PutHex4(line, where.Segment);
    line.Push(':');
    PutHex4(line, where.Offset);
    line.Append(".\r\n");
    return line;
}

bool FatalStop(Session& session, StatusCode status, StopSite site) {
    Text<40> line = RuntimeErrorLine(status, site);
    // Nothing is left to do if even this line cannot be written.
    (void)session.Os.WriteStdout(line.Chars, line.Length);
    return EndRun(session, status);
}

}  // namespace zelk
