#pragma once
// Texts many tests expect: the sign-on line every run prints first, and the
// stamp of a log line written at the fake host's clock (25 December 2026,
// 12:34:56).

namespace zelk::test {

inline constexpr char kSignOn[] =
    "\r\nZELK v2.00 - rotates files at random. (c) 2026 the ZELK developers.\r\n";
inline constexpr char kStamp[] = "  25 Dec 12:34:56 ";

}  // namespace zelk::test
