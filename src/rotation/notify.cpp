#include "rotation/notify.h"

#include "log/log_writer.h"

namespace zelk {
namespace {

LineText Report(std::string_view head, const LineText& program, std::string_view tail = {}) {
    LineText line = LineText::From(head);
    line.Append(program);
    line.Append(tail);
    return line;
}

// The reason shown for a refused NOTIFY line.
std::string_view RefusedBecause(TrustRefusal why) {
    return why == TrustRefusal::OtherOwner
               ? " refused: the configuration file belongs to another user"
               : " refused: others than its owner may change the configuration file";
}

}  // namespace

uint32_t NotifyStatus(const ProgramEnd& end) {
    // A host that could not start the program says 127, as a shell does.
    if (!end.Started && end.Status == 0) return 127;
    return end.Status;
}

bool NotifyReplaced(Session& session, const PathString& logName, const TargetBlock& block) {
    const NotifyLine& notify = block.Notify;
    if (notify.Count == 0) return true;
    const LineText program = UpperStr(notify.Word(1));
    if (!notify.Trusted) {
        return WriteLog(session, logName,
                        Report("ZELK notify ", program, RefusedBecause(notify.Why)),
                        Outcome::NotDone);
    }
    Platform& os = session.Os();
    ProgramEnd end;
    if (IsWallpaperCall(notify)) {
        end = os.SetWallpaper(block.TargetPath.View());
    } else {
        NotifyWords words;
        const uint16_t count = NotifyCall(notify, block.TargetPath, words);
        end = os.RunProgram(std::span<const std::string_view>(words, count), kNotifySeconds);
    }
    const uint32_t status = NotifyStatus(end);
    if (status == 0 && !end.TimedOut)
        return WriteLog(session, logName, Report("ZELK notified ", program), Outcome::Done);
    Text<32> tail = Text<32>::From(" failed (status ");
    AppendDecimal(tail, status);
    tail.Append(")");
    return WriteLog(session, logName, Report("ZELK notify ", program, tail.View()),
                    Outcome::NotDone);
}

}  // namespace zelk
