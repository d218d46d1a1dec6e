#pragma once
// Tests of permission bits mean nothing to root, who ignores them. When the
// suite runs as root, such a test starts with
//
//     if (RanAsNobody()) return;
//
// which runs this same test once more in a child process as user nobody
// (through util-linux setpriv), expects it to pass there, and returns true;
// in the child, and for any other user, it returns false and the test body
// runs in place.

namespace zelk {

bool RanAsNobody();

}  // namespace zelk
