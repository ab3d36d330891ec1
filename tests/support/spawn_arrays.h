#pragma once
// The argument and environment arrays posix_spawn wants, built from strings
// and kept alive together with the strings they point into.
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace tarnwick::testing {

class CStringArray {
public:
    explicit CStringArray(std::vector<std::string> strings) : strings_(std::move(strings)) {
        for (auto& s : strings_) pointers_.push_back(s.data());
        pointers_.push_back(nullptr);
    }
    CStringArray(const CStringArray&) = delete;
    CStringArray& operator=(const CStringArray&) = delete;
    char* const* data() { return pointers_.data(); }

private:
    std::vector<std::string> strings_;
    std::vector<char*> pointers_;
};

// program followed by args, as argv.
inline std::vector<std::string> CommandLine(const std::string& program,
                                            const std::vector<std::string>& args) {
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    return all;
}

// The sanitizer options this test runs with, as KEY=value entries. A child
// started with an environment of the test's own needs them too: without
// them a report in the child neither stops it nor lands where the
// sanitizer pass looks for reports, and ThreadSanitizer loses its
// suppressions.
inline std::vector<std::string> SanitizerEntries() {
    std::vector<std::string> entries;
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"}) {
        if (const char* value = std::getenv(name)) entries.push_back(std::string(name) + "=" + value);
    }
    return entries;
}

// KEY=value entries, as envp, with the sanitizer options passed on.
inline std::vector<std::string> EnvironmentEntries(const std::map<std::string, std::string>& env) {
    std::vector<std::string> entries;
    for (const auto& [k, v] : env) entries.push_back(k + "=" + v);
    for (const std::string& entry : SanitizerEntries()) {
        if (!env.count(entry.substr(0, entry.find('=')))) entries.push_back(entry);
    }
    return entries;
}

}  // namespace tarnwick::testing
