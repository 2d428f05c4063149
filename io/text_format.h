// Number formatting and message templates shared by the console and the run report.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace tort {

/// Plain decimal, leading minus for negative values.
[[nodiscard]] std::string FormatInt(long long value);

/// General format with at most 15 significant digits: fixed notation for decimal exponents
/// -5 < e < 15, otherwise mantissa, "E", sign and at least two exponent digits; trailing
/// zeros and a bare separator are dropped. NaN gives "NaN", infinities "Infinity" and
/// "-Infinity".
[[nodiscard]] std::string FormatDouble(double value, std::string_view decimalSeparator = ".");

/// Decimal separator of the user's locale as the environment sets it (LC_ALL, LC_NUMERIC,
/// LANG); "." when the locale is unknown. Leaves the process locale as it found it.
[[nodiscard]] std::string UserDecimalSeparator();

/// `text` with its control characters (bytes 0x00 to 0x1F and 0x7F) written as escapes, "\n",
/// "\r", "\t" or "\xHH", so that a file name holding them cannot split or garble a console
/// line. Text without control characters comes back unchanged, byte for byte.
[[nodiscard]] std::string SingleLine(std::string_view text);

/// Replaces "{0}", "{1}", ... in `pattern` by the matching argument.
[[nodiscard]] std::string Substitute(std::string_view pattern,
                                     std::initializer_list<std::string_view> args);

}  // namespace tort
