#include <SystemConfiguration/SystemConfiguration.h>

#include "CFTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

using qensub_test::Held;

const char* const kVariables[] = {"http_proxy", "HTTP_PROXY", "https_proxy",   "HTTPS_PROXY",
                                  "no_proxy",   "NO_PROXY",   "REQUEST_METHOD"};

// Clears the proxy variables for a test and restores the process's own values afterwards.
class ProxyEnvironment : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : kVariables) {
            if (const char* value = std::getenv(name)) _saved.emplace_back(name, value);
            unsetenv(name);
        }
    }
    void TearDown() override {
        for (const char* name : kVariables)
            unsetenv(name);
        for (const auto& entry : _saved)
            setenv(entry.first.c_str(), entry.second.c_str(), 1);
    }

private:
    std::vector<std::pair<std::string, std::string>> _saved;
};

std::string text(CFTypeRef value) {
    char buffer[1024];
    if (CFGetTypeID(value) == CFStringGetTypeID()) {
        return CFStringGetCString(static_cast<CFStringRef>(value), buffer, sizeof buffer,
                                  kCFStringEncodingUTF8)
                   ? buffer
                   : "<unconvertible>";
    }
    if (CFGetTypeID(value) == CFNumberGetTypeID()) {
        long long n = 0;
        CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberLongLongType, &n);
        return "#" + std::to_string(n);
    }
    if (CFGetTypeID(value) == CFArrayGetTypeID()) {
        std::string joined;
        CFArrayRef array = static_cast<CFArrayRef>(value);
        for (CFIndex i = 0; i < CFArrayGetCount(array); ++i)
            joined += "[" + text(CFArrayGetValueAtIndex(array, i)) + "]";
        return joined;
    }
    return "<other>";
}

// The dictionary as key -> text (numbers "#n", arrays "[a][b]").
std::map<std::string, std::string> contents(CFDictionaryRef dictionary) {
    std::map<std::string, std::string> result;
    CFIndex count = CFDictionaryGetCount(dictionary);
    std::vector<const void*> keys(static_cast<size_t>(count)), values(static_cast<size_t>(count));
    CFDictionaryGetKeysAndValues(dictionary, keys.data(), values.data());
    for (CFIndex i = 0; i < count; ++i)
        result[text(keys[static_cast<size_t>(i)])] = text(values[static_cast<size_t>(i)]);
    return result;
}

using Settings = std::map<std::string, std::string>;
const Settings kNone = {{"HTTPEnable", "#0"}, {"HTTPSEnable", "#0"}};

Settings with(Settings settings, const Settings& more) {
    for (const auto& entry : more)
        settings[entry.first] = entry.second;
    return settings;
}

TEST_F(ProxyEnvironment, ProxiesFollowTheEnvironment) {
    struct Case {
        std::vector<std::pair<const char*, const char*>> environment;
        Settings expected;
    };
    const Case cases[] = {
        {{}, kNone},
        {{{"http_proxy", "http://user:p%40ss@proxy.example:3128/"}},
         with(kNone, {{"HTTPEnable", "#1"},
                      {"HTTPProxy", "proxy.example"},
                      {"HTTPPort", "#3128"},
                      {"HTTPUser", "user"},
                      {"HTTPPassword", "p@ss"}})},
        {{{"https_proxy", "secure.example:8443"}},
         with(kNone, {{"HTTPSEnable", "#1"}, {"HTTPSProxy", "secure.example"}, {"HTTPSPort", "#8443"}})},
        {{{"HTTPS_PROXY", " HTTP://[::1]:8080 "}},
         with(kNone, {{"HTTPSEnable", "#1"}, {"HTTPSProxy", "::1"}, {"HTTPSPort", "#8080"}})},
        {{{"HTTP_PROXY", "upper:1"}},
         with(kNone, {{"HTTPEnable", "#1"}, {"HTTPProxy", "upper"}, {"HTTPPort", "#1"}})},
        {{{"http_proxy", "lower:2"}, {"HTTP_PROXY", "upper:1"}},
         with(kNone, {{"HTTPEnable", "#1"}, {"HTTPProxy", "lower"}, {"HTTPPort", "#2"}})},
        {{{"http_proxy", ""}, {"HTTP_PROXY", "upper:1"}}, kNone},        // set but empty wins
        {{{"HTTP_PROXY", "upper:1"}, {"REQUEST_METHOD", "GET"}}, kNone}, // CGI: upper case ignored
        {{{"http_proxy", "plain"}},
         with(kNone, {{"HTTPEnable", "#1"}, {"HTTPProxy", "plain"}, {"HTTPPort", "#1080"}})},
        {{{"http_proxy", "socks5://h:1080"}}, kNone},
        {{{"http_proxy", "https://h:1"}}, kNone},
        {{{"http_proxy", "a b:1"}}, kNone},
        {{{"http_proxy", "h:99999"}}, kNone},
        {{{"http_proxy", "http://"}}, kNone},
        {{{"no_proxy", " localhost, .example.com,,10.0.0.0/8 ,"}},
         with(kNone, {{"ExceptionsList", "[localhost][.example.com][10.0.0.0/8]"}})},
        {{{"NO_PROXY", "*"}}, with(kNone, {{"ExceptionsList", "[*]"}})},
        {{{"no_proxy", ""}, {"NO_PROXY", "x"}}, kNone},
        {{{"no_proxy", " , "}}, kNone},
    };
    for (const Case& c : cases) {
        for (const char* name : kVariables)
            unsetenv(name);
        std::string trace;
        for (const auto& variable : c.environment) {
            setenv(variable.first, variable.second, 1);
            trace += std::string(variable.first) + "=" + variable.second + " ";
        }
        SCOPED_TRACE(trace);
        Held<CFDictionaryRef> proxies(SCDynamicStoreCopyProxies(nullptr));
        ASSERT_TRUE(proxies);
        EXPECT_EQ(contents(proxies.get()), c.expected);
    }
}

TEST_F(ProxyEnvironment, EveryStoreAnswersTheSameSettings) {
    struct Counts {
        int retains = 0;
        int releases = 0;
    } counts;
    SCDynamicStoreContext context = {};
    context.info = &counts;
    context.retain = [](const void* info) -> const void* {
        ++static_cast<Counts*>(const_cast<void*>(info))->retains;
        return info;
    };
    context.release = [](const void* info) { ++static_cast<Counts*>(const_cast<void*>(info))->releases; };
    setenv("http_proxy", "proxy:3128", 1);
    {
        Held<SCDynamicStoreRef> store(SCDynamicStoreCreate(nullptr, CFSTR("test"), nullptr, &context));
        ASSERT_TRUE(store);
        EXPECT_EQ(CFGetTypeID(store.get()), SCDynamicStoreGetTypeID());
        EXPECT_EQ(counts.retains, 1);
        Held<CFDictionaryRef> fromStore(SCDynamicStoreCopyProxies(store.get()));
        Held<CFDictionaryRef> fromNull(SCDynamicStoreCopyProxies(nullptr));
        EXPECT_TRUE(CFEqual(fromStore.get(), fromNull.get()));
        EXPECT_EQ(contents(fromStore.get()).at("HTTPProxy"), "proxy");
        EXPECT_EQ(counts.releases, 0);
    }
    EXPECT_EQ(counts.releases, 1);
    Held<SCDynamicStoreRef> bare(SCDynamicStoreCreate(nullptr, nullptr, nullptr, nullptr));
    EXPECT_TRUE(bare);
}

} // namespace

// The answer is kept while the variables keep their values, and made anew as soon as one changes,
// also in place (a buffer given to putenv and written to afterwards).
TEST_F(ProxyEnvironment, AnUnchangedEnvironmentGivesTheKeptAnswer) {
    setenv("http_proxy", "a:1", 1);
    Held<CFDictionaryRef> first(SCDynamicStoreCopyProxies(nullptr));
    Held<CFDictionaryRef> second(SCDynamicStoreCopyProxies(nullptr));
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first.get(), second.get());
    EXPECT_EQ(contents(second.get()).at("HTTPProxy"), "a");

    setenv("http_proxy", "b:1", 1);
    Held<CFDictionaryRef> changed(SCDynamicStoreCopyProxies(nullptr));
    EXPECT_EQ(contents(changed.get()).at("HTTPProxy"), "b");
    EXPECT_EQ(contents(first.get()).at("HTTPProxy"), "a"); // an answer given out stays as it was

    static char variable[] = "http_proxy=c:1";
    putenv(variable);
    Held<CFDictionaryRef> put(SCDynamicStoreCopyProxies(nullptr));
    EXPECT_EQ(contents(put.get()).at("HTTPProxy"), "c");
    variable[11] = 'd';
    Held<CFDictionaryRef> written(SCDynamicStoreCopyProxies(nullptr));
    EXPECT_EQ(contents(written.get()).at("HTTPProxy"), "d");
    unsetenv("http_proxy");
    Held<CFDictionaryRef> unset(SCDynamicStoreCopyProxies(nullptr));
    EXPECT_EQ(contents(unset.get()), kNone);
}
