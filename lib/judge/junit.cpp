#include "junit.h"

#include <stdio.h>

namespace {

const char Replacement[] = "\xEF\xBF\xBD";

// The root's name: the tool that made the report, whichever program wrote it.
const char JunitRootName[] = "try-medium";

// The length of the well-formed UTF-8 sequence of a character that XML allows
// at text[i], whose first byte is 0x80 or more; 0 when there is none.
size_t SequenceAt(const std::string& text, size_t i)
{
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[i + k]); };
    const unsigned c = byte(0);
    const size_t length = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    if (length == 0 || i + length > text.size())
        return 0;
    for (size_t k = 1; k < length; ++k) {
        if ((byte(k) & 0xC0) != 0x80)
            return 0;
    }
    // No overlong forms, no surrogates, nothing above U+10FFFF, and not the
    // two non-characters U+FFFE and U+FFFF.
    const unsigned second = byte(1);
    if ((c == 0xE0 && second < 0xA0) || (c == 0xED && second >= 0xA0) || (c == 0xF0 && second < 0x90) ||
        (c == 0xF4 && second >= 0x90) || (c == 0xEF && second == 0xBF && (byte(2) & 0xFE) == 0xBE))
        return 0;
    return length;
}

}  // namespace

std::string XmlText(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            const size_t length = SequenceAt(text, i);
            if (length == 0) {
                out += Replacement;
                ++i;
            } else {
                out.append(text, i, length);
                i += length;
            }
            continue;
        }
        ++i;
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default:
            if (c >= 0x20 || c == '\t' || c == '\n' || c == '\r')
                out += static_cast<char>(c);
        }
    }
    return out;
}

std::string IsoTimestamp(unsigned year, unsigned month, unsigned day, unsigned hour, unsigned minute, unsigned second)
{
    char text[32];
    snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u", year, month, day, hour, minute, second);
    return text;
}

std::string IsoTimestampAt(std::time_t seconds)
{
    if (seconds < 0)
        seconds = 0;
    const unsigned long long days = static_cast<unsigned long long>(seconds) / 86400;
    const unsigned long long rest = static_cast<unsigned long long>(seconds) % 86400;
    // The civil date of a day count, on the proleptic Gregorian calendar,
    // counted in eras of 400 years from 0000-03-01.
    const unsigned long long z = days + 719468;
    const unsigned long long era = z / 146097;
    const unsigned long long dayOfEra = z - era * 146097;
    const unsigned long long yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned long long monthFromMarch = (5 * dayOfYear + 2) / 153;
    const unsigned day = static_cast<unsigned>(dayOfYear - (153 * monthFromMarch + 2) / 5 + 1);
    const unsigned month = static_cast<unsigned>(monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9);
    const unsigned year = static_cast<unsigned>(yearOfEra + era * 400 + (month <= 2 ? 1 : 0));
    return IsoTimestamp(year, month, day, static_cast<unsigned>(rest / 3600), static_cast<unsigned>(rest / 60 % 60),
                        static_cast<unsigned>(rest % 60));
}

std::string JunitSeconds(unsigned long milliseconds)
{
    char text[32];
    snprintf(text, sizeof text, "%lu.%03lu", milliseconds / 1000, milliseconds % 1000);
    return text;
}

std::string JunitReport(const std::string& suite, const std::string& timestamp, const std::vector<JunitCase>& cases)
{
    size_t failures = 0, errors = 0, skipped = 0;
    unsigned long total = 0;
    const std::string name = XmlText(suite);
    std::string body;
    for (const JunitCase& c : cases) {
        total += c.milliseconds;
        body += "    <testcase classname=\"" + name + "\" name=\"" + XmlText(c.name) + "\" time=\"" +
                JunitSeconds(c.milliseconds) + "\">\n";
        if (c.result == JunitCase::Failed) {
            ++failures;
            body += "      <failure message=\"" + XmlText(c.message) + "\">" + XmlText(c.detail) + "</failure>\n";
        } else if (c.result == JunitCase::Errored) {
            ++errors;
            body += "      <error message=\"" + XmlText(c.message) + "\">" + XmlText(c.detail) + "</error>\n";
        } else if (c.result == JunitCase::Skipped) {
            ++skipped;
            body += "      <skipped message=\"" + XmlText(c.message) + "\"/>\n";
        }
        if (!c.output.empty())
            body += "      <system-out>" + XmlText(c.output) + "</system-out>\n";
        body += "    </testcase>\n";
    }
    const std::string counts = " tests=\"" + std::to_string(cases.size()) + "\" failures=\"" +
                               std::to_string(failures) + "\" errors=\"" + std::to_string(errors) +
                               "\" skipped=\"" + std::to_string(skipped) + "\"";
    const std::string seconds = " time=\"" + JunitSeconds(total) + "\"";
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites name=\"" + std::string(JunitRootName) + "\"" +
           counts + seconds + ">\n  <testsuite name=\"" + name + "\"" + counts + " timestamp=\"" +
           XmlText(timestamp) + "\"" + seconds + ">\n" + body + "  </testsuite>\n</testsuites>\n";
}

std::string JunitUntriedReport(const std::string& suite, const std::string& timestamp, const std::string& cause)
{
    return JunitReport(suite, timestamp, {{JunitCase::Errored, "medium", "the medium could not be tried", cause, "", 0}});
}
