/*
 * Expands printf-style directives by walking the format one character at a time. Each recognised
 * directive takes the next argument from the list, turns it into digits or text, and pads it to
 * the width. Nothing is ever read through a varargs list, so a directive whose letter does not
 * match its argument cannot read memory.
 */
#include "app/message_format.h"

#include <vector>

namespace tarnwick {
namespace {

// The do-while writes at least one digit, so 0 gives "0". Digits are put in front one by one: 255
// in base 16 gives "f", then "ff".
std::string Digits(std::uint64_t v, unsigned base, bool upper) {
    const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string out;
    do {
        out.insert(out.begin(), set[v % base]);
        v /= base;
    } while (v != 0);
    return out;
}

}  // namespace

std::string FormatText(const std::string& format, std::initializer_list<FormatArg> args) {
    const std::vector<FormatArg> list(args);
    std::size_t next = 0;
    std::string out;
    for (std::size_t i = 0; i < format.size(); ++i) {
        const char c = format[i];
        if (c != '%') {
            out += c;
            continue;
        }
        std::size_t j = i + 1;
        if (j < format.size() && format[j] == '%') {
            out += '%';
            i = j;
            continue;
        }
        bool left = false;
        bool zero = false;
        while (j < format.size() && (format[j] == '-' || format[j] == '0')) {
            if (format[j] == '-') left = true;
            else zero = true;
            ++j;
        }
        std::size_t width = 0;
        // Once the width reaches 1000, the loop stops. A digit left over then becomes the
        // conversion letter, and the directive is copied as written.
        while (j < format.size() && format[j] >= '0' && format[j] <= '9' && width < 1000) {
            width = width * 10 + static_cast<std::size_t>(format[j] - '0');
            ++j;
        }
        while (j < format.size() && (format[j] == 'l' || format[j] == 'h')) ++j;
        // A directive cut off by the end of the format is copied verbatim from its '%' onward, and
        // formatting ends.
        if (j >= format.size()) {
            out.append(format, i, std::string::npos);
            break;
        }
        const char conv = format[j];
        if (conv != 'd' && conv != 'i' && conv != 'u' && conv != 'x' && conv != 'X' &&
            conv != 's') {
            out.append(format, i, j - i + 1);  // not ours: shown as written
            i = j;
            continue;
        }
        i = j;
        // A directive with no argument left is consumed and produces no output. The arguments
        // after it keep their order.
        if (next >= list.size()) continue;
        const FormatArg& arg = list[next++];
        std::string field;
        bool negative = false;
        if (const auto* text = std::get_if<std::string>(&arg)) {
            field = *text;
            // Text is never zero-padded, so "%05s" with "ab" pads with spaces to "   ab".
            zero = false;
        } else {
            const std::int64_t v = std::get<std::int64_t>(arg);
            switch (conv) {
            case 'd':
            case 'i':
            case 's':
                negative = v < 0;
                // The magnitude is taken in unsigned arithmetic, so the most negative int64 value
                // still yields its digits without signed overflow.
                field = Digits(negative ? 0 - static_cast<std::uint64_t>(v)
                                        : static_cast<std::uint64_t>(v),
                               10, false);
                break;
            case 'u':
                // %u, %x and %X keep only the low 32 bits, so -1 prints as 4294967295, ffffffff or
                // FFFFFFFF.
                field = Digits(static_cast<std::uint32_t>(v), 10, false);
                break;
            default:
                field = Digits(static_cast<std::uint32_t>(v), 16, conv == 'X');
                break;
            }
            if (conv == 's') zero = false;
        }
        // The sign counts toward the width. For "%05d" with -42, the length is 3 and pad is 2,
        // which gives "-0042". "%5d" gives "  -42", and "%-5d" gives "-42  ".
        const std::size_t length = field.size() + (negative ? 1 : 0);
        const std::size_t pad = width > length ? width - length : 0;
        if (left) {
            if (negative) out += '-';
            out += field;
            out.append(pad, ' ');
        } else if (zero) {
            if (negative) out += '-';
            out.append(pad, '0');
            out += field;
        } else {
            out.append(pad, ' ');
            if (negative) out += '-';
            out += field;
        }
    }
    return out;
}

}  // namespace tarnwick
