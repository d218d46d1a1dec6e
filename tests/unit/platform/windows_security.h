#pragma once
// Owners, access lists, links and elevation chosen by a test for the Windows
// host. Wine gives every file the run's user or no one as its owner and an
// access list from its Unix mode bits, shows no reparse point with an owner,
// and runs every program elevated; so a test tells the host, through its
// call table, the security of a file or folder by the last part of its name,
// which parts are links, and whether the run is elevated. Names the test
// chooses nothing for get the real calls.

#include <map>
#include <set>
#include <string>

#include "platform/windows/calls.h"

namespace zelk::test {

struct ChosenSecurity {
    // The last part of a name (any letter case) and its descriptor in SDDL
    // ("O:S-1-5-21-1-2-3-1001D:(A;;FA;;;WD)").
    std::map<std::wstring, std::wstring> Sddl;
    // Last parts (any letter case) reported as reparse points.
    std::set<std::wstring> Links;
    // -1: the token's own elevation; 0 or 1: the run is (not) elevated.
    int Elevated = -1;
    // Every look at an owner or access list, chosen or not.
    int Asked = 0;
};
// The one choice the calls below consult; Reset it in each test.
ChosenSecurity& Chosen();
inline void ResetChosen() { Chosen() = ChosenSecurity(); }

// base with the security, attribute and token calls answering as chosen.
WindowsCalls ChosenSecurityCalls(WindowsCalls base);

// The run's own user as SDDL takes it (S-1-5-21-...); empty when unknown.
std::wstring RunUserSddl();

}  // namespace zelk::test
