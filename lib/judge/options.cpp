#include "options.h"

#include "file_access.h"
#include "judge_env.h"
#include "medium.h"
#include "refuse.h"
#include "start_in_job.h"

#include <wchar.h>

static_assert(JUDGE_TIMEOUT_MIN >= 1 && JUDGE_TIMEOUT_MIN <= JUDGE_TIMEOUT_DEFAULT &&
                  JUDGE_TIMEOUT_DEFAULT <= JUDGE_TIMEOUT_MAX,
              "judge.env: the default timeout lies in the range that --timeout takes");
// A start's limit in milliseconds must fit the tick count it is measured by.
static_assert(JUDGE_TIMEOUT_MAX <= 0xFFFFFFFFul / 1000, "judge.env: the longest timeout fits in milliseconds");

Options::Options() : timeLimit(JUDGE_TIMEOUT_DEFAULT) {}

void ParseOptions(const std::vector<std::wstring>& arguments, Options& options)
{
    const size_t count = arguments.size();
    auto value = [&](size_t& i) -> std::wstring {
        if (i + 1 >= count)
            Refuse(Utf8(arguments[i]) + " needs a value");
        return arguments[++i];
    };
    for (size_t i = 1; i < count; ++i) {
        const std::wstring& a = arguments[i];
        if (a == L"--status") {
            options.statusFile = value(i);
        } else if (a == L"--tail") {
            options.hasTail = true;
            options.tail = value(i);
        } else if (a == L"--tail-file") {
            // A tail as long as Windows lets a command line be leaves no room
            // for the judge's own command line around it.
            const std::wstring file = value(i);
            std::string bytes;
            if (!ReadFileStart(file, 4 * CommandLineCapacity + 1, bytes))
                Refuse("--tail-file: " + Utf8(file) + " cannot be read: " + SystemMessage(GetLastError()));
            if (bytes.size() > 4 * CommandLineCapacity)
                Refuse("--tail-file: " + Utf8(file) + " is longer than any command tail");
            options.hasTail = true;
            options.tail = WideFromUtf8(bytes);
        } else if (a == L"--newer") {
            options.newer = value(i);
        } else if (a == L"--timeout") {
            const std::wstring seconds = value(i);
            wchar_t* end = nullptr;
            const unsigned long limit = wcstoul(seconds.c_str(), &end, 10);
            const bool digits = !seconds.empty() && seconds.find_first_not_of(L"0123456789") == std::wstring::npos;
            if (!digits || *end != L'\0' || limit < JUDGE_TIMEOUT_MIN || limit > JUDGE_TIMEOUT_MAX)
                Refuse("--timeout takes a number of seconds from " + std::to_string(JUDGE_TIMEOUT_MIN) + " to " +
                       std::to_string(JUDGE_TIMEOUT_MAX) + ", not " + Utf8(seconds));
            options.timeLimit = static_cast<DWORD>(limit);
        } else if (a == L"--quiet") {
            options.quiet = true;
        } else if (a == L"--junit") {
            options.junit = value(i);
        } else if (a == L"--name") {
            options.name = Utf8(value(i));
        } else if (a == L"--signatures") {
            options.signatures = value(i);
        } else if (a == L"--check") {
            options.check = true;
        } else if (a == L"--uninstall-args") {
            options.hasUninstallArgs = true;
            options.uninstallArgs = Utf8(value(i));
        } else if (a == L"--starts") {
            options.starts = value(i);
        } else if (a == L"--screenshots") {
            options.screenshots = value(i);
            options.screenshotsShown = Utf8(value(i));
        } else if (a.size() > 1 && a[0] == L'-') {
            Refuse("unknown option " + Utf8(a));
        } else if (options.medium.empty()) {
            options.medium = a;
        } else {
            Refuse("one medium only");
        }
    }
    if (options.medium.empty())
        Refuse("no medium to try");
}
