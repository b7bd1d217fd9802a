/*
 * Checks how locale identifiers are brought to one spelling, split into language and country,
 * compared, named for display and derived from the environment. Most tests walk a table, create a
 * locale from each row and compare the results as text, with "<null>" standing for a null string.
 * The environment test changes variables shared by the whole process, so its fixture saves them
 * beforehand and puts them back afterwards.
 */
#include <CoreFoundation/CoreFoundation.h>

#include "CFTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace {

using qensub_test::cfString;
using qensub_test::Held;
using qensub_test::text;

// The temporary string lives until the full expression ends, and so through the create call. A
// refused identifier gives an empty Held, which callers must check before use.
Held<CFLocaleRef> locale(const char* identifier) {
    return Held<CFLocaleRef>(CFLocaleCreate(nullptr, cfString(identifier).get()));
}

TEST(CFLocale, CreateKeepsTheCanonicalIdentifierAndItsParts) {
    struct Case {
        const char* input;
        const char* identifier; // NULL: no locale
        const char* language;
        const char* country;
    };
    // Must outlive the table, which keeps only the pointer from c_str().
    const std::string tooLong(200, 'a');
    // Hyphens become underscores and letter case is corrected, so "EN_us" gives "en_US". In
    // "zh-Hant-TW" the middle part stays in the identifier but is not taken for the country. An
    // empty string is valid and has no parts, whereas punctuation, spaces, a single letter,
    // non-ASCII bytes and 200 letters are refused.
    const Case cases[] = {
        {"en_US", "en_US", "en", "US"},
        {"en_US_POSIX", "en_US_POSIX", "en", "US"},
        {"en_US-POSIX", "en_US_POSIX", "en", "US"},
        {"de-DE", "de_DE", "de", "DE"},
        {"EN_us", "en_US", "en", "US"},
        {"fr", "fr", "fr", "<null>"},
        {"zh-Hant-TW", "zh_Hant_TW", "zh", "TW"},
        {"", "", "<null>", "<null>"},
        {"!!", nullptr, "", ""},
        {"de DE", nullptr, "", ""},
        {"x", nullptr, "", ""},
        {"d\xC3\xA9_DE", nullptr, "", ""},
        {tooLong.c_str(), nullptr, "", ""},
    };
    for (const Case& c : cases) {
        Held<CFLocaleRef> loc = locale(c.input);
        // The other expectations of such a row are unused, since there is no locale to read from.
        if (c.identifier == nullptr) {
            EXPECT_EQ(loc, nullptr) << c.input;
            continue;
        }
        ASSERT_NE(loc, nullptr) << c.input;
        EXPECT_EQ(CFGetTypeID(loc.get()), CFLocaleGetTypeID());
        EXPECT_EQ(text(CFLocaleGetIdentifier(loc.get())), c.identifier) << c.input;
        EXPECT_EQ(text(CFLocaleGetValue(loc.get(), kCFLocaleIdentifier)), c.identifier) << c.input;
        EXPECT_EQ(text(CFLocaleGetValue(loc.get(), kCFLocaleLanguageCode)), c.language) << c.input;
        EXPECT_EQ(text(CFLocaleGetValue(loc.get(), kCFLocaleCountryCode)), c.country) << c.input;
        EXPECT_EQ(CFLocaleGetValue(loc.get(), cfString("kCFLocaleNoSuchKey").get()), nullptr);
    }
    EXPECT_EQ(CFLocaleCreate(nullptr, nullptr), nullptr);
    // The cast passes a boolean where a string belongs. Its type is checked at run time, so the
    // result is null.
    EXPECT_EQ(CFLocaleCreate(nullptr, reinterpret_cast<CFStringRef>(kCFBooleanTrue)), nullptr);
    EXPECT_EQ(CFLocaleGetIdentifier(nullptr), nullptr);
    EXPECT_EQ(CFLocaleGetValue(nullptr, kCFLocaleIdentifier), nullptr);
}

TEST(CFLocale, SpellingsOfOneLocaleAreEqual) {
    Held<CFLocaleRef> posix = locale("en_US_POSIX");
    // Differs from posix only in its separator, which is gone once both identifiers are canonical;
    // equality and hash must then agree.
    Held<CFLocaleRef> dashed = locale("en_US-POSIX");
    Held<CFLocaleRef> us = locale("en_US");
    EXPECT_TRUE(CFEqual(posix.get(), dashed.get()));
    EXPECT_EQ(CFHash(posix.get()), CFHash(dashed.get()));
    EXPECT_FALSE(CFEqual(posix.get(), us.get()));
    Held<CFStringRef> description(CFCopyDescription(posix.get()));
    EXPECT_NE(text(description.get()).find("en_US_POSIX"), std::string::npos);
}

TEST(CFLocale, CanonicalIdentifierFromString) {
    // Besides fixing case and separators, the function drops an encoding suffix: "de_DE.UTF-8"
    // becomes "de_DE". Input that cannot be an identifier gives null.
    const std::pair<const char*, const char*> cases[] = {
        {"en-us", "en_US"},     {"EN_us", "en_US"},  {"en_US-POSIX", "en_US_POSIX"},
        {"sr-Latn", "sr_Latn"}, {"de_DE", "de_DE"},  {"de_DE.UTF-8", "de_DE"},
        {"!!", "<null>"},       {"de DE", "<null>"},
    };
    for (const auto& c : cases) {
        Held<CFStringRef> canonical(
            CFLocaleCreateCanonicalLocaleIdentifierFromString(nullptr, cfString(c.first).get()));
        EXPECT_EQ(text(canonical.get()), c.second) << c.first;
    }
    EXPECT_EQ(CFLocaleCreateCanonicalLocaleIdentifierFromString(nullptr, nullptr), nullptr);
}

TEST(CFLocale, DisplayNamesOfLanguagesCountriesAndLocales) {
    struct Case {
        const char* displayLocale;
        CFStringRef key;
        const char* value;
        const char* name;
    };
    // The display locale decides the language of the answer: "de" is "German" for en_US and
    // "Deutsch" for de_DE. Identifiers may use either separator. Unknown codes, malformed values
    // and unsupported keys give null instead of echoing the input.
    const Case cases[] = {
        {"en_US", kCFLocaleLanguageCode, "de", "German"},
        {"en_US", kCFLocaleLanguageCode, "en", "English"},
        {"en_US", kCFLocaleLanguageCode, "fr", "French"},
        {"de_DE", kCFLocaleLanguageCode, "de", "Deutsch"},
        {"en_US", kCFLocaleCountryCode, "DE", "Germany"},
        {"en_US", kCFLocaleCountryCode, "US", "United States"},
        {"en_US", kCFLocaleIdentifier, "fr_CA", "French (Canada)"},
        {"en_US", kCFLocaleIdentifier, "de-DE", "German (Germany)"},
        {"en_US", kCFLocaleLanguageCode, "xx", "<null>"},
        {"en_US", kCFLocaleCountryCode, "nu", "<null>"},
        {"en_US", kCFLocaleLanguageCode, "", "<null>"},
        {"en_US", kCFLocaleLanguageCode, "d e", "<null>"},
        {"en_US", CFSTR("kCFLocaleNoSuchKey"), "de", "<null>"},
    };
    for (const Case& c : cases) {
        Held<CFLocaleRef> display = locale(c.displayLocale);
        Held<CFStringRef> name(
            CFLocaleCopyDisplayNameForPropertyValue(display.get(), c.key, cfString(c.value).get()));
        EXPECT_EQ(text(name.get()), c.name) << c.displayLocale << " " << text(c.key) << " " << c.value;
    }
    Held<CFLocaleRef> english = locale("en_US");
    EXPECT_EQ(CFLocaleCopyDisplayNameForPropertyValue(nullptr, kCFLocaleLanguageCode, cfString("de").get()),
              nullptr);
    EXPECT_EQ(CFLocaleCopyDisplayNameForPropertyValue(english.get(), nullptr, cfString("de").get()), nullptr);
    EXPECT_EQ(CFLocaleCopyDisplayNameForPropertyValue(english.get(), kCFLocaleLanguageCode, nullptr),
              nullptr);
}

// Sets or unsets the locale variables for one test and restores them afterwards.
class LocaleEnvironment : public ::testing::Test {
protected:
    // The position of a name here is also its index in _saved, and both loops count to 3, so a new
    // name needs changes in all of these places.
    static constexpr const char* kNames[] = {"LC_ALL", "LC_MESSAGES", "LANG"};

    void SetUp() override {
        for (size_t i = 0; i < 3; ++i) {
            const char* value = std::getenv(kNames[i]);
            // Copies the text, because the pointer from getenv may become invalid once the
            // variable is changed. An unset variable leaves its slot empty.
            if (value != nullptr) _saved[i] = value;
        }
    }
    // Runs even when an ASSERT ends the test early, so later tests do not see the changed
    // variables.
    void TearDown() override {
        for (size_t i = 0; i < 3; ++i)
            set(kNames[i], _saved[i] ? _saved[i]->c_str() : nullptr);
    }
    // Null means unset, which is not the same as an empty value. The 1 makes setenv overwrite an
    // existing value.
    static void set(const char* name, const char* value) {
        if (value == nullptr) {
            unsetenv(name);
        } else {
            setenv(name, value, 1);
        }
    }

private:
    std::optional<std::string> _saved[3];
};

TEST_F(LocaleEnvironment, CurrentLocaleFollowsTheEnvironment) {
    struct Case {
        const char* all;
        const char* messages;
        const char* lang;
        const char* identifier;
    };
    // LC_ALL wins over LC_MESSAGES, which wins over LANG, and an empty value counts as unset.
    // Encoding and modifier are cut off, so "fr_CA.UTF-8@euro" gives "fr_CA". "C", "POSIX", no
    // variable at all and unusable text all end as "en_US_POSIX".
    const Case cases[] = {
        {nullptr, nullptr, "de_DE.UTF-8", "de_DE"},
        {nullptr, nullptr, "fr_CA.UTF-8@euro", "fr_CA"},
        {nullptr, "en_GB.UTF-8", "de_DE.UTF-8", "en_GB"},
        {"it_IT", "en_GB.UTF-8", "de_DE.UTF-8", "it_IT"},
        {"", "", "pt_BR", "pt_BR"},
        {nullptr, nullptr, "C", "en_US_POSIX"},
        {nullptr, nullptr, "C.UTF-8", "en_US_POSIX"},
        {"POSIX", nullptr, nullptr, "en_US_POSIX"},
        {nullptr, nullptr, nullptr, "en_US_POSIX"},
        {nullptr, nullptr, "no locale at all!", "en_US_POSIX"},
    };
    // Every row sets or unsets all three variables, so nothing carries over from the row before.
    // The loop passes only if the current locale follows the environment at each call.
    for (const Case& c : cases) {
        set("LC_ALL", c.all);
        set("LC_MESSAGES", c.messages);
        set("LANG", c.lang);
        Held<CFLocaleRef> current(CFLocaleCopyCurrent());
        ASSERT_NE(current, nullptr);
        // Streaming a null char pointer is not allowed, hence the replacement text for an unset
        // LANG.
        EXPECT_EQ(text(CFLocaleGetIdentifier(current.get())), c.identifier) << (c.lang ? c.lang : "<unset>");
    }
}

TEST(CFLocale, SystemLocaleIsTheLastingRootLocale) {
    // A Get function gives a borrowed reference, so the result is not put in a Held, which would
    // release it.
    CFLocaleRef system = CFLocaleGetSystem();
    ASSERT_NE(system, nullptr);
    EXPECT_EQ(system, CFLocaleGetSystem());
    EXPECT_EQ(text(CFLocaleGetIdentifier(system)), "");
    EXPECT_EQ(CFLocaleGetValue(system, kCFLocaleLanguageCode), nullptr);
    // A locale created from the empty identifier is equal to the system locale, though it need not
    // be the same object.
    Held<CFLocaleRef> root = locale("");
    EXPECT_TRUE(CFEqual(system, root.get()));
}

} // namespace
