#include "run/options.h"

namespace zelk {
namespace {

enum class Known : uint8_t { None, Help, Version, Check, Verify, At, Quiet, Strict };

// The options, long and short.
struct OptionName {
    std::string_view Name;
    Known Option;
};
constexpr OptionName kOptions[] = {
    {"--help", Known::Help},   {"-h", Known::Help},         {"--version", Known::Version},
    {"--check", Known::Check}, {"--at", Known::At},         {"--quiet", Known::Quiet},
    {"-q", Known::Quiet},      {"--strict", Known::Strict}, {"--verify", Known::Verify},
};

constexpr std::string_view kEndOfOptions = "--";

bool IsOption(std::string_view arg) {
    return arg.substr(0, 2) == kEndOfOptions || arg == "-h" || arg == "-q";
}

Known Lookup(std::string_view name) {
    for (const OptionName& option : kOptions) {
        if (option.Name == name) return option.Option;
    }
    return Known::None;
}

bool TakesValue(Known option) {
    return option == Known::Check || option == Known::Verify || option == Known::At;
}

// The reader's position and what it has found so far.
struct Reader {
    const Platform& Os;
    uint16_t Count;
    uint16_t Next = 1;
    bool OptionsEnded = false;
    Action Wins = Action::Usage;  // Help or Version, the first one given
    bool HasCheck = false;
    bool HasVerify = false;
    uint16_t Names = 0;
    bool AskedForUsage = false;  // the name "/?" before "--"
};

void Refuse(Options& options, Refusal why, std::string_view offender) {
    if (options.Refused != Refusal::None) return;
    options.Refused = why;
    options.Offender.Assign(offender);
}

// An option's value: after "=", or the next argument when that is no option.
bool ReadValue(Reader& reader, std::string_view arg, size_t equals, LineText& value) {
    if (equals != std::string_view::npos) {
        value.Assign(arg.substr(equals + 1));
        return !value.Empty();
    }
    if (reader.Next > reader.Count) return false;
    LineText next = reader.Os.Arg(reader.Next);
    if (IsOption(next)) return false;
    ++reader.Next;
    value = next;
    return true;
}

// --at 12/24 18:00 without quotes: the time as a word of its own.
void JoinTime(Reader& reader, LineText& moment) {
    if (moment.Contains(':') || reader.Next > reader.Count) return;
    LineText next = reader.Os.Arg(reader.Next);
    if (IsOption(next) || !next.Contains(':')) return;
    ++reader.Next;
    moment.Push(' ');
    moment.Append(next);
}

void ReadOption(Reader& reader, std::string_view arg, Options& options) {
    const size_t equals =
        arg.substr(0, 2) == kEndOfOptions ? arg.find('=') : std::string_view::npos;
    const std::string_view name = arg.substr(0, equals);
    const Known option = Lookup(name);
    if (option == Known::None || (equals != std::string_view::npos && !TakesValue(option))) {
        Refuse(options, Refusal::Unrecognized, arg);
        return;
    }
    switch (option) {
        case Known::Help:
        case Known::Version:
            if (reader.Wins == Action::Usage)
                reader.Wins = option == Known::Help ? Action::Help : Action::Version;
            return;
        case Known::Quiet:
            options.Quiet = true;
            return;
        case Known::Strict:
            options.Strict = true;
            return;
        default:
            break;
    }
    LineText value;
    if (!ReadValue(reader, arg, equals, value)) {
        Refuse(options, Refusal::NeedsValue, name);
        return;
    }
    if (option == Known::Check || option == Known::Verify) {
        (option == Known::Check ? reader.HasCheck : reader.HasVerify) = true;
        options.Check.Config = value;
        return;
    }
    JoinTime(reader, value);
    options.Check.HasMoment = true;
    options.Check.MomentText = value;
}

void ReadName(Reader& reader, const LineText& arg, Options& options) {
    // Only an argument beyond those the host keeps reads as empty.
    if (arg.Empty()) return;
    if (!reader.OptionsEnded && arg == "/?") reader.AskedForUsage = true;
    if (reader.Names == 0) options.Config = arg;
    if (reader.Names == 1) options.Log = arg;
    if (reader.Names < UINT16_MAX) ++reader.Names;
}

Action Decide(const Reader& reader, Options& options) {
    if (reader.Wins != Action::Usage) return reader.Wins;
    if (options.Refused != Refusal::None) return Action::Refuse;
    if (reader.HasCheck && reader.HasVerify) {
        Refuse(options, Refusal::CheckAndVerify, "--verify");
        return Action::Refuse;
    }
    if (reader.HasCheck || reader.HasVerify) {
        if (reader.Names == 0) return reader.HasCheck ? Action::Check : Action::Verify;
        Refuse(options, Refusal::ExtraName, options.Config);
        return Action::Refuse;
    }
    if (options.Check.HasMoment) {
        Refuse(options, Refusal::AtWithoutCheck, "--at");
        return Action::Refuse;
    }
    if (reader.Names == 0 || (reader.Names == 1 && reader.AskedForUsage)) return Action::Usage;
    // Three names or more: the log is the console, as it always was.
    if (reader.Names != 2) options.Log.Clear();
    return Action::Rotate;
}

}  // namespace

Options ReadOptions(const Platform& os) {
    Options options;
    Reader reader{os, os.ArgCount()};
    while (reader.Next <= reader.Count) {
        LineText arg = os.Arg(reader.Next++);
        if (reader.OptionsEnded || !IsOption(arg)) {
            ReadName(reader, arg, options);
        } else if (arg == kEndOfOptions) {
            reader.OptionsEnded = true;
        } else {
            ReadOption(reader, arg, options);
        }
    }
    options.What = Decide(reader, options);
    return options;
}

Text<400> RefusalText(const Options& options) {
    LineText offender = options.Offender;
    MaskControlBytes(offender);
    Text<400> text = Text<400>::From("zelk: ");
    switch (options.Refused) {
        case Refusal::NeedsValue:
            text.Append("option '");
            text.Append(offender);
            text.Append("' needs a value");
            break;
        case Refusal::AtWithoutCheck:
            text.Append("option '--at' works only with '--check' or '--verify'");
            break;
        case Refusal::CheckAndVerify:
            text.Append("options '--check' and '--verify' cannot be used together");
            break;
        case Refusal::ExtraName:
            text.Append("unexpected argument '");
            text.Append(offender);
            text.Append("'");
            break;
        default:
            text.Append("unrecognized option '");
            text.Append(offender);
            text.Append("'");
            break;
    }
    text.Append("\nTry 'zelk --help' for more information.\n");
    return text;
}

}  // namespace zelk
