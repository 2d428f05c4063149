#include "io/text_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "io/number_text.h"

namespace tort {
namespace {

struct DoubleCase {
    double value;
    const char* text;
};

TEST(FormatDoubleTest, GeneralFormatWithFifteenSignificantDigits) {
    const DoubleCase cases[] = {
        {std::sqrt(2.0), "1.4142135623731"},
        {1.0 / 3.0, "0.333333333333333"},
        {0.0001, "0.0001"},
        {0.00001, "1E-05"},
        {1.5e15, "1.5E+15"},
        {2.0, "2"},
        {0.0, "0"},
        {-2.5, "-2.5"},
        {100.0, "100"},
        {123456789012345.0, "123456789012345"},
        {999999999999999.9, "1E+15"},
        {0.1 + 0.2, "0.3"},
        {1e-300, "1E-300"},
        {1.25e100, "1.25E+100"},
        {-0.000012345, "-1.2345E-05"},
        {std::numeric_limits<double>::quiet_NaN(), "NaN"},
        {std::numeric_limits<double>::infinity(), "Infinity"},
        {-std::numeric_limits<double>::infinity(), "-Infinity"},
    };
    for (const DoubleCase& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(FormatDouble(c.value), c.text);
    }
}

TEST(FormatDoubleTest, UsesTheGivenDecimalSeparator) {
    EXPECT_EQ(FormatDouble(2.5, ","), "2,5");
    EXPECT_EQ(FormatDouble(1.5e-7, ","), "1,5E-07");
    EXPECT_EQ(FormatDouble(3.0, ","), "3");
}

TEST(FormatIntTest, PlainDecimal) {
    EXPECT_EQ(FormatInt(0), "0");
    EXPECT_EQ(FormatInt(-42), "-42");
    EXPECT_EQ(FormatInt(2147483647), "2147483647");
}

TEST(SubstituteTest, FillsNumberedPlaceholders) {
    EXPECT_EQ(Substitute("{0}/{1} points out ({2}/{3})", {"0", "5", "2", "5"}),
              "0/5 points out (2/5)");
    EXPECT_EQ(Substitute("min X;Y;Z = {0};{1};{2}", {"1", "2", "3"}), "min X;Y;Z = 1;2;3");
    EXPECT_EQ(Substitute("keep {x} and {9}", {"a"}), "keep {x} and {9}");
}

// Control characters in a name become escapes, so that a console line stays one line; any
// other byte, UTF-8 or not, is kept as it is.
TEST(SingleLineTest, EscapesControlCharactersOnly) {
    struct Case {
        const char* name;
        std::string text;
        const char* want;
    };
    const Case cases[] = {
        {"ordinary path", "/data/run 1/in.fda", "/data/run 1/in.fda"},
        {"newline and carriage return", "a\nERROR b\r.fda", "a\\nERROR b\\r.fda"},
        {"tab, escape and delete", "a\tb\x1B[2J\x7F", "a\\tb\\x1B[2J\\x7F"},
        {"zero byte", std::string("a\0b", 3), "a\\x00b"},
        {"backslash and UTF-8 kept", "C:\\d\xC2\xB5m\xB5", "C:\\d\xC2\xB5m\xB5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SingleLine(c.text), c.want);
    }
}

struct IntCase {
    const char* text;
    std::optional<int> value;
};

TEST(ParseInt32Test, BlanksSignDigitsBlanksAndNothingElse) {
    const IntCase cases[] = {
        {"12", 12},
        {" 12 ", 12},
        {"\t-7\r\n", -7},
        {"+3", 3},
        {"2147483647", 2147483647},
        {"-2147483648", -2147483647 - 1},
        {"2147483648", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"", std::nullopt},
        {" ", std::nullopt},
        {"-", std::nullopt},
        {"1.5", std::nullopt},
        {"0x10", std::nullopt},
        {"12a", std::nullopt},
        {"1 2", std::nullopt},
        {"--1", std::nullopt},
    };
    for (const IntCase& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ParseInt32(c.text), c.value);
    }
}

}  // namespace
}  // namespace tort
