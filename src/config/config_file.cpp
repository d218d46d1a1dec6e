#include "config/config_file.h"

#include "log/log_writer.h"

namespace zelk {
namespace {

constexpr std::string_view kIdentification = "ZELKCFGID";

// The name with the part the ".CFG" default added in lower case, as a file
// written on a case-sensitive host would be named. Empty when the default
// added no letter (the name was already 79 or 80 characters long).
PathString LowerCaseDefault(const PathString& name, uint16_t typedLength) {
    PathString lower = name;
    // Starting at the typed length keeps the user's own letters: "Daily" became "Daily.CFG" and
    // gives "Daily.cfg" here.
    for (uint16_t i = typedLength; i < lower.Length; ++i) {
        char c = lower.Chars[i];
        if (c >= 'A' && c <= 'Z') lower.Chars[i] = static_cast<char>(c + 32);
    }
    if (lower == name) lower.Clear();
    return lower;
}

// A spelling that leaves the next one to try: it is missing, or the host's
// rules on files that other users can steer refuse it, so a planted
// spelling can neither steer the run nor keep it from root's own file.
bool PassedOver(Platform& os, const PathString& name, StatusCode status) {
    if (status == kFileNotFound) return true;
    return status == kAccessDenied &&
           os.TrustOf(name.View(), FileUse::Config).Verdict == TrustVerdict::Refused;
}

// A pipe (as the shell's <(...) hands over) is read as named, without the
// ".CFG" default.
bool PipeAsWritten(Platform& os, const PathString& typed, const PathString& withDefault) {
    if (typed == withDefault || typed.Empty()) return false;
    FileTrust trust = os.TrustOf(typed.View(), FileUse::Config);
    return trust.Verdict == TrustVerdict::Trusted && trust.Pipe;
}

StatusCode OpenConfigFile(Platform& os, ConfigState& config, const LineText& argument) {
    ConfigSpellings spellings = ConfigSpellingsFor(argument);
    StatusCode first = kFileNotFound;
    for (uint16_t i = 0; i < spellings.Count; ++i) {
        config.OpenedName = spellings.Names[i];
        StatusCode status = config.ConfigFile.Open(os, spellings.Names[i]);
        if (i == 0) first = status;
        if (!PassedOver(os, spellings.Names[i], status)) return status;
    }
    config.OpenedName = config.ConfigName;
    PathString typed = PathString::From(argument);
    if (PipeAsWritten(os, typed, config.ConfigName)) {
        config.ConfigName = typed;
        config.OpenedName = typed;
        return config.ConfigFile.Open(os, typed);
    }
    // No spelling left: as if there were no such file.
    return first;
}

[[nodiscard]] bool Log(Session& session, const PathString& logName, std::string_view text,
                       const PathString& name = {}, std::string_view tail = {}) {
    LineText message = LineText::From(text);
    message.Append(UpperStr(name));
    message.Append(tail);
    // Every report here says that the configuration cannot be used.
    return WriteLog(session, logName, message, Outcome::NotDone);
}

}  // namespace

PathString ConfigNameFor(const LineText& argument) {
    PathString name = PathString::From(argument);
    if (!name.Contains('.')) name.Append(".CFG");
    return name;
}

ConfigSpellings ConfigSpellingsFor(const LineText& argument) {
    ConfigSpellings spellings;
    spellings.Names[0] = ConfigNameFor(argument);
    spellings.Count = 1;
    PathString typed = PathString::From(argument);
    if (typed.Contains('.')) return spellings;
    PathString lower = LowerCaseDefault(spellings.Names[0], typed.Length);
    if (!lower.Empty()) spellings.Names[spellings.Count++] = lower;
    return spellings;
}

bool OpenConfig(Session& session, ConfigState& config, const PathString& logName,
                const LineText& argument, BlockObserver* observer) {
    config.ConfigName = ConfigNameFor(argument);
    config.LineNumber = 0;
    config.ProgramsAsked = false;
    StatusCode status = OpenConfigFile(session.Os(), config, argument);
    if (status != kOk) {
        if (!Log(session, logName, "ZELK error accessing configuration file ", config.ConfigName))
            return false;
        return EndRun(session, 0);
    }

    for (;;) {
        if (!ReadNextLine(session, config)) return false;
        if (config.Line.LineWords[1] == kIdentification) return true;
        if (observer) observer->OnHeadLine(config);
        bool end = false;
        if (!ConfigAtEnd(session, config, StopSite::IdentEndTest, end)) return false;
        if (end) break;
    }

    if (!Log(session, logName, "ZELK error-- ", config.ConfigName, " fails security check") ||
        !Log(session, logName, "ZELK \"ZELKCFGID\" must appear on 1st line of cfg file") ||
        !Log(session, logName, "ZELK please refer to the ZELK documentation for details"))
        return false;
    status = config.ConfigFile.Close();
    if (status != kOk) return FatalStop(session, status, StopSite::IdentConfigClose);
    return EndRun(session, 0);
}

bool ReadNextLine(Session& session, ConfigState& config) {
    // Counted before the read, so the first line is 1 and the observer sees the number of the line
    // just read.
    ++config.LineNumber;
    return ReadConfigLine(session, config.ConfigFile, config.Line, '%');
}

bool ConfigAtEnd(Session& session, ConfigState& config, StopSite site, bool& end) {
    StatusCode status = config.ConfigFile.AtEnd(end);
    if (status != kOk) return FatalStop(session, status, site);
    return true;
}

}  // namespace zelk
