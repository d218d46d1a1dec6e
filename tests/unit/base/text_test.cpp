/*
 * Pins down how the fixed-capacity texts cut, convert and format: surplus characters are dropped
 * silently, and number fields have an exact width. The tests share no state, and each builds its
 * own texts.
 */
#include "base/text.h"

#include <gtest/gtest.h>

#include <string>

namespace zelk {
namespace {

TEST(Text, KeepsOnlyWhatFits) {
    PathString p = PathString::From(std::string(100, 'a'));
    EXPECT_EQ(p.Length, 80);
    p.Append("more");
    EXPECT_EQ(p.Length, 80);
    PathString q = PathString::From(std::string(78, 'b'));
    q.Append(".CFG");
    // Append takes the part that fits: 78 + 2 characters reach the capacity of 80, so "FG" is
    // lost.
    EXPECT_EQ(q.View(), std::string(78, 'b') + ".C");
    q.Push('x');
    EXPECT_EQ(q.Length, 80);
    EXPECT_EQ(LineText::From(std::string(300, 'c')).Length, 255);
}

TEST(Text, UpperStrChangesOnlyAToZ) {
    EXPECT_EQ(UpperStr("c:\\Swap\\new_1.txt").View(), "C:\\SWAP\\NEW_1.TXT");
    // The characters next to the letter ranges, "`" and "{", "@" and "[", catch an off-by-one in
    // the range test; \xe9 stands for bytes beyond ASCII.
    EXPECT_EQ(UpperStr("\xe9t\xe9{}`@[").View(), "\xe9T\xe9{}`@[");
    EXPECT_EQ(UpperStr(std::string(300, 'z')).View(), std::string(255, 'Z'));
}

TEST(Text, DigitsFillTheirFieldExactly) {
    struct Case {
        uint32_t value;
        uint16_t width;
        bool hex;
        const char* shown;
    };
    // A number wider than its field loses its high digits, 1234 in three places being "234"; a
    // narrower one is padded with zeros.
    const Case cases[] = {
        {7, 2, false, "07"},       {0, 3, false, "000"},
        {162, 3, false, "162"},    {1234, 3, false, "234"},
        {100, 2, false, "00"},     {0x4A, 4, true, "004A"},
        {0xBEEF, 4, true, "BEEF"}, {0x12345, 4, true, "2345"},
        {0, 4, true, "0000"},      {4294967295u, 10, false, "4294967295"},
        {5, 0, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        // The "<" shows that the digits are appended and do not replace the text.
        Text<16> t = Text<16>::From("<");
        if (c.hex)
            AppendHex(t, c.value, c.width);
        else
            AppendDecimal(t, c.value, c.width);
        EXPECT_EQ(t.View(), std::string("<") + c.shown);
    }
    // A field that does not fit keeps its leading digits, as any text does.
    Text<4> narrow = Text<4>::From("ab");
    // Only two places are free, so here the capacity cuts the low digits.
    AppendDecimal(narrow, 1234, 4);
    EXPECT_EQ(narrow.View(), "ab12");
}

TEST(Text, DecimalWithoutWidthTakesTheDigitsItNeeds) {
    for (uint32_t value : {0u, 9u, 10u, 65535u, 4294967295u}) {
        LineText t;
        AppendDecimal(t, value);
        EXPECT_EQ(t.View(), std::to_string(value));
    }
}

TEST(Text, ControlBytesAreMaskedAndEveryOtherByteKept) {
    std::string all;
    for (int c = 0; c < 256; ++c) all.push_back(static_cast<char>(c));
    LineText t = LineText::From(all);
    MaskControlBytes(t);
    // Byte 255 does not fit. ASSERT ends the test on a wrong length, before the loop reads up to
    // index 254.
    ASSERT_EQ(t.Length, 255);
    for (int c = 0; c < 255; ++c) {
        // Compares the int, so bytes from 128 up do not count as below 32, as they would in a
        // signed char.
        const char expected = c < 32 || c == 127 ? '?' : static_cast<char>(c);
        EXPECT_EQ(t.Chars[c], expected) << "byte " << c;
    }
}

}  // namespace
}  // namespace zelk
